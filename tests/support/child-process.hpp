#pragma once

// A program started by a test or a driver with pipes on its standard
// streams: the one place they start processes. One implementation per
// platform (child-process-posix.cpp, child-process-win32.cpp); each call
// touches one stream only, so a writer and a reader of each output stream
// may run in threads of their own.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace nudge::support {

using Deadline = std::chrono::steady_clock::time_point;

// A variable the program gets in its environment: set to a value, or
// removed when it has none. Everything else comes from this process.
using EnvironmentChange = std::pair<std::string, std::optional<std::string>>;

struct ChildOptions {
  // Given to the program after its name.
  std::vector<std::string> arguments;
  std::vector<EnvironmentChange> environment;
  // Standard input is this file or directory instead of a pipe.
  std::optional<std::filesystem::path> inputFrom;
  // Standard error is a pipe read with Stream::error; otherwise the program
  // writes to this process's standard error.
  bool captureError = true;
  // This process keeps the read end of the input pipe too, so that
  // unreadInput() can count what the program left in it.
  bool countUnreadInput = false;
};

enum class Stream { output, error };

enum class ReadStatus {
  data,      // bytes came
  ended,     // the program closed the stream (or this process did)
  timedOut,  // nothing came before the deadline
  failed,
};

struct Read {
  ReadStatus status = ReadStatus::failed;
  std::size_t bytes = 0;
};

struct Exit {
  // The status of a program that exited by itself; empty when a signal
  // ended it.
  std::optional<int> status;
  // POSIX: the signal that ended the program, or 0.
  int signal = 0;
};

class ChildProcess {
 public:
  // Starts program; fault() says why when it could not. On POSIX the
  // program starts with default signal dispositions and no blocked signals,
  // and this process ignores SIGPIPE from then on, so that writing to a
  // program that has gone fails instead of ending the tests. Where the tests
  // run under an emulator (NUDGE_EMULATOR: a POSIX build for another
  // processor), the program is one of that build and starts through it too.
  ChildProcess(const std::filesystem::path& program, const ChildOptions& options);
  // A program still running is killed.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Empty when the program started; otherwise what failed.
  [[nodiscard]] const std::string& fault() const { return fault_; }
  [[nodiscard]] long id() const;

  // Writes some of bytes and returns how many; a negative count once the
  // program cannot take more.
  long writeSome(std::string_view bytes);
  bool writeAll(std::string_view bytes);
  // The program sees the end of its input.
  void closeInput();

  // Reads what has come, at most into.size() bytes, waiting for the first
  // byte until the deadline, or for as long as it takes without one.
  Read readSome(Stream from, std::span<char> into, std::optional<Deadline> deadline = {});
  // Fills into whole; ReadStatus::data when it did.
  ReadStatus readExactly(Stream from, std::span<char> into, std::optional<Deadline> deadline = {});
  // Closes this end of an output stream at once: every later write of the
  // program to it fails.
  void closeStream(Stream stream);

  // With countUnreadInput: the bytes of input still in the pipe.
  std::optional<std::size_t> unreadInput() const;
  // With countUnreadInput: gives up the read end of the input pipe, so that
  // a writer blocked on a full pipe of a program that has gone fails.
  void closeUnreadInput();

  // Waits until the program has ended; empty when it still runs at the
  // deadline.
  std::optional<Exit> wait(Deadline deadline);
  // Ends the program at once; wait() then reaps it.
  void kill();

  // Whether the program has loaded a library: on POSIX, a mapped file
  // whose path holds name; on Windows, a module of that name, letter case
  // ignored. An error when the list cannot be had or is empty (then "not
  // loaded" would prove nothing).
  std::expected<bool, std::string> hasModule(std::string_view name) const;

 private:
  std::string fault_;
  std::optional<Exit> exit_;
#if defined(_WIN32)
  HANDLE& streamEnd(Stream stream) { return stream == Stream::output ? fromOutput_ : fromError_; }
  PROCESS_INFORMATION process_{};
  HANDLE toInput_ = nullptr;
  HANDLE inputReadEnd_ = nullptr;
  HANDLE fromOutput_ = nullptr;
  HANDLE fromError_ = nullptr;
#else
  int& streamEnd(Stream stream) { return stream == Stream::output ? fromOutput_ : fromError_; }
  int pid_ = -1;
  int toInput_ = -1;
  int inputReadEnd_ = -1;
  int fromOutput_ = -1;
  int fromError_ = -1;
#endif
};

inline bool ChildProcess::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const long count = writeSome(bytes);
    if (count < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

inline ReadStatus ChildProcess::readExactly(Stream from, std::span<char> into, std::optional<Deadline> deadline) {
  while (!into.empty()) {
    const Read got = readSome(from, into, deadline);
    if (got.status != ReadStatus::data) return got.status;
    into = into.subspan(got.bytes);
  }
  return ReadStatus::data;
}

// The program of this name (".exe" added on Windows) in the folder of the
// program that is running.
std::filesystem::path besideThisProgram(std::string_view name);

}  // namespace nudge::support
