// POSIX systems, with the browsers' Linux folders (the only POSIX system
// nudge is built and tested for): a browser reads its mandatory policies
// from every file in its policy folder, in the byte order of their names;
// for each policy the last file that sets it wins (Chromium's
// ConfigDirPolicyLoader). A file nudge cannot read at all leaves the
// verdict untold. The folder of "recommended" policies beside it does not
// count: the native-messaging policies are read as managed preferences only.

#include <algorithm>
#include <vector>

#include "registration/browsers/policy.hpp"
#include "registration/system/files.hpp"
#include "registration/system/paths.hpp"

namespace nudge::registration {

std::expected<NativeMessagingPolicies, std::string> readPolicies(Browser browser, const std::filesystem::path& root) {
  NativeMessagingPolicies policies;
  const std::string_view folderName = facts(browser).policyFolder;
  if (folderName.empty()) return policies;
  const std::filesystem::path folder = root / std::filesystem::path(folderName).relative_path();
  std::error_code code;
  std::vector<std::filesystem::path> files;
  std::filesystem::directory_iterator entries(folder, code);
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) return policies;
  for (; !code && entries != std::filesystem::directory_iterator(); entries.increment(code)) {
    std::error_code kind;
    // Like the browser, every file, whatever its name; a link to one too.
    if (entries->is_regular_file(kind)) files.push_back(entries->path());
  }
  if (code) return std::unexpected("cannot list " + utf8(folder) + ": " + code.message());
  std::ranges::sort(files, [](const auto& a, const auto& b) { return a.native() < b.native(); });
  for (const std::filesystem::path& file : files) {
    auto text = readFile(file);
    if (!text) return std::unexpected(text.error());
    if (!*text) continue;  // gone since it was listed
    takePolicyDocument(policies, **text, utf8(file));
  }
  return policies;
}

}  // namespace nudge::registration
