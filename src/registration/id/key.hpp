#pragma once

// The id a Chromium-family browser gives an extension whose manifest
// carries a "key": read from the file an author has at hand.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nudge::registration {

// The first 128 bits of the SHA-256 of the public key's DER bytes, each hex
// digit 0-f written as a letter a-p.
std::string chromeExtensionIdOf(std::span<const std::uint8_t> publicKey);

// The DER bytes of the public key in a file's contents: a manifest.json
// with "key", a PEM "PUBLIC KEY", the base64 text of the manifest's "key",
// or DER bytes. Else a text that says what the contents are and what to
// give instead (a private key, for one, is refused, not hashed).
std::expected<std::vector<std::uint8_t>, std::string> publicKeyIn(std::string_view contents);

// The id of the key in file (any of the forms above), or why there is none:
// the file cannot be read, or holds no public key.
std::expected<std::string, std::string> chromeExtensionIdIn(const std::filesystem::path& file);

// Standard base64 (RFC 4648, section 4), white space ignored, padding
// optional. A text that holds anything else, or that decodes to no bytes at
// all, is refused with the reason ("it is empty", "it holds characters that
// base64 does not use", ...).
std::expected<std::vector<std::uint8_t>, std::string> decodeBase64(std::string_view text);

}  // namespace nudge::registration
