#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "feed.hpp"
#include "spawn.hpp"

extern char** environ;

namespace nudge::protocol {
namespace {

using Clock = std::chrono::steady_clock;

std::string describe(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Our ends of the pipes must stay out of the child's standard streams, even
// when this process was started with some of them closed.
int aboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read = aboveStandardStreams(ends[0]);
    write = aboveStandardStreams(ends[1]);
    return read >= 0 && write >= 0;
  }
  void close() {
    closeQuietly(read);
    closeQuietly(write);
  }
};

// Writes some of bytes; a negative count once the program cannot take more.
ssize_t writeSome(int fd, std::string_view bytes) {
  for (;;) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count >= 0 || errno != EINTR) return count;
  }
}

int remainingMilliseconds(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Outcome spawn(const std::filesystem::path& program, const SpawnOptions& options) {
  // Writing to a program that has exited must fail, not kill the tests.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor the pointer of a desktop the tests run on, X11 or Wayland.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) ::unsetenv(name);

  Outcome outcome;
  Pipe input, output, error;
  if ((!options.inputFrom && !input.open()) || !output.open() || !error.open()) {
    outcome.fault = describe("pipe");
    input.close(), output.close(), error.close();
    return outcome;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.inputFrom)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.inputFrom->c_str(), O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error.write, STDERR_FILENO);

  // The program starts with default signal dispositions and no blocked
  // signals, whatever this process has set (it ignores SIGPIPE).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> words{program.string()};
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    errno = spawned;
    outcome.fault = describe(("start " + program.string()).c_str());
    input.close(), output.close(), error.close();
    return outcome;
  }

  // Keep the read end of the input pipe only to count what stays unread.
  if (!options.keepInputOpen) closeQuietly(input.read);
  closeQuietly(output.write);
  closeQuietly(error.write);
  if (options.closeOutput) closeQuietly(output.read);
  if (options.closeError) closeQuietly(error.read);

  const auto deadline = Clock::now() + options.timeout;
  CollectedOutput collected;
  std::thread writer;
  if (input.write >= 0) {
    writer = std::thread([&] {
      feedInput(options, collected, deadline, [&](std::string_view bytes) { return writeSome(input.write, bytes); });
      if (!options.keepInputOpen) closeQuietly(input.write);
    });
  }

  auto giveUp = [&] {
    if (!outcome.timedOut) ::kill(child, SIGKILL);
    outcome.timedOut = true;
  };

  // Collect both streams until the program has closed them.
  CollectedOutput collectedError;
  std::array<std::pair<int*, CollectedOutput*>, 2> streams{
      {{&output.read, &collected}, {&error.read, &collectedError}}};
  for (;;) {
    std::array<pollfd, 2> watched{};
    nfds_t count = 0;
    for (auto& [fd, into] : streams)
      if (*fd >= 0) watched[count++] = {*fd, POLLIN, 0};
    if (count == 0) break;
    const int ready = ::poll(watched.data(), count, outcome.timedOut ? -1 : remainingMilliseconds(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      giveUp();
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      for (auto& [fd, into] : streams) {
        if (*fd != watched[i].fd) continue;
        char buffer[65536];
        const ssize_t got = ::read(*fd, buffer, sizeof buffer);
        if (got > 0) {
          into->append({buffer, static_cast<std::size_t>(got)});
        } else if (got == 0 || errno != EINTR) {
          closeQuietly(*fd);
          into->close();
        }
      }
    }
  }

  // Closed by us from the start: nothing more will come.
  collected.close();
  collectedError.close();

  // The program may have closed its streams before it exits.
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, outcome.timedOut ? 0 : WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      outcome.fault = describe("waitpid");
      break;
    }
    if (done == 0) {
      if (Clock::now() >= deadline)
        giveUp();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (outcome.fault.empty() && !outcome.timedOut && WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (outcome.fault.empty() && !outcome.timedOut && WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);

  if (options.keepInputOpen && input.write >= 0) {
    // A writer still blocked on a full pipe gives up once no reader is left.
    if (outcome.timedOut) closeQuietly(input.read);
    writer.join();
    int unread = 0;
    if (input.read >= 0 && ::ioctl(input.read, FIONREAD, &unread) == 0)
      outcome.unreadInput = static_cast<std::size_t>(unread);
  } else if (writer.joinable()) {
    writer.join();
  }
  input.close(), output.close(), error.close();
  outcome.output = collected.take();
  outcome.error = collectedError.take();
  return outcome;
}

std::string acceptedMoveFault() {
  const int node = ::open("/dev/uinput", O_WRONLY | O_CLOEXEC);
  if (node >= 0) {
    ::close(node);
    return "";
  }
  return std::string("pointer injection needs write access to /dev/uinput (") + std::strerror(errno) +
         ") or an X11 display (DISPLAY is not set)";
}

std::filesystem::path hostProgram() {
  if (const char* chosen = std::getenv("NUDGE_HOST_PROGRAM"); chosen && *chosen) return chosen;
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / "nudge-host";
}

}  // namespace nudge::protocol
