#include <dlfcn.h>

#include <string_view>

#include "base/library.hpp"
#include "base/system-calls-posix.hpp"

namespace nudge {
namespace {

// The fault of what `text` names, with the dynamic loader's reason, or
// `otherwise` when it gives none.
Error unavailable(ErrorText& text, std::string_view otherwise) {
  const char* reason = systemCalls().loaderError();
  text.append(": ").append(reason ? std::string_view(reason) : otherwise);
  return Error(BaseFault::libraryUnavailable).withDetail(text.view());
}

}  // namespace

Error SystemLibrary::load(std::span<const LibrarySymbol> symbols) {
  if (!handle_) handle_ = systemCalls().openLibrary(file_, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    ErrorText text;
    text.append("load ").append(file_);
    return unavailable(text, "unknown error");
  }
  for (const LibrarySymbol& symbol : symbols) {
    void* address = systemCalls().findSymbol(handle_, symbol.name());
    if (!address) {
      ErrorText text;
      text.append("find ").append(symbol.name()).append(" in ").append(file_);
      return unavailable(text, "not found");
    }
    symbol.store(address);
  }
  return {};
}

}  // namespace nudge
