#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.hpp"

namespace nudge {

// What one injection did: the number of events the system inserted (1 on
// success) and an error that is absent exactly when the event was inserted.
struct Injection {
  std::size_t count = 0;
  Error error;
};

// Places one relative mouse movement into the system's input stream. Callers
// pass only movements inside the envelope and never (0, 0). The seam lets
// tests record or refuse injections.
class Injector {
 public:
  virtual ~Injector() = default;
  virtual Injection inject(std::int32_t dx, std::int32_t dy) = 0;
};

// The process-wide injector of this platform.
Injector& systemInjector();

// A new injector of this platform as the process starts with it, nothing
// loaded or resolved yet: for tests that play the system through the
// system-call table.
std::unique_ptr<Injector> newSystemInjector();

}  // namespace nudge
