// The files of registrations on Windows: a file written in one step
// (CreateFileW, WriteFile through the system-call table, FlushFileBuffers
// and MoveFileExW), a bounded read, a folder made, and whether a folder may
// hold a manifest: no junction or link, and an access list that lets no
// group of many users write in it.

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include "base/system-calls-win32.hpp"
#include "base/temporary-name.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/platform-files.hpp"

namespace nudge::registration {

namespace {

// WriteFile takes at most a DWORD of bytes per call.
constexpr std::size_t maximumWriteBytes = std::numeric_limits<DWORD>::max();

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path, DWORD error) {
  return std::unexpected(std::string(what) + " " + utf8(path) + ": " + systemText(error));
}

// The error of the first failing step; ERROR_SUCCESS when every byte went.
DWORD writeAll(HANDLE file, std::string_view text) {
  const SystemCalls& calls = systemCalls();
  while (!text.empty()) {
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min(text.size(), maximumWriteBytes));
    if (!calls.writeFile(file, text.data(), wanted, &count, nullptr)) return GetLastError();
    if (count == 0) return ERROR_WRITE_FAULT;  // asking again would most likely move nothing again, for ever
    text.remove_prefix(count);
  }
  return ERROR_SUCCESS;
}

// A temporary name beside file (base/temporary-name.hpp), different at each
// call.
std::filesystem::path temporaryName(const std::filesystem::path& file) {
  static std::random_device source;
  TemporaryNameBytes bytes{};
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(source());
  std::filesystem::path name = file;
  name += temporaryNameSuffix(bytes);
  return name;
}

// Writes text as the content of a file that did not exist, through the
// system-call table's writes, and waits until it is on the disk. The file is
// made exclusively under a temporaryName of file; the name taken is
// returned, and nothing is left on failure. Refusals name file.
std::expected<std::filesystem::path, std::string> writeTemporaryFile(const std::filesystem::path& file,
                                                                     std::string_view text) {
  std::filesystem::path temporary;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < temporaryNameAttempts; ++attempt) {
    temporary = temporaryName(file);
    // CREATE_NEW: never a file, nor a link, that is already there.
    handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      return failure("cannot write", file, GetLastError());
  }
  if (handle == INVALID_HANDLE_VALUE) return failure("cannot write", file, ERROR_FILE_EXISTS);
  DWORD error = writeAll(handle, text);
  if (error == ERROR_SUCCESS && !FlushFileBuffers(handle)) error = GetLastError();
  if (!CloseHandle(handle) && error == ERROR_SUCCESS) error = GetLastError();
  if (error != ERROR_SUCCESS) {
    DeleteFileW(temporary.c_str());
    return failure("cannot write", file, error);
  }
  return temporary;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> readRegularFile(const std::filesystem::path& file,
                                                                       std::size_t limit) {
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return failure("cannot read", file, error);
  }
  std::string refusal;
  // A pipe or a device, which could make the read wait or never end.
  if (GetFileType(handle) != FILE_TYPE_DISK) refusal = "cannot read " + utf8(file) + ": it is not a regular file";
  std::string text;
  char chunk[4096];
  while (refusal.empty()) {
    DWORD count = 0;
    if (!ReadFile(handle, chunk, sizeof chunk, &count, nullptr))
      refusal = failure("cannot read", file, GetLastError()).error();
    if (!refusal.empty() || count == 0) break;
    text.append(chunk, count);
    if (text.size() > limit)
      refusal = "cannot read " + utf8(file) + ": it is larger than " + std::to_string(limit) + " bytes";
  }
  CloseHandle(handle);
  if (!refusal.empty()) return std::unexpected(std::move(refusal));
  return text;
}

std::expected<bool, std::string> makeFolder(const std::filesystem::path& folder) {
  // Without security attributes the folder inherits those of the one above.
  if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  return failure("cannot create folder", folder, GetLastError());
}

namespace {

// What lets a holder plant, swap or remove files in a folder.
constexpr ACCESS_MASK folderWriting =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Whether the access list lets a group of many users write the folder:
// Everyone, Authenticated Users or Users. A missing list lets everyone do
// everything.
bool othersMayWrite(const ACL* list) {
  if (!list) return true;
  constexpr WELL_KNOWN_SID_TYPE groups[] = {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid};
  for (DWORD index = 0; index < list->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(list), index, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & folderWriting) == 0) continue;
    auto* holder = const_cast<DWORD*>(&allowed->SidStart);
    for (const WELL_KNOWN_SID_TYPE group : groups)
      if (IsWellKnownSid(holder, group)) return true;
  }
  return false;
}

}  // namespace

Outcome ownFolder(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return failure("cannot look at", folder, error);
  }
  const std::string refusing = "refusing to write or remove a manifest in " + utf8(folder) + ": ";
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return std::unexpected(refusing +
                           "it is a junction or a symbolic link, which could lead to another program's folder");
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            &list, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return failure("cannot look at", folder, error);
  const bool shared = othersMayWrite(list);
  LocalFree(descriptor);
  if (shared) return std::unexpected(refusing + "others may write it");
  return {};
}

Outcome replaceContent(const std::filesystem::path& file, std::string_view text) {
  auto temporary = writeTemporaryFile(file, text);
  if (!temporary) return std::unexpected(temporary.error());
  if (!MoveFileExW(temporary->c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary->c_str());
    return failure("cannot write", file, error);
  }
  return {};
}

Outcome trustedPath(const std::filesystem::path&) { return {}; }

}  // namespace nudge::registration
