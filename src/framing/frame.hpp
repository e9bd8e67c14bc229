#pragma once

// Frames in both directions: a 4-byte unsigned little-endian length, then
// that many body bytes, and the version of the protocol they carry. This
// layer moves bodies as bytes; what they mean is the request stage's
// business.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/stream.hpp"

namespace nudge {

// The version of the protocol these frames carry, which the host reports in
// answer to a ping.
inline constexpr std::int64_t protocolVersion = 2;

// The faults of frames; number() is the length in question.
enum class FrameFault : std::uint8_t {
  invalidMessageLength,  // the length a header announced: 0 or above maximumMessageBytes
  responseTooLong,       // a body's size, above what a header can announce
};
const FaultList& faultList(FrameFault);

// The largest request body accepted; a request's length must be 1 to this.
inline constexpr std::uint32_t maximumMessageBytes = 65536;

inline constexpr std::size_t frameHeaderBytes = 4;
using FrameHeader = std::array<char, frameHeaderBytes>;

// The header of a frame whose body holds length bytes.
constexpr FrameHeader frameHeader(std::uint32_t length) {
  return {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8 & 0xFF),
          static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 24 & 0xFF)};
}

// One whole frame, header and body, for a writer that sends it in one
// write. The body must be shorter than 4 GiB (writeMessage refuses longer ones).
std::string frameBytes(std::string_view body);

// The body length a frame header announces.
constexpr std::uint32_t frameLength(const FrameHeader& header) {
  const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(header[i])}; };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// The body of the whole frame at the start of bytes, or nothing while bytes
// hold less than a whole frame: what a reader that gathers a stream's bytes
// as they come looks for after each read.
std::optional<std::string_view> frameBody(std::string_view bytes);

// The length the header at the start of bytes announces, or nothing while
// bytes hold less than a header.
std::optional<std::uint32_t> announcedLength(std::string_view bytes);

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

// Writes one frame: its header in one write, then body in one more.
Error writeMessage(Writer& writer, std::span<const char> body);

}  // namespace nudge
