#pragma once

// Starts a program with pipes on its standard streams, feeds it input and
// collects everything it writes and its exit status (spawn.cpp, on the child
// process of tests/support). What differs per platform is the host under
// test (host-program-posix.cpp, host-program-win32.cpp).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child-process.hpp"

namespace nudge::protocol {

// Input written once standard output holds at least afterOutputBytes in
// all: a client that waits for its answers before it goes on.
struct Turn {
  std::size_t afterOutputBytes = 0;
  std::string input;
};

struct SpawnOptions {
  // Given to the program after its name.
  std::vector<std::string> arguments;
  // Written to the program's standard input first.
  std::string input;
  // Written after input, in order; then the pipe is closed (see
  // keepInputOpen).
  std::vector<Turn> turns;
  // Write the input one byte per write, with a short pause after each.
  bool dribble = false;
  // Keep the input pipe open after all input until the program has exited,
  // and report how much of the input it left unread. The input must then
  // fit in the pipe's buffer (a few KiB are safe everywhere).
  bool keepInputOpen = false;
  // Standard input is this file or directory instead of a pipe;
  // input is then not used.
  std::optional<std::filesystem::path> inputFrom;
  // Close our end of the program's standard output (or error) at once, before
  // any input is written, so that every write of the program fails.
  bool closeOutput = false;
  bool closeError = false;
  // A program still running after this long is killed and the run fails.
  std::chrono::milliseconds timeout{20000};
};

struct Outcome {
  std::string output;  // every byte the program wrote to standard output
  std::string error;   // and to standard error
  // The exit status of a program that exited by itself; empty when it was
  // killed by a signal or for running out of time.
  std::optional<int> exitStatus;
  bool timedOut = false;
  // POSIX: the signal that ended the program, or 0.
  int signal = 0;
  // With keepInputOpen: the bytes of input still in the pipe at the exit.
  std::optional<std::size_t> unreadInput;
  // A failure of the spawning itself (not of the program), or empty.
  std::string fault;
};

// The program runs with the changes of hostEnvironment().
Outcome spawn(const std::filesystem::path& program, const SpawnOptions& options);

// What the host started by spawn answers to an accepted move: "" when it
// injects it, otherwise the error text. The Windows host injects; the Linux
// host, without a display, injects only where /dev/uinput is writable and
// otherwise says what is missing.
std::string acceptedMoveFault();

// The host program under test: NUDGE_HOST_PROGRAM from the environment when
// set, otherwise the host built beside this test program.
std::filesystem::path hostProgram();

// On POSIX the host runs without DISPLAY, so that the tests never move the
// pointer of a desktop they run on.
std::vector<support::EnvironmentChange> hostEnvironment();

}  // namespace nudge::protocol
