#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "host/error.hpp"
#include "host/stream.hpp"
#include "requests/message.hpp"

namespace nudge {

// The largest request body accepted; a request's length must be 1 to this.
inline constexpr std::uint32_t maximumMessageBytes = 65536;

// Frames in both directions: a 4-byte unsigned little-endian length, then
// that many body bytes.
inline constexpr std::size_t frameHeaderBytes = 4;
using FrameHeader = std::array<char, frameHeaderBytes>;

// The header of a frame whose body holds length bytes.
constexpr FrameHeader frameHeader(std::uint32_t length) {
  return {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8 & 0xFF),
          static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 24 & 0xFF)};
}

// The body length a frame header announces.
constexpr std::uint32_t frameLength(const FrameHeader& header) {
  const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(header[i])}; };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// The body of one request frame, in a buffer of exactly its size.
struct Payload {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
};

// Reads one request frame: the header, then exactly the body it announces
// and not a byte more. An end before the header gives the end-of-input error,
// an end inside the frame the unexpected-end error, a length of 0 or above
// maximumMessageBytes "invalid message length: N".
std::expected<Payload, Error> readMessage(Reader& reader);

// Room for response bodies too large for the stack. It is kept from one
// response to the next and only ever grows: a client that sends long ids
// then costs no allocation per response, and the heap does not grow and
// shrink by hundreds of kilobytes for each one.
class ResponseRoom {
 public:
  std::span<char> atLeast(std::size_t bytes);

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// Writes one response frame: its header in one write, then its body in one
// more. Bodies are encoded on the stack when they fit, else in room.
Error writeMessage(Writer& writer, const response& value, ResponseRoom& room);

}  // namespace nudge
