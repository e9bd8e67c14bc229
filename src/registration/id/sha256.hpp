#pragma once

// SHA-256 (FIPS 180-4) of a whole message, for the extension ids that
// Chromium derives from a public key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nudge::registration {

inline constexpr std::size_t sha256Bytes = 32;
using Sha256Digest = std::array<std::uint8_t, sha256Bytes>;

Sha256Digest sha256(std::span<const std::uint8_t> message);

}  // namespace nudge::registration
