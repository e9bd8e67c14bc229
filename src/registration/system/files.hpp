#pragma once

// The files and folders of registrations: made, written and removed through
// the journal, so that install can undo them, and only in folders that are
// the user's own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "registration/system/journal.hpp"

namespace nudge::registration {

// What a step gives back: nothing, or why it was not done, in words.
using Outcome = std::expected<void, std::string>;

// The system's text for an error code: errno on POSIX, a Win32 error code on
// Windows.
std::string systemText(std::uint32_t code);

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

}  // namespace nudge::registration
