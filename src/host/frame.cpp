#include "host/frame.hpp"

#include <limits>

#include "requests/json-encode.hpp"

namespace nudge {
namespace {

// Responses whose size bound is up to this many bytes are encoded on the
// stack: every answer whose id and error text come to 148 bytes or less,
// which covers pings and moves with short ids. The stack is kept shallow:
// each page of it a fresh process touches is a page fault at start-up.
constexpr std::size_t stackResponseBytes = 1024;

}  // namespace

std::expected<Payload, Error> readMessage(Reader& reader) {
  FrameHeader header;
  if (Error fault = readExactly(reader, header)) return std::unexpected(fault);
  const std::uint32_t length = frameLength(header);
  if (length == 0 || length > maximumMessageBytes)
    return std::unexpected(Error::failure("invalid message length: ").appendDecimal(std::uint64_t{length}));

  Payload payload{std::make_unique_for_overwrite<char[]>(length), length};
  if (Error fault = readExactly(reader, {payload.bytes.get(), length})) return std::unexpected(fault);
  return payload;
}

std::span<char> ResponseRoom::atLeast(std::size_t bytes) {
  if (bytes > size_) {
    bytes_.reset();  // before the new block, so the two are never held at once
    bytes_ = std::make_unique_for_overwrite<char[]>(bytes);
    size_ = bytes;
  }
  return {bytes_.get(), size_};
}

Error writeMessage(Writer& writer, const response& value, ResponseRoom& large) {
  char onStack[stackResponseBytes];
  const std::size_t bound = encodedSizeBound(value);
  const std::span<char> room = bound <= sizeof onStack ? std::span<char>(onStack) : large.atLeast(bound);
  const std::size_t size = encode(value, room);
  if (size > std::numeric_limits<std::uint32_t>::max())
    return Error::failure("response of ").appendDecimal(std::uint64_t{size}).append(" bytes is too long for a frame");

  if (Error fault = writer.write(frameHeader(static_cast<std::uint32_t>(size)))) return fault;
  return writer.write({room.data(), size});
}

}  // namespace nudge
