#pragma once

// Files and folders for registrations, and the journal that lets install
// undo every step it took when a later one fails.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nudge::registration {

// Paths travel as UTF-8 on the command line, in manifests and in messages.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8(const std::filesystem::path& path);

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

// Makes folder and the missing folders above it; undone by removing the
// ones it made.
Outcome createFolders(const std::filesystem::path& folder, Journal& journal);

// Writes text as the whole file; undone by putting back the file's earlier
// content, or removing it when there was none.
Outcome writeFile(const std::filesystem::path& file, std::string_view text, Journal& journal);

// The file's content, or nothing when there is no such file.
std::expected<std::optional<std::string>, std::string> readFile(const std::filesystem::path& file);

Outcome removeFile(const std::filesystem::path& file);

// Removes from, then each folder above it up to keep (not included), while
// they are empty.
void removeEmptyFolders(const std::filesystem::path& from, const std::filesystem::path& keep);

}  // namespace nudge::registration
