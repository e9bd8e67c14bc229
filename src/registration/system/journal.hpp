#pragma once

// The journal that lets install undo every step it took when a later one
// fails.

#include <functional>
#include <vector>

namespace nudge::registration {

// The undo steps of the changes made so far. Unless committed, they run in
// reverse order when the journal ends, putting back what was there before.
class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
  }

  void onUndo(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void commit() { steps_.clear(); }

 private:
  std::vector<std::function<void()>> steps_;
};

}  // namespace nudge::registration
