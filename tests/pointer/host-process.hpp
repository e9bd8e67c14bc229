#pragma once

// A nudge-host started by a test, spoken to one request at a time.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "child-process.hpp"

namespace nudge::pointer_tests {

// The nudge-host that lies beside this test program.
std::filesystem::path hostBesideTest();

class HostProcess {
 public:
  // Starts the host program at this path, with these changes to the
  // environment; its standard error is the test's.
  explicit HostProcess(const std::filesystem::path& program = hostBesideTest(),
                       std::vector<support::EnvironmentChange> environment = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Sends one request body in a frame and returns the body of the answer;
  // a broken stream, or no answer in time, fails the test and returns "".
  std::string exchange(std::string_view body);

  // Whether the host has loaded this library (see ChildProcess::hasModule);
  // when that cannot be told the test fails.
  bool hasModule(std::string_view name) const;

  // Closes the host's input and waits for it to end; its exit status, or -1
  // when it did not end by itself in time.
  int finish();

 private:
  support::ChildProcess child_;
  bool finished_ = false;
};

}  // namespace nudge::pointer_tests
