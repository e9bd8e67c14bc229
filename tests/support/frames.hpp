#pragma once

// Frames as a client writes and reads them: a 4-byte little-endian length,
// then that many bytes of body. The one place tests build or read a header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nudge::frames {

inline constexpr std::size_t headerBytes = 4;

inline std::string header(std::uint32_t length) {
  std::string bytes(headerBytes, '\0');
  for (std::size_t i = 0; i < headerBytes; ++i) bytes[i] = static_cast<char>(length >> (8 * i) & 0xFFu);
  return bytes;
}

// The length a header announces; header holds at least headerBytes bytes.
inline std::uint32_t announcedLength(std::string_view header) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < headerBytes; ++i)
    length |= std::uint32_t{static_cast<unsigned char>(header[i])} << (8 * i);
  return length;
}

inline std::string frame(std::string_view body) { return header(static_cast<std::uint32_t>(body.size())).append(body); }

inline std::string frames(const std::vector<std::string>& bodies) {
  std::string all;
  for (const auto& body : bodies) all += frame(body);
  return all;
}

// The bodies of the whole frames at the start of stream; what follows
// them (a cut-off frame) is left in rest when given.
inline std::vector<std::string> split(std::string_view stream, std::string* rest = nullptr) {
  std::vector<std::string> bodies;
  while (stream.size() >= headerBytes && stream.size() - headerBytes >= announcedLength(stream)) {
    const std::size_t length = announcedLength(stream);
    bodies.emplace_back(stream.substr(headerBytes, length));
    stream.remove_prefix(headerBytes + length);
  }
  if (rest) *rest = stream;
  return bodies;
}

}  // namespace nudge::frames
