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

}  // namespace nudge
