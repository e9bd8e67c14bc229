#pragma once

// An Xvfb server started by a test on a display number of its own, and the
// pointer on it, read and placed through XCB.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

namespace nudge::pointer_tests {

class XServer {
 public:
  // Starts Xvfb on a free display number (it picks one and tells it), or, when
  // number is given, on that one; extra arguments go to Xvfb as they are.
  explicit XServer(std::optional<int> number = std::nullopt, const std::string& extra = "");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Whether the server runs and takes connections.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] int number() const { return number_; }
  // ":N"
  [[nodiscard]] std::string display() const { return std::string(":").append(std::to_string(number_)); }

  // Ends the server at once (SIGKILL) and waits for it.
  void kill();

  // The pointer's position on the root window, or (-1, -1) when it cannot be read.
  std::pair<int, int> pointer() const;
  // Moves the pointer to this position of the root window; false when it fails.
  bool placePointer(int x, int y) const;

 private:
  pid_t pid_ = -1;
  int number_ = -1;
  bool ready_ = false;
};

}  // namespace nudge::pointer_tests
