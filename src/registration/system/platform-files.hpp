#pragma once

// What each platform does for the files of registrations (files-posix.cpp,
// files-win32.cpp); files.hpp builds on them.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "registration/system/files.hpp"

namespace nudge::registration {

// Writes text as the whole file in one step: into a new file beside it,
// made exclusively under a random name (nothing already there, a link least
// of all, is opened), flushed to the disk, then put in file's place. Nothing
// is left behind on failure. Refusals name file.
Outcome replaceContent(const std::filesystem::path& file, std::string_view text);
// The content of file, when it is a regular file of at most limit bytes; it
// is opened without waiting (a FIFO with no writer, a device). Nothing when
// there is no such file.
std::expected<std::optional<std::string>, std::string> readRegularFile(const std::filesystem::path& file,
                                                                       std::size_t limit);
// Makes one folder, for its owner alone on POSIX (mode 0700 at most,
// whatever the umask: as the XDG rules ask for the folders below home that
// hold a user's settings). False when something is there already.
std::expected<bool, std::string> makeFolder(const std::filesystem::path& folder);
// Nothing when folder may hold a manifest that nudge-register writes or
// removes; else why not: it is a symbolic link (on Windows also a
// junction) to a folder of another program, perhaps of a package; on POSIX
// another user owns it; or others may write it (group or others on POSIX;
// on Windows Everyone, Authenticated Users or Users), so they could plant
// or swap files in it; or it is reached through a folder or link that
// trustedPath refuses. A folder that is not there is no refusal.
Outcome ownFolder(const std::filesystem::path& folder);
// Nothing when no other user can change what path is, or where it leads:
// path, every folder on the way to it and every symbolic link on the way
// (and the folders it leads through) belong to this user or to root, and
// neither group nor others may write them (a folder with the sticky bit set,
// such as /tmp, aside: no one but an entry's owner may rename or remove it).
// Else why not, naming the first that fails. The walk ends, refusing
// nothing more, where a part of path is not there. On Windows, where the
// programs run for the user whose registry names them, nothing is refused.
Outcome trustedPath(const std::filesystem::path& path);

}  // namespace nudge::registration
