#pragma once

// Files and folders for registrations, and the journal that lets install
// undo every step it took when a later one fails.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nudge::registration {

// Paths travel as UTF-8 on the command line, in manifests and in messages.
// None of these throws: on Windows, bytes that are not UTF-8 and UTF-16
// surrogates that stand alone become U+FFFD (elsewhere a path's bytes are
// kept as they are).
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8(const std::filesystem::path& path);
// The path's text when it is exactly some UTF-8 text, which is what a
// manifest or the registry can name; nothing when it holds bytes that are
// not UTF-8 or, on Windows, a lone surrogate.
std::optional<std::string> exactUtf8(const std::filesystem::path& path);

// path made absolute against the current folder, or why it cannot be (the
// current folder may be gone).
std::expected<std::filesystem::path, std::string> absolutePath(const std::filesystem::path& path);

// The system's text for an error code: errno on POSIX, a Win32 error code on
// Windows.
std::string systemText(std::uint32_t code);

using Outcome = std::expected<void, std::string>;

// The undo steps of the changes made so far. Unless committed, they run in
// reverse order when the journal ends, putting back what was there before.
class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  void onUndo(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void commit() { steps_.clear(); }

 private:
  std::vector<std::function<void()>> steps_;
};

// Makes folder and the missing folders above it (with makeFolder); undone by
// removing the ones it made. Nothing is made below a folder that
// trustedPath refuses.
Outcome createFolders(const std::filesystem::path& folder, Journal& journal);

// Writes text as the whole file, all at once: file holds its old content or
// the new one, never a part, even when nudge-register is killed meanwhile.
// On POSIX the file is at most 0644, whatever the umask: no one else may
// write it.
// Undone by putting back the file's earlier content, or removing it when
// there was none.
Outcome writeFile(const std::filesystem::path& file, std::string_view text, Journal& journal);

// The largest manifest read: far more than any manifest needs.
inline constexpr std::size_t maximumManifestBytes = 1024 * 1024;

// The file's content, or nothing when there is no such file. Only a regular
// file of at most maximumManifestBytes is read: a FIFO, a device or a larger
// file is refused at once, never waited on nor read into memory.
std::expected<std::optional<std::string>, std::string> readFile(const std::filesystem::path& file);

Outcome removeFile(const std::filesystem::path& file);

// Removes from, then each folder above it up to keep (not included), while
// they are empty.
void removeEmptyFolders(const std::filesystem::path& from, const std::filesystem::path& keep);

// A name for a temporary file beside file: its name, a dot and random
// letters, different at each call.
std::filesystem::path temporaryName(const std::filesystem::path& file);

// One implementation per platform (files-posix.cpp, files-win32.cpp):
// Writes text as the content of a file that did not exist, through the
// system-call table's writes, and waits until it is on the disk. The file is
// made exclusively (nothing already there, a link least of all, is opened)
// under a temporaryName of file; the name taken is returned, and nothing is
// left on failure. Refusals name file.
std::expected<std::filesystem::path, std::string> writeTemporaryFile(const std::filesystem::path& file,
                                                                     std::string_view text);
// The content of file, when it is a regular file of at most limit bytes; it
// is opened without waiting (a FIFO with no writer, a device). Nothing when
// there is no such file.
std::expected<std::optional<std::string>, std::string> readRegularFile(const std::filesystem::path& file,
                                                                       std::size_t limit);
// Makes one folder, for its owner alone on POSIX (mode 0700, whatever the
// umask: as the XDG rules ask for the folders below home that hold a
// user's settings). False when something is there already.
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
// Puts from in the place of to, replacing to in one step.
Outcome moveOver(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace nudge::registration
