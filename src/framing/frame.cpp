#include "framing/frame.hpp"

#include <algorithm>
#include <limits>

namespace nudge {
namespace {

constexpr auto frameTexts = textsByCode<FrameFault>({
    {FrameFault::invalidMessageLength, {}},  // "invalid message length: N"
    {FrameFault::responseTooLong, {}},       // "response of N bytes is too long for a frame"
});

void composeFrameFault(const Error& fault, ErrorText& text) {
  if (fault.code() == FrameFault::invalidMessageLength)
    text.append("invalid message length: ").appendDecimal(fault.number());
  else
    text.append("response of ").appendDecimal(fault.number()).append(" bytes is too long for a frame");
}

constexpr FaultList frameFaults{frameTexts, composeFrameFault};

}  // namespace

const FaultList& faultList(FrameFault) { return frameFaults; }

std::expected<Payload, Error> readMessage(Reader& reader) {
  FrameHeader header;
  if (Error fault = readExactly(reader, header)) return std::unexpected(fault);
  const std::uint32_t length = frameLength(header);
  if (length == 0 || length > maximumMessageBytes)
    return std::unexpected(Error(FrameFault::invalidMessageLength, length));

  Payload payload{std::make_unique_for_overwrite<char[]>(length), length};
  if (Error fault = readExactly(reader, {payload.bytes.get(), length})) return std::unexpected(fault);
  return payload;
}

std::string frameBytes(std::string_view body) {
  const FrameHeader header = frameHeader(static_cast<std::uint32_t>(body.size()));
  std::string bytes(header.begin(), header.end());
  bytes += body;
  return bytes;
}

std::optional<std::uint32_t> announcedLength(std::string_view bytes) {
  if (bytes.size() < frameHeaderBytes) return std::nullopt;
  FrameHeader header;
  std::copy_n(bytes.begin(), frameHeaderBytes, header.begin());
  return frameLength(header);
}

std::optional<std::string_view> frameBody(std::string_view bytes) {
  const auto announced = announcedLength(bytes);
  if (!announced) return std::nullopt;
  const std::size_t length = *announced;
  if (bytes.size() - frameHeaderBytes < length) return std::nullopt;
  return bytes.substr(frameHeaderBytes, length);
}

Error writeMessage(Writer& writer, std::span<const char> body) {
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) return Error(FrameFault::responseTooLong, body.size());
  if (Error fault = writer.write(frameHeader(static_cast<std::uint32_t>(body.size())))) return fault;
  return writer.write(body);
}

}  // namespace nudge
