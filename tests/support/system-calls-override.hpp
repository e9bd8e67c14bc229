#pragma once

// Puts a table of the test's own in place of the process's system calls for
// one scope, and the table that was in force back when the scope ends, also
// when an assertion leaves the test early.

#ifdef _WIN32
#include "base/system-calls-win32.hpp"
#else
#include "base/system-calls-posix.hpp"
#endif

namespace nudge::doubles {

class SystemCallsOverride {
 public:
  // Starts from the table in force, for a test that replaces a few calls.
  SystemCallsOverride() : saved_(systemCalls()) {}
  explicit SystemCallsOverride(const SystemCalls& replacement) : saved_(systemCalls()) { systemCalls() = replacement; }
  ~SystemCallsOverride() { systemCalls() = saved_; }
  SystemCallsOverride(const SystemCallsOverride&) = delete;
  SystemCallsOverride& operator=(const SystemCallsOverride&) = delete;

  // The table in force before this override, for calls the test keeps.
  [[nodiscard]] const SystemCalls& saved() const { return saved_; }

 private:
  SystemCalls saved_;
};

}  // namespace nudge::doubles
