#include "x-server-posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

extern char** environ;

namespace nudge::pointer_tests {
namespace {

// How long a server gets to take connections after it starts.
constexpr int startMilliseconds = 20000;
// Xvfb writes its display number to this descriptor once it takes connections.
constexpr int displayFd = 3;

// A connection to the display and the root window of its first screen.
struct Connection {
  explicit Connection(const std::string& display) : connection(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection) == 0)
      root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  }
  ~Connection() { xcb_disconnect(connection); }
  [[nodiscard]] bool ok() const { return root != XCB_NONE; }

  xcb_connection_t* connection;
  xcb_window_t root = XCB_NONE;
};

}  // namespace

XServer::XServer(std::optional<int> number, const std::string& extra) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::vector<std::string> words{"Xvfb"};
  if (number) words.push_back(std::string(":").append(std::to_string(*number)));
  for (const char* word : {"-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24", "-displayfd", "3"})
    words.emplace_back(word);
  std::istringstream more(extra);
  for (std::string word; more >> word;) words.push_back(word);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], displayFd);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    pid_ = -1;
    ADD_FAILURE() << "cannot start Xvfb (Debian package xvfb)";
    return;
  }

  // The number arrives as a line once the server takes connections.
  std::string line;
  pollfd watched{ends[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&watched, 1, startMilliseconds) > 0) {
    char bytes[16];
    const ssize_t got = ::read(ends[0], bytes, sizeof bytes);
    if (got <= 0) break;
    line.append(bytes, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  if (line.find('\n') == std::string::npos) {
    ADD_FAILURE() << "Xvfb did not start";
    return;
  }
  number_ = std::atoi(line.c_str());
  ready_ = true;
}

XServer::~XServer() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

void XServer::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  ready_ = false;
}

std::pair<int, int> XServer::pointer() const {
  const Connection to(display());
  if (!to.ok()) return {-1, -1};
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(to.connection, xcb_query_pointer(to.connection, to.root), nullptr);
  if (!reply) return {-1, -1};
  const std::pair<int, int> at{reply->root_x, reply->root_y};
  std::free(reply);
  return at;
}

bool XServer::placePointer(int x, int y) const {
  const Connection to(display());
  if (!to.ok()) return false;
  xcb_generic_error_t* error = xcb_request_check(
      to.connection, xcb_warp_pointer_checked(to.connection, XCB_NONE, to.root, 0, 0, 0, 0,
                                              static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)));
  std::free(error);
  return !error;
}

}  // namespace nudge::pointer_tests
