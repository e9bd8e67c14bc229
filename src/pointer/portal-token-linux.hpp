#pragma once

// The RemoteDesktop portal's restore token, kept between processes so that a
// desktop that persists its grant (portal version 2 and later) does not ask
// the user again: $XDG_STATE_HOME/nudge/restore-token, or
// ~/.local/state/nudge/restore-token when XDG_STATE_HOME is not set or not
// absolute. The token is a grant to move the user's pointer: it is kept only
// in a nudge folder that the user owns and no one else may write, where no
// one else can read it, plant it or take it. Every call goes through the
// system-call table.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nudge {

inline constexpr std::string_view restoreTokenFolder = "nudge";
inline constexpr std::string_view restoreTokenName = "restore-token";
// Tokens are short identifiers (a UUID in xdg-desktop-portal); anything
// longer, or not printable ASCII, is not one of ours: it is neither offered
// nor kept.
inline constexpr std::size_t maximumRestoreTokenBytes = 256;
// The portal deletes a kept grant when a session looks its token up and
// keeps it again only when that session starts: two hosts that look the
// token up at once make the second ask the user again. A host holds an
// exclusive lock on restore-token.lock beside the token from reading it
// until the portal has answered Start (which may wait for the user), and
// writes the token Start handed back before letting go. Another host waits
// for the lock at most this long (the user's answer and some), then goes on
// without it.
inline constexpr std::string_view restoreTokenLockName = "restore-token.lock";
inline constexpr std::int64_t restoreTokenLockMilliseconds = 65'000;
inline constexpr std::int64_t restoreTokenLockPollMilliseconds = 5;

// The file's path; empty when neither XDG_STATE_HOME nor HOME is usable.
std::string restoreTokenPath();

// The token kept, or empty when there is none, it cannot be read, or the
// nudge folder is not the user's own (another user owns it, others may write
// it, or it is a link).
std::string readRestoreToken();

// Keeps the token, readable by the user alone (mode 0600), in one step
// (base/file-posix.hpp: a reader sees the old token or the new one, never
// part of one). Missing folders are made with mode 0700; an existing nudge
// folder that is not the user's own is left alone, and nothing is written.
Error saveRestoreToken(std::string_view token);

// The lock, held until the object ends; held() is false where the nudge
// folder cannot be used or the wait ran out (the host goes on: at worst the
// user is asked once more).
class RestoreTokenLock {
 public:
  RestoreTokenLock() = default;
  explicit RestoreTokenLock(int fd) : fd_(fd) {}
  ~RestoreTokenLock();
  RestoreTokenLock(RestoreTokenLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RestoreTokenLock& operator=(RestoreTokenLock&&) = delete;
  RestoreTokenLock(const RestoreTokenLock&) = delete;
  RestoreTokenLock& operator=(const RestoreTokenLock&) = delete;
  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Takes the lock, waiting at most restoreTokenLockMilliseconds and at most
// waitMilliseconds, the time the move has left.
RestoreTokenLock lockRestoreToken(std::int64_t waitMilliseconds);

}  // namespace nudge
