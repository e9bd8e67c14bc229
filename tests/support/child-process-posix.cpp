#include "child-process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace nudge::support {
namespace {

// How often wait() looks whether the program has ended.
constexpr auto waitPoll = std::chrono::milliseconds(2);

std::string describe(const std::string& what, int code) { return what + ": " + std::strerror(code); }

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

std::vector<std::string> environmentWith(const std::vector<EnvironmentChange>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    bool changed = false;
    for (const auto& [name, value] : changes) changed = changed || text.starts_with(name + "=");
    if (!changed) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes)
    if (value) entries.push_back(name + "=" + *value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// The words of NUDGE_EMULATOR, which a build for another processor sets for
// its tests (the emulator ctest starts them with): the programs they start
// are of that build too, and start through it. Empty natively.
std::vector<std::string> emulatorWords() {
  std::vector<std::string> words;
  const char* text = std::getenv("NUDGE_EMULATOR");
  for (std::string_view rest = text ? text : ""; !rest.empty();) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (end > 0) words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return words;
}

int remainingMilliseconds(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const ChildOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe input, output, error;
  if ((!options.inputFrom && !input.open()) || !output.open() || (options.captureError && !error.open())) {
    fault_ = describe("pipe", errno);
    input.close(), output.close(), error.close();
    return;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.inputFrom)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.inputFrom->c_str(), O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
  if (options.captureError) posix_spawn_file_actions_adddup2(&actions, error.write, STDERR_FILENO);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> words = emulatorWords();
  const bool emulated = !words.empty();
  words.push_back(program.string());
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment = environmentWith(options.environment);
  pid_t child = -1;
  // The emulator is found on the PATH by its name; the program is taken as given.
  const int spawned = (emulated ? posix_spawnp : posix_spawn)(&child, words.front().c_str(), &actions, &attributes,
                                                              pointers(words).data(), pointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    fault_ = describe("start " + program.string(), spawned);
    input.close(), output.close(), error.close();
    return;
  }
  pid_ = child;
  // Only the child keeps its ends, so the pipes break when it ends.
  closeQuietly(output.write);
  closeQuietly(error.write);
  if (!options.countUnreadInput) closeQuietly(input.read);
  toInput_ = input.write;
  inputReadEnd_ = input.read;
  fromOutput_ = output.read;
  fromError_ = error.read;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_) {
    kill();
    wait(Deadline::max());
  }
  closeQuietly(toInput_);
  closeQuietly(inputReadEnd_);
  closeQuietly(fromOutput_);
  closeQuietly(fromError_);
}

long ChildProcess::id() const { return pid_; }

long ChildProcess::writeSome(std::string_view bytes) {
  for (;;) {
    const ssize_t count = ::write(toInput_, bytes.data(), bytes.size());
    if (count >= 0 || errno != EINTR) return count;
  }
}

void ChildProcess::closeInput() { closeQuietly(toInput_); }

Read ChildProcess::readSome(Stream from, std::span<char> into, std::optional<Deadline> deadline) {
  const int fd = streamEnd(from);
  if (fd < 0) return {ReadStatus::ended, 0};
  for (;;) {
    if (deadline) {
      pollfd watched{fd, POLLIN, 0};
      const int ready = ::poll(&watched, 1, remainingMilliseconds(*deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return {ReadStatus::timedOut, 0};
      if (ready < 0) return {ReadStatus::failed, 0};
    }
    const ssize_t got = ::read(fd, into.data(), into.size());
    if (got > 0) return {ReadStatus::data, static_cast<std::size_t>(got)};
    if (got == 0) return {ReadStatus::ended, 0};
    if (errno != EINTR) return {ReadStatus::failed, 0};
  }
}

void ChildProcess::closeStream(Stream stream) { closeQuietly(streamEnd(stream)); }

std::optional<std::size_t> ChildProcess::unreadInput() const {
  int unread = 0;
  if (inputReadEnd_ < 0 || ::ioctl(inputReadEnd_, FIONREAD, &unread) != 0) return std::nullopt;
  return static_cast<std::size_t>(unread);
}

void ChildProcess::closeUnreadInput() { closeQuietly(inputReadEnd_); }

std::optional<Exit> ChildProcess::wait(Deadline deadline) {
  while (pid_ > 0 && !exit_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, deadline == Deadline::max() ? 0 : WNOHANG);
    if (done == pid_) {
      exit_ = Exit{};
      if (WIFEXITED(status)) exit_->status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) exit_->signal = WTERMSIG(status);
    } else if (done < 0 && errno != EINTR) {
      return std::nullopt;
    } else if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(waitPoll);
    }
  }
  return exit_;
}

void ChildProcess::kill() {
  if (pid_ > 0 && !exit_) ::kill(pid_, SIGKILL);
}

std::expected<bool, std::string> ChildProcess::hasModule(std::string_view name) const {
  std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
  if (!maps.is_open()) return std::unexpected("cannot read the maps of process " + std::to_string(pid_));
  int lines = 0;
  for (std::string line; std::getline(maps, line); ++lines)
    if (line.find(name) != std::string::npos) return true;
  if (lines == 0) return std::unexpected("the maps of process " + std::to_string(pid_) + " list nothing");
  return false;
}

std::filesystem::path besideThisProgram(std::string_view name) {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / name;
}

}  // namespace nudge::support
