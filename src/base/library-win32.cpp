#include <windows.h>

#include <cstddef>

#include "base/library.hpp"
#include "base/system-calls-win32.hpp"

namespace nudge {
namespace {

// The longest library name the loader takes, in characters.
constexpr std::size_t maximumLibraryNameCharacters = 64;

// A fault naming what was not found; the text of the system's error code
// follows it (base/error.hpp).
Error unavailable(DWORD code, const ErrorText& text) {
  return Error(BaseFault::libraryUnavailable, code).withDetail(text.view());
}

}  // namespace

Error SystemLibrary::load(std::span<const LibrarySymbol> symbols) {
  if (!handle_) {
    // The names are ASCII: each byte is its UTF-16 unit.
    wchar_t name[maximumLibraryNameCharacters + 1] = {};
    for (std::size_t i = 0; file_[i] != '\0' && i < maximumLibraryNameCharacters; ++i)
      name[i] = static_cast<wchar_t>(static_cast<unsigned char>(file_[i]));
    handle_ = systemCalls().loadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (!handle_) {
    const DWORD code = GetLastError();
    ErrorText text;
    text.append("load ").append(file_);
    return unavailable(code, text);
  }
  for (const LibrarySymbol& symbol : symbols) {
    const FARPROC address = systemCalls().getProcAddress(static_cast<HMODULE>(handle_), symbol.name());
    if (!address) {
      const DWORD code = GetLastError();
      ErrorText text;
      text.append("find ").append(symbol.name()).append(" in ").append(file_);
      return unavailable(code, text);
    }
    // GetProcAddress returns a generic procedure; void(*)() converts without a warning.
    symbol.store(reinterpret_cast<void*>(reinterpret_cast<void (*)()>(address)));
  }
  return {};
}

}  // namespace nudge
