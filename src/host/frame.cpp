#include "host/frame.hpp"

#include <limits>
#include <string>

#include "requests/json-encode.hpp"

namespace nudge {
namespace {

// Bodies up to this size are encoded without the heap.
constexpr std::size_t stackResponseBytes = 512;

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

Error writeMessage(Writer& writer, const response& value) {
  char onStack[stackResponseBytes];
  const std::size_t size = encodeIfFits(value, onStack);
  if (size > std::numeric_limits<std::uint32_t>::max())
    return Error::failure("response of ").appendDecimal(std::uint64_t{size}).append(" bytes is too long for a frame");

  std::string onHeap;
  char* body = onStack;
  if (size > stackResponseBytes) {
    onHeap.resize(size);
    body = onHeap.data();
    encode(value, {body, size});
  }

  if (Error fault = writer.write(frameHeader(static_cast<std::uint32_t>(size)))) return fault;
  return writer.write({body, size});
}

}  // namespace nudge
