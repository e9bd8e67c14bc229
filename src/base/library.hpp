#pragma once

// System libraries opened by name at run time, so that a process that never
// needs one never loads it; their headers give only the types. POSIX opens
// them with the dynamic loader (library-posix.cpp), Windows from the system
// folder only, so that a planted copy beside the program or in the working
// folder is never loaded (library-win32.cpp). Both are reached through the
// system-call table, so that tests can stand in for them. A library, once
// opened, stays loaded until the process ends.

#include <span>
#include <type_traits>

#include "base/error.hpp"

namespace nudge {

// A symbol to find, and the pointer its address goes into: a function or an
// object pointer of the type the library's header declares.
class LibrarySymbol {
 public:
  template <typename Pointer>
  LibrarySymbol(const char* name, Pointer& into) noexcept : name_(name), into_(&into), store_(storeAs<Pointer>) {
    static_assert(std::is_pointer_v<Pointer>, "a symbol's address goes into a pointer");
  }

  [[nodiscard]] const char* name() const noexcept { return name_; }
  void store(void* address) const noexcept { store_(into_, address); }

 private:
  template <typename Pointer>
  static void storeAs(void* into, void* address) noexcept {
    *static_cast<Pointer*>(into) = reinterpret_cast<Pointer>(address);
  }

  const char* name_;
  void* into_;
  void (*store_)(void* into, void* address);
};

class SystemLibrary {
 public:
  // `file`: the library's name (ASCII), e.g. "libxcb.so.1" or "user32.dll".
  explicit constexpr SystemLibrary(const char* file) noexcept : file_(file) {}

  // Opens the library unless it is open, and finds the symbols in it, in
  // order, storing each address as it is found. A fault is
  // BaseFault::libraryUnavailable, whose text is "load <file>: <reason>" or
  // "find <symbol> in <file>: <reason>": the dynamic loader's reason on
  // POSIX, the system's text for its error code (number()) on Windows. The
  // pointers after a symbol that is not found are left as they were: callers
  // fill a copy of their own and keep it only when every symbol is found. A
  // library that opened stays open, so that looking again only finds.
  Error load(std::span<const LibrarySymbol> symbols);

  [[nodiscard]] const char* file() const noexcept { return file_; }

 private:
  const char* file_;
  void* handle_ = nullptr;  // the dynamic loader's handle, or the module
};

}  // namespace nudge
