// The restore token's file: read whole, written atomically.

#include "pointer/portal-token-linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/system-calls-posix.hpp"
#include "base/system-error.hpp"
#include "pointer/faults.hpp"

namespace nudge {
namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;

Error tokenFault(std::string_view step, const std::string& path) {
  const auto code = static_cast<std::uint32_t>(errno);
  ErrorText text;
  text.append("keep the restore token: ").append(step).append(' ').append(path).append(": ");
  appendSystemText(code, text);
  return backendFault(PointerFault::portalFailed, text.view());
}

bool printable(std::string_view token) {
  for (const char c : token)
    if (c <= ' ' || c > '~') return false;
  return !token.empty();
}

// The folder the state lives in, and the folders below HOME to make for it.
std::string stateFolder(std::string& home) {
  const char* state = systemCalls().getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return state;
  const char* user = systemCalls().getenv("HOME");
  if (!user || user[0] != '/') return {};
  home = user;
  return home + "/.local/state";
}

Error makeFolder(const std::string& path) {
  if (systemCalls().mkdir(path.c_str(), privateFolderMode) != 0 && errno != EEXIST) return tokenFault("make", path);
  return {};
}

}  // namespace

std::string restoreTokenPath() {
  std::string home;
  const std::string state = stateFolder(home);
  if (state.empty()) return {};
  return state + "/" + std::string(restoreTokenFolder) + "/" + std::string(restoreTokenName);
}

std::string readRestoreToken() {
  const std::string path = restoreTokenPath();
  if (path.empty()) return {};
  // Without waiting: a FIFO put there would hold the first move for ever.
  const int fd = systemCalls().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return {};
  struct stat status {};
  if (systemCalls().fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    systemCalls().close(fd);
    return {};
  }
  // One byte more than a token may have, to tell a long file from a token.
  char bytes[maximumRestoreTokenBytes + 1];
  std::size_t size = 0;
  while (size < sizeof bytes) {
    const ssize_t got = systemCalls().read(fd, bytes + size, sizeof bytes - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  systemCalls().close(fd);
  const std::string_view token(bytes, size);
  return size <= maximumRestoreTokenBytes && printable(token) ? std::string(token) : std::string();
}

Error saveRestoreToken(std::string_view token) {
  std::string home;
  const std::string state = stateFolder(home);
  if (state.empty()) {
    errno = ENOENT;
    return tokenFault("find a folder for", "(neither XDG_STATE_HOME nor HOME is set)");
  }
  if (!home.empty()) {
    if (Error fault = makeFolder(home + "/.local")) return fault;
  }
  if (Error fault = makeFolder(state)) return fault;
  const std::string folder = state + "/" + std::string(restoreTokenFolder);
  if (Error fault = makeFolder(folder)) return fault;

  const std::string path = folder + "/" + std::string(restoreTokenName);
  // One temporary name per process, so that two hosts never write one file.
  const std::string temporary = path + "." + std::to_string(systemCalls().getpid());
  const int fd =
      systemCalls().open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, privateFileMode);
  if (fd < 0) return tokenFault("create", temporary);
  std::size_t written = 0;
  while (written < token.size()) {
    const ssize_t put = systemCalls().write(fd, token.data() + written, token.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = EIO;
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  Error fault;
  if (written < token.size()) {
    fault = tokenFault("write", temporary);
  } else if (systemCalls().fsync(fd) != 0) {
    fault = tokenFault("flush", temporary);
  }
  systemCalls().close(fd);
  if (!fault && systemCalls().rename(temporary.c_str(), path.c_str()) != 0) fault = tokenFault("rename", temporary);
  if (fault) systemCalls().unlink(temporary.c_str());
  return fault;
}

}  // namespace nudge
