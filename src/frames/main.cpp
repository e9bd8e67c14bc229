// nudge-frames: turns JSON lines into frames and back, so that the host can
// be driven from a shell:
//   printf '%s\n' '{"type":"ping"}' | nudge-frames encode | nudge-host | nudge-frames decode
// encode: every non-empty line of standard input becomes one frame.
// decode: every frame of standard input becomes one line.
// --version: prints the program's name and version.
// Input that cannot be converted whole stops the tool with one line on
// standard error and status 1; nothing is dropped silently.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/standard-streams.hpp"
#include "framing/frame.hpp"

namespace {

using nudge::BaseFault;
using nudge::Error;

// Decoding accepts frames far larger than a request, since responses echo
// ids that grow under escaping, but not an absurd length from a stray header.
constexpr std::uint32_t maximumDecodedFrameBytes = 64u << 20;
constexpr std::size_t readChunkBytes = 64 * 1024;

// Why the tool stops: a stream failed, or the input cannot be converted
// whole; with the numbers the words need.
struct Stop {
  enum class Reason { stream, lineTooLong, cutInHeader, frameTooLong, cutInBody };
  Reason reason;
  Error fault;             // of the stream
  std::uint64_t item = 0;  // the number of the line or frame
  std::uint64_t bytes = 0;
};

Stop streamFailed(Error fault) { return {Stop::Reason::stream, fault}; }

// Writes the one line that says why the tool stops; returns the exit status.
int fail(nudge::Writer& diagnostics, const Stop& stop) {
  nudge::ErrorText line;
  line.append("nudge-frames: ");
  switch (stop.reason) {
    case Stop::Reason::stream:
      line.append(describe(stop.fault).view());
      break;
    case Stop::Reason::lineTooLong:
      line.append("line ").appendDecimal(stop.item).append(" has ").appendDecimal(stop.bytes);
      line.append(" bytes; a request holds at most ").appendDecimal(std::uint64_t{nudge::maximumMessageBytes});
      break;
    case Stop::Reason::cutInHeader:
      line.append("frame ").appendDecimal(stop.item).append(" is cut off inside its header");
      break;
    case Stop::Reason::frameTooLong:
      line.append("frame ").appendDecimal(stop.item).append(" announces ").appendDecimal(stop.bytes);
      line.append(" bytes, more than any response");
      break;
    case Stop::Reason::cutInBody:
      line.append("frame ").appendDecimal(stop.item).append(" is cut off: its header announces ");
      line.appendDecimal(stop.bytes).append(" bytes");
      break;
  }
  line.append('\n');
  static_cast<void>(diagnostics.write(line.view()));
  return 1;
}

// Nothing when the line is written, or skipped as empty.
std::optional<Stop> encodeLine(nudge::Writer& output, std::string_view line, std::uint64_t number) {
  if (line.empty()) return std::nullopt;
  if (line.size() > nudge::maximumMessageBytes) return Stop{Stop::Reason::lineTooLong, {}, number, line.size()};
  if (Error fault = nudge::writeMessage(output, line)) return streamFailed(fault);
  return std::nullopt;
}

int encode(const nudge::StandardStreams& streams) {
  std::string pending;  // the start of a line whose end has not arrived
  std::vector<char> chunk(readChunkBytes);
  std::uint64_t lineNumber = 0;
  for (;;) {
    auto count = streams.input.read(chunk);
    if (!count) return fail(streams.error, streamFailed(count.error()));
    if (*count == 0) break;
    pending.append(chunk.data(), *count);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      if (auto stop = encodeLine(streams.output, std::string_view(pending).substr(start, end - start), ++lineNumber))
        return fail(streams.error, *stop);
    pending.erase(0, start);
  }
  if (auto stop = encodeLine(streams.output, pending, ++lineNumber)) return fail(streams.error, *stop);
  return 0;
}

int decode(const nudge::StandardStreams& streams) {
  for (std::uint64_t frame = 1;; ++frame) {
    nudge::FrameHeader header;
    Error fault = nudge::readExactly(streams.input, header);
    if (fault.code() == BaseFault::endOfInput) return 0;
    if (fault.code() == BaseFault::unexpectedEnd) return fail(streams.error, {Stop::Reason::cutInHeader, {}, frame});
    if (fault) return fail(streams.error, streamFailed(fault));

    const std::uint32_t length = nudge::frameLength(header);
    if (length > maximumDecodedFrameBytes) return fail(streams.error, {Stop::Reason::frameTooLong, {}, frame, length});
    std::string line(length + 1, '\n');
    fault = nudge::readExactly(streams.input, {line.data(), length});
    if (fault.endsInput()) return fail(streams.error, {Stop::Reason::cutInBody, {}, frame, length});
    if (fault) return fail(streams.error, streamFailed(fault));
    if (fault = streams.output.write(line); fault) return fail(streams.error, streamFailed(fault));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const nudge::StandardStreams streams = nudge::standardStreams();
  const std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode == "encode") return encode(streams);
  if (mode == "decode") return decode(streams);
  if (mode == "--version") {
    const Error fault = streams.output.write(std::string_view("nudge-frames " NUDGE_VERSION "\n"));
    return fault ? fail(streams.error, streamFailed(fault)) : 0;
  }
  static_cast<void>(
      streams.error.write(std::string_view("usage: nudge-frames encode|decode|--version\n"
                                           "  encode  each non-empty line of standard input becomes one frame\n"
                                           "  decode  each frame of standard input becomes one line\n"
                                           "  --version  prints the version\n")));
  return 2;
}
