#pragma once

// A stand-in for the system-call table (base/system-calls-*.hpp), played from
// a script written in terms both platforms share. Each platform's double
// (system-double-posix.cpp, system-double-win32.cpp) turns every step into
// that platform's own answer, e.g. -1 with errno EPIPE or FALSE with
// ERROR_NO_DATA, and turns every call it receives back into a neutral record
// of what was asked. A call in the wrong form for its platform (a library
// not from the system folder, a movement record other than one 40-byte
// relative, non-coalesced mouse event) fails the test where it happens.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "system-calls-override.hpp"

namespace nudge::doubles {

enum class Platform { posix, win32 };
Platform thisPlatform();

enum class Call : std::uint8_t { read, write, loadLibrary, findProcedure, sendInput };

enum class Answer : std::uint8_t {
  succeeds,     // read, write: moves `bytes` bytes at most; others: do their work
  interrupted,  // a signal arrived before any byte moved (POSIX EINTR)
  endOfFile,    // read: the end of a file
  brokenPipe,   // the other end of the pipe is closed
  fails,        // any other failure
};

// One call the script expects next and how the system answers it.
struct Step {
  Call call;
  Answer answer;
  std::size_t bytes = 0;
};

// What one call asked for and got.
struct Record {
  Call call;
  int stream = -1;              // read, write: 0 standard input, 1 output, 2 error
  std::size_t asked = 0;        // read, write: bytes asked for
  std::size_t moved = 0;        // read, write: bytes the system moved
  std::string bytes = {};       // write: the bytes offered
  std::string name = {};        // loadLibrary: the library; findProcedure: the procedure
  std::int32_t dx = 0, dy = 0;  // sendInput: the movement
};

// Installs itself in the table in force for its lifetime and puts the saved
// table back when it goes. One at a time.
class SystemDouble {
 public:
  explicit SystemDouble(const std::vector<Step>& script);
  ~SystemDouble();
  SystemDouble(const SystemDouble&) = delete;
  SystemDouble& operator=(const SystemDouble&) = delete;

  // The system's text for the failure a step stands for on this platform.
  static std::string systemText(const Step& step);

  // The step that answers a call of this kind; none, and a test failure,
  // when the script expects another call or has ended.
  std::optional<Step> next(Call call) {
    if (script_.empty()) {
      ADD_FAILURE() << "a system call after the end of the script";
      return std::nullopt;
    }
    const Step step = script_.front();
    script_.pop_front();
    if (step.call != call) {
      ADD_FAILURE() << "the system was called out of the script's order";
      return std::nullopt;
    }
    answered.push_back(step);
    return step;
  }

  [[nodiscard]] bool finished() const { return script_.empty(); }

  std::vector<Record> records;
  std::vector<Step> answered;  // the steps handed out, in order

 private:
  std::deque<Step> script_;
  SystemCallsOverride calls_;
};

}  // namespace nudge::doubles
