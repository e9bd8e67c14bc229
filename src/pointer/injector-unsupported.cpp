#include <memory>

#include "pointer/faults.hpp"
#include "pointer/injector.hpp"

namespace nudge {
namespace {

// A system with no injector of its own (neither Windows nor Linux): accepted
// moves are answered with this error so that everything else can be run and
// tested.
class UnsupportedInjector final : public Injector {
 public:
  Injection inject(std::int32_t, std::int32_t) override { return {0, Error(PointerFault::injectionUnsupported)}; }
};

}  // namespace

Injector& systemInjector() {
  static UnsupportedInjector injector;
  return injector;
}

std::unique_ptr<Injector> newSystemInjector() { return std::make_unique<UnsupportedInjector>(); }

}  // namespace nudge
