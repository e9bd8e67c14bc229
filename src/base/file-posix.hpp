#pragma once

// Files that only their owner may change, on POSIX: a bounded read of a
// regular file, an atomic write under a temporary name that no one else can
// own, a folder for its owner alone, and whether a folder is one's own.
// nudge-register keeps manifests with them, the host the portal's restore
// token. Every call goes through the system-call table.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nudge {

// The content of the regular file at path, when it holds at most limit
// bytes. It is opened without waiting (a FIFO with no writer, a device, which
// are refused at once) and never read further than one byte past limit,
// however it grows. Faults: BaseFault::notRegularFile,
// BaseFault::fileTooLarge (number(): limit), or the system's (isMissingFile
// tells when there is no such file).
std::expected<std::string, Error> readRegularFile(const char* path, std::size_t limit);

// Whether a fault says that there is no file at the path: nothing of that
// name, or no folder where the path needs one.
bool isMissingFile(const Error& fault);

// Writes bytes as the whole content of path, all at once: path holds its old
// content or the new one, never a part, even when the program is killed
// meanwhile. The bytes go to a new file beside path, under a temporary name
// (base/temporary-name.hpp), made exclusively, so that nothing
// already there, a link least of all, is opened; they are flushed to the
// disk, and the file is renamed over path. newMode is the new file's mode,
// less what the umask takes away. Nothing is left behind on failure.
Error replaceFile(const char* path, std::string_view bytes, mode_t newMode);

// The mode of a folder made for its owner alone: the XDG rules ask it of the
// folders below home that hold a user's settings and state.
inline constexpr mode_t privateFolderMode = 0700;

// Makes the folder at path with privateFolderMode (or less, when the umask
// takes more away). True when it was made, false when something is there
// already.
std::expected<bool, Error> makePrivateFolder(const char* path);

// Whether a folder may hold files that only its owner can change.
enum class FolderOwnership : std::uint8_t {
  absent,            // nothing is there
  own,               // ours, and no one else may write it
  link,              // a symbolic link, which could lead anywhere
  anotherOwner,      // another user owns it
  writableByOthers,  // its group or everyone may write it, so others could plant or swap files in it
};

// What is at path, looked at without following a link there.
std::expected<FolderOwnership, Error> folderOwnership(const char* path);

}  // namespace nudge
