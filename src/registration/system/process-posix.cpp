/*
 * Runs the host program on POSIX and exchanges one frame with it over two pipes. exchangeFrame
 * spawns the host, writes the request, then gathers output until answerSoFar decides, the deadline
 * passes or the pipe fails. From the spawn on, every outcome goes through the same ending: both
 * pipes are closed first, then reap collects the child, by force if need be. Most system calls go
 * through the systemCalls table, so that a test can replace one.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/system-calls-posix.hpp"
#include "framing/frame.hpp"
#include "registration/system/files.hpp"
#include "registration/system/process.hpp"

extern char** environ;

namespace nudge::registration {

const std::string_view hostProgramFile = "nudge-host";

std::expected<std::vector<std::string>, std::string> commandLineArguments(int argc, char** argv) {
  // argc may be 0, and then argv + 1 would lie beyond the end of the range.
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::expected<std::filesystem::path, std::string> ownProgramPath() {
  std::error_code code;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) return std::unexpected("cannot find the running program: " + code.message());
  return path;
}

namespace {

std::string errnoText(int error) { return systemText(static_cast<std::uint32_t>(error)); }

using Clock = std::chrono::steady_clock;

// How often reap looks whether the child has ended.
constexpr timespec reapInterval{0, 2'000'000};

// Closes a descriptor when it goes.
struct Descriptor {
  int value = -1;
  ~Descriptor() { reset(); }
  // Forgetting the number matters: the system may give it to another file, which the destructor
  // would otherwise close.
  void reset() {
    if (value >= 0) systemCalls().close(value);
    value = -1;
  }
};

// Waits for the child until the deadline, then ends it.
void reap(pid_t child, Clock::time_point deadline) {
  const SystemCalls& calls = systemCalls();
  int status;
  // With WNOHANG, 0 means that the child still runs; its id or an error ends the loop.
  while (calls.waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      calls.kill(child, SIGKILL);
      // SIGKILL cannot be caught, so this wait ends soon, and it leaves no zombie behind.
      calls.waitpid(child, &status, 0);
      return;
    }
    calls.nanosleep(&reapInterval, nullptr);
  }
}

}  // namespace

std::expected<std::string, std::string> exchangeFrame(const std::filesystem::path& program,
                                                      std::span<const std::string> arguments, std::string_view request,
                                                      std::chrono::milliseconds timeout) {
  const SystemCalls& calls = systemCalls();
  // A host that stops reading must not end nudge-register with SIGPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  calls.sigaction(SIGPIPE, &ignore, nullptr);
  int toHost[2], fromHost[2];
  // Close-on-exec keeps these ends out of the host, apart from the copies made below. If the host
  // held the writing end of its own input, closing ours would never show it the end.
  if (calls.pipe2(toHost, O_CLOEXEC) != 0) return std::unexpected("cannot make a pipe: " + errnoText(errno));
  Descriptor hostInput{toHost[0]}, input{toHost[1]};
  if (calls.pipe2(fromHost, O_CLOEXEC) != 0) return std::unexpected("cannot make a pipe: " + errnoText(errno));
  Descriptor output{fromHost[0]}, hostOutput{fromHost[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies on 0 and 1 do not carry the close-on-exec flag, so they stay open in the host.
  posix_spawn_file_actions_adddup2(&actions, hostInput.value, 0);
  posix_spawn_file_actions_adddup2(&actions, hostOutput.value, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string file = program.string();
  // These pointers borrow from file and arguments, which outlive the spawn; the list must end with
  // a null pointer.
  std::vector<char*> argv{const_cast<char*>(file.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child;
  // The error number is the return value here, not errno.
  const int spawned = calls.posix_spawn(&child, file.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected("cannot start it: " + errnoText(spawned));
  // While this process held a writing end of the output pipe, read would not report the end of
  // output after the host had gone.
  hostInput.reset();
  hostOutput.reset();

  // Fixed once, so that an answer coming in small pieces does not extend the wait.
  const Clock::time_point deadline = Clock::now() + timeout;
  const std::string sent = frameBytes(request);
  std::expected<std::string, std::string> outcome = std::unexpected("no answer");
  if (calls.write(input.value, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
    outcome = std::unexpected("it does not read its input: " + errnoText(errno));
  } else {
    std::string received;
    for (;;) {
      if (auto decided = answerSoFar(received)) {
        outcome = std::move(*decided);
        break;
      }
      // Recomputed on each round, also after an interrupted poll. A rest below one millisecond
      // counts as 0, and poll is then skipped: a negative timeout would make it wait without end.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd ready{output.value, POLLIN, 0};
      const int polled = left > 0 ? calls.poll(&ready, 1, static_cast<int>(left)) : 0;
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0) {
        // Reading now could wait for ever: the deadline holds only through poll.
        outcome = std::unexpected("cannot wait for its answer: " + errnoText(errno));
        break;
      }
      if (polled == 0) {
        outcome = std::unexpected("no whole answer within " + std::to_string(timeout.count()) + " ms");
        break;
      }
      char chunk[4096];
      const ssize_t count = calls.read(output.value, chunk, sizeof chunk);
      if (count < 0 && errno == EINTR) continue;
      // 0 is the end of the output; whether bytes had come before tells silence from a broken-off
      // answer.
      if (count <= 0) {
        outcome = std::unexpected(received.empty() ? "it ended without answering" : "its answer is cut off");
        break;
      }
      received.append(chunk, static_cast<std::size_t>(count));
    }
  }
  input.reset();   // the end of its input tells the host to stop
  output.reset();  // and one that goes on writing meets a closed pipe, not a full one it waits on
  // The time to stop is counted afresh, so a host that answered just before the deadline is not
  // killed at once.
  reap(child, Clock::now() + timeout);
  return outcome;
}

}  // namespace nudge::registration
