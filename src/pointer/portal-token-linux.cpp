// The restore token's file, through base/file-posix.hpp: read whole within
// its bound, written in one step, in a folder of the user's own.

#include "pointer/portal-token-linux.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "base/file-posix.hpp"
#include "base/system-calls-posix.hpp"
#include "pointer/clock-linux.hpp"
#include "pointer/faults.hpp"

namespace nudge {
namespace {

constexpr mode_t privateFileMode = 0600;

// "keep the restore token: WHAT PATH: WHY"
Error tokenFault(std::string_view what, std::string_view path, std::string_view why) {
  ErrorText text;
  text.append("keep the restore token: ").append(what).append(' ').append(path).append(": ").append(why);
  return backendFault(PointerFault::portalFailed, text.view());
}

bool isRestoreToken(std::string_view token) {
  if (token.empty() || token.size() > maximumRestoreTokenBytes) return false;
  for (const char c : token)
    if (c <= ' ' || c > '~') return false;
  return true;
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

std::string tokenFolder(const std::string& state) { return state + "/" + std::string(restoreTokenFolder); }

std::string tokenPath(const std::string& folder) { return folder + "/" + std::string(restoreTokenName); }

bool isOwnFolder(const std::string& folder) {
  const auto ownership = folderOwnership(folder.c_str());
  return ownership && *ownership == FolderOwnership::own;
}

Error makeFolder(const std::string& path) {
  if (auto made = makePrivateFolder(path.c_str()); !made)
    return tokenFault("make", path, describe(made.error()).view());
  return {};
}

// Makes the folders of the token down to the nudge folder, which must be the
// user's own; the nudge folder's path.
Error ownTokenFolder(std::string& folder) {
  std::string home;
  const std::string state = stateFolder(home);
  if (state.empty())
    return backendFault(PointerFault::portalFailed, "keep the restore token: neither XDG_STATE_HOME nor HOME is set");
  if (!home.empty()) {
    if (Error fault = makeFolder(home + "/.local")) return fault;
  }
  if (Error fault = makeFolder(state)) return fault;
  folder = tokenFolder(state);
  if (Error fault = makeFolder(folder)) return fault;
  if (!isOwnFolder(folder))
    return tokenFault("use", folder, "another user owns it, others may write it, or it is a link");
  return {};
}

}  // namespace

RestoreTokenLock::~RestoreTokenLock() {
  // Closing the descriptor ends the lock.
  if (fd_ >= 0) systemCalls().close(fd_);
}

RestoreTokenLock lockRestoreToken(std::int64_t waitMilliseconds) {
  std::string folder;
  if (ownTokenFolder(folder)) return {};
  const std::string path = folder + "/" + std::string(restoreTokenLockName);
  const int fd =
      systemCalls().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, privateFileMode);
  if (fd < 0) return {};
  RestoreTokenLock lock(fd);
  const std::int64_t deadline = nowMilliseconds() + std::min(restoreTokenLockMilliseconds, waitMilliseconds);
  while (systemCalls().flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || nowMilliseconds() >= deadline) return {};
    const timespec pause{0, restoreTokenLockPollMilliseconds * nanosecondsPerMillisecond};
    systemCalls().nanosleep(&pause, nullptr);
  }
  return lock;
}

std::string restoreTokenPath() {
  std::string home;
  const std::string state = stateFolder(home);
  if (state.empty()) return {};
  return tokenPath(tokenFolder(state));
}

std::string readRestoreToken() {
  std::string home;
  const std::string state = stateFolder(home);
  if (state.empty()) return {};
  const std::string folder = tokenFolder(state);
  if (!isOwnFolder(folder)) return {};
  auto token = readRegularFile(tokenPath(folder).c_str(), maximumRestoreTokenBytes);
  return token && isRestoreToken(*token) ? std::move(*token) : std::string();
}

Error saveRestoreToken(std::string_view token) {
  if (!isRestoreToken(token)) {
    ErrorText text;
    text.append("keep the restore token: it is empty, not printable ASCII or longer than ")
        .appendDecimal(std::uint64_t{maximumRestoreTokenBytes})
        .append(" bytes");
    return backendFault(PointerFault::portalFailed, text.view());
  }
  std::string folder;
  if (Error fault = ownTokenFolder(folder)) return fault;
  const std::string path = tokenPath(folder);
  if (Error fault = replaceFile(path.c_str(), token, privateFileMode))
    return tokenFault("write", path, describe(fault).view());
  return {};
}

}  // namespace nudge
