#pragma once

// A nudge-host.exe started by the test with pipes on its standard streams.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace nudge::pointer_tests {

// The path of the nudge-host.exe that lies beside this test program.
std::wstring hostBesideTest();

class HostProcess {
 public:
  // Starts the host program at this path.
  explicit HostProcess(const std::wstring& program = hostBesideTest());
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Sends one request body in a frame and returns the body of the answer;
  // a broken stream fails the test and returns "".
  std::string exchange(std::string_view body);

  // Whether the host has a module of this name loaded (letter case ignored),
  // from a module snapshot of the process.
  bool hasModule(std::wstring_view name) const;

  // Closes the host's input and waits for it to end; its exit status, or
  // -1 when it does not end in time.
  long finish();

  [[nodiscard]] DWORD id() const { return process_.dwProcessId; }

 private:
  bool readExactly(char* into, DWORD size);

  PROCESS_INFORMATION process_{};
  HANDLE toHost_ = nullptr;
  HANDLE fromHost_ = nullptr;
};

}  // namespace nudge::pointer_tests
