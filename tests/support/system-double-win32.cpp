// The Win32 side of the system double: the script's answers as ReadFile,
// WriteFile, LoadLibraryExW, GetProcAddress and SendInput give them.

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/system-calls-win32.hpp"
#include "base/system-error.hpp"
#include "system-double.hpp"

namespace nudge::doubles {
namespace {

SystemDouble* active = nullptr;

// Stand-ins for the three standard handles, and for user32.dll once loaded.
HANDLE standardHandle(int stream) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x100 + stream)); }
int streamOf(HANDLE handle) {
  for (int stream = 0; stream < 3; ++stream)
    if (handle == standardHandle(stream)) return stream;
  return -1;
}
char libraryImage;
const HMODULE library = reinterpret_cast<HMODULE>(&libraryImage);

DWORD errorCode(const Step& step) {
  switch (step.call) {
    case Call::read:
      if (step.answer == Answer::endOfFile) return ERROR_HANDLE_EOF;
      if (step.answer == Answer::brokenPipe) return ERROR_BROKEN_PIPE;
      return ERROR_INVALID_HANDLE;
    case Call::write:
      // What WriteFile reports when the reading end of a pipe has gone.
      if (step.answer == Answer::brokenPipe) return ERROR_NO_DATA;
      return ERROR_INVALID_HANDLE;
    case Call::loadLibrary:
      return ERROR_MOD_NOT_FOUND;
    case Call::findProcedure:
      return ERROR_PROC_NOT_FOUND;
    case Call::sendInput:
      return ERROR_ACCESS_DENIED;  // what a blocked injection reports
  }
  return ERROR_INVALID_FUNCTION;
}

// Whether a step succeeds; when it does not, the last-error value is set.
bool succeeds(const std::optional<Step>& step) {
  if (step && step->answer == Answer::succeeds) return true;
  SetLastError(step ? errorCode(*step) : ERROR_INVALID_FUNCTION);
  return false;
}

HANDLE WINAPI getStdHandleDouble(DWORD which) {
  switch (which) {
    case STD_INPUT_HANDLE:
      return standardHandle(0);
    case STD_OUTPUT_HANDLE:
      return standardHandle(1);
    case STD_ERROR_HANDLE:
      return standardHandle(2);
  }
  ADD_FAILURE() << "GetStdHandle asked for handle " << which;
  return INVALID_HANDLE_VALUE;
}

BOOL WINAPI readFileDouble(HANDLE file, LPVOID into, DWORD size, LPDWORD count, LPOVERLAPPED overlapped) {
  EXPECT_EQ(overlapped, nullptr) << "standard handles are read synchronously";
  const std::optional<Step> step = active->next(Call::read);
  *count = 0;
  const bool done = succeeds(step);
  if (done) *count = static_cast<DWORD>(std::min<std::size_t>(step->bytes, size));
  for (DWORD i = 0; i < *count; ++i) static_cast<char*>(into)[i] = static_cast<char>('a' + i % 26);
  active->records.push_back({.call = Call::read, .stream = streamOf(file), .asked = size, .moved = *count});
  return done;
}

BOOL WINAPI writeFileDouble(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD count, LPOVERLAPPED overlapped) {
  EXPECT_EQ(overlapped, nullptr) << "standard handles are written synchronously";
  const std::optional<Step> step = active->next(Call::write);
  *count = 0;
  const bool done = succeeds(step);
  if (done) *count = static_cast<DWORD>(std::min<std::size_t>(step->bytes, size));
  active->records.push_back({.call = Call::write,
                             .stream = streamOf(file),
                             .asked = size,
                             .moved = *count,
                             .bytes = std::string(static_cast<const char*>(bytes), size)});
  return done;
}

HMODULE WINAPI loadLibraryExWDouble(LPCWSTR name, HANDLE reserved, DWORD flags) {
  EXPECT_EQ(reserved, nullptr);
  EXPECT_EQ(flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32)) << "libraries come from the system folder only";
  std::string narrow;
  for (const wchar_t* unit = name; *unit; ++unit) narrow += static_cast<char>(*unit);
  active->records.push_back({.call = Call::loadLibrary, .name = narrow});
  return succeeds(active->next(Call::loadLibrary)) ? library : nullptr;
}

// SendInput as the host must call it: one 40-byte INPUT holding a relative,
// non-coalesced mouse movement, every other byte zero. Read byte by byte
// at the documented offsets, independently of the host's own mirror type.
UINT WINAPI sendInputDouble(UINT count, const unsigned char* inputs, int size) {
  Record record{.call = Call::sendInput};
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(size, 40);
  if (count == 1 && size == 40) {
    std::array<unsigned char, 40> bytes;
    std::memcpy(bytes.data(), inputs, bytes.size());
    const auto word = [&](std::size_t at) {
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
      return value;
    };
    EXPECT_EQ(word(0), 0u) << "INPUT_MOUSE";
    EXPECT_EQ(word(20), 0x2001u) << "MOUSEEVENTF_MOVE | MOUSEEVENTF_MOVE_NOCOALESCE";
    for (const std::size_t at : {4, 16, 24, 28, 32, 36}) EXPECT_EQ(word(at), 0u) << "byte " << at;
    record.dx = static_cast<std::int32_t>(word(8));
    record.dy = static_cast<std::int32_t>(word(12));
  }
  active->records.push_back(record);
  return succeeds(active->next(Call::sendInput)) ? 1 : 0;
}

FARPROC WINAPI getProcAddressDouble(HMODULE module, LPCSTR name) {
  EXPECT_EQ(module, library) << "a procedure looked up in a library that was not loaded";
  active->records.push_back({.call = Call::findProcedure, .name = name});
  if (!succeeds(active->next(Call::findProcedure))) return nullptr;
  // A generic procedure, as GetProcAddress returns; void(*)() converts without a warning.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(sendInputDouble));
}

}  // namespace

Platform thisPlatform() { return Platform::win32; }

std::string SystemDouble::systemText(const Step& step) {
  ErrorText text;
  appendSystemText(errorCode(step), text);
  return std::string(text.view());
}

SystemDouble::SystemDouble(const std::vector<Step>& script) : script_(script.begin(), script.end()) {
  active = this;
  // The console check is not among the cases: it keeps the system's answers.
  const SystemCalls& kept = calls_.saved();
  systemCalls() = {getStdHandleDouble,   readFileDouble,   writeFileDouble,    loadLibraryExWDouble,
                   getProcAddressDouble, kept.getFileType, kept.getConsoleMode};
}

SystemDouble::~SystemDouble() { active = nullptr; }

}  // namespace nudge::doubles
