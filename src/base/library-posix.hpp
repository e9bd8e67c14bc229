#pragma once

// System libraries opened by name at run time, so that a process that never
// needs one never loads it; their headers give only the types. The dynamic
// loader is reached through the system-call table, so that tests can stand
// in for it. A library, once opened, stays loaded until the process ends.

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

// Opens the library named `file` and finds the symbols in it, in order,
// storing each address as it is found. A fault is
// BaseFault::libraryUnavailable, with the text "load <file>: <reason>" or
// "find <symbol> in <file>: <reason>". The pointers after a symbol that is
// not found are left as they were: callers fill a copy of their own and keep
// it only when every symbol is found.
Error loadLibrary(const char* file, std::span<const LibrarySymbol> symbols);

}  // namespace nudge
