#pragma once

// A nudge-host started by a test with pipes on its standard streams and an
// environment of the test's choosing.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace nudge::pointer_tests {

class HostProcess {
 public:
  // Starts the nudge-host beside this test program, with DISPLAY set to
  // display, or unset when display is empty.
  explicit HostProcess(const std::string& display);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Sends one request body in a frame and returns the body of the answer;
  // a broken stream fails the test and returns "".
  std::string exchange(std::string_view body);

  // Whether the host has a file whose path holds this text mapped, from
  // /proc/<pid>/maps.
  bool maps(std::string_view name) const;

  // Closes the host's input and waits for it to end; its exit status, or -1
  // when it did not end by itself in time.
  int finish();

 private:
  bool readExactly(char* into, std::size_t size);

  pid_t pid_ = -1;
  int toHost_ = -1;
  int fromHost_ = -1;
};

}  // namespace nudge::pointer_tests
