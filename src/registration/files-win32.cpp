// Writing files on Windows: CreateFileW, WriteFile through the system-call
// table, FlushFileBuffers and MoveFileExW.

#include <windows.h>

#include <algorithm>
#include <limits>

#include "base/system-calls-win32.hpp"
#include "registration/files.hpp"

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

}  // namespace

Outcome writeNewFile(const std::filesystem::path& file, std::string_view text,
                     const std::filesystem::path& displayPath) {
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failure("cannot write", displayPath, GetLastError());
  DWORD error = writeAll(handle, text);
  if (error == ERROR_SUCCESS && !FlushFileBuffers(handle)) error = GetLastError();
  if (!CloseHandle(handle) && error == ERROR_SUCCESS) error = GetLastError();
  if (error != ERROR_SUCCESS) return failure("cannot write", displayPath, error);
  return {};
}

Outcome moveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failure("cannot write", to, GetLastError());
  return {};
}

}  // namespace nudge::registration
