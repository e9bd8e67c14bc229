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
  unsigned char header[frameHeaderBytes];
  if (Error fault = readExactly(reader, {reinterpret_cast<char*>(header), frameHeaderBytes}))
    return std::unexpected(fault);
  const std::uint32_t length = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                               std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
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

  const char header[frameHeaderBytes] = {static_cast<char>(size & 0xFF), static_cast<char>(size >> 8 & 0xFF),
                                         static_cast<char>(size >> 16 & 0xFF), static_cast<char>(size >> 24 & 0xFF)};
  if (Error fault = writer.write(header)) return fault;
  return writer.write({body, size});
}

}  // namespace nudge
