#include "host-process-posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace nudge::pointer_tests {
namespace {

// How long the host gets to answer one request, and to end once its input is closed.
constexpr int answerMilliseconds = 10000;
constexpr auto finishTime = std::chrono::seconds(10);

}  // namespace

HostProcess::HostProcess(const std::string& display) {
  // A host that dies must not take the test with it.
  std::signal(SIGPIPE, SIG_IGN);
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // The host sees an X11 session of the test's display alone: a Wayland
  // session around the test would send it to the desktop's portal.
  const auto replaced = [](const char* entry) {
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="})
      if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
    return false;
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (!replaced(*entry)) environment.emplace_back(*entry);
  if (!display.empty()) environment.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::error_code ignored;
  std::string program =
      (std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / "nudge-host").string();
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << program;
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  toHost_ = input[1];
  fromHost_ = output[0];
}

HostProcess::~HostProcess() {
  if (pid_ > 0 && finish() == -1) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (toHost_ >= 0) ::close(toHost_);
  if (fromHost_ >= 0) ::close(fromHost_);
}

std::string HostProcess::exchange(std::string_view body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame{static_cast<char>(length & 0xFF), static_cast<char>(length >> 8 & 0xFF),
                    static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 24 & 0xFF)};
  frame += body;
  if (::write(toHost_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
    ADD_FAILURE() << "writing to the host failed: " << std::strerror(errno);
    return {};
  }
  unsigned char header[4];
  if (!readExactly(reinterpret_cast<char*>(header), 4)) return {};
  const std::size_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::size_t>(header[3]) << 24;
  std::string answer(size, '\0');
  if (!readExactly(answer.data(), size)) return {};
  return answer;
}

bool HostProcess::readExactly(char* into, std::size_t size) {
  while (size > 0) {
    pollfd watched{fromHost_, POLLIN, 0};
    if (::poll(&watched, 1, answerMilliseconds) <= 0) {
      ADD_FAILURE() << "the host did not answer in time";
      return false;
    }
    const ssize_t got = ::read(fromHost_, into, size);
    if (got <= 0) {
      ADD_FAILURE() << "reading from the host failed";
      return false;
    }
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool HostProcess::maps(std::string_view name) const {
  std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
  EXPECT_TRUE(maps.is_open()) << "cannot read the host's maps";
  int lines = 0;
  for (std::string line; std::getline(maps, line); ++lines)
    if (line.find(name) != std::string::npos) return true;
  // An empty list would make "not mapped" prove nothing.
  EXPECT_GT(lines, 0);
  return false;
}

int HostProcess::finish() {
  if (toHost_ >= 0) {
    ::close(toHost_);
    toHost_ = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + finishTime;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

}  // namespace nudge::pointer_tests
