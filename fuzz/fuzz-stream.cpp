// An arbitrary byte stream through the whole host loop, on in-memory streams.
// The first input byte sets how the streams behave, the rest is what the
// client wrote:
//   bits 0-4  largest piece a read hands out (0: as much as asked for)
//   bit 5     the input ends in a read failure instead of a plain end
//   bits 6-7  the output fails at write 0, 1 or 3 (0: never)
// Expected: one response per whole frame with a valid length, in order, each
// as a header write and a body write; then the documented stop (quiet at the
// end of input, one line for an invalid length or a stream failure); and no
// read ever reaches past the header or body being read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks.hpp"
#include "fakes.hpp"
#include "frames.hpp"
#include "framing/frame.hpp"
#include "host/serve.hpp"
#include "requests/dispatch.hpp"
#include "requests/json-encode.hpp"

namespace {

using nudge::fuzz::check;

// What the client wrote, cut into its frames by a reading of our own.
struct Script {
  std::vector<std::string_view> bodies;  // of the whole frames with a valid length
  std::vector<std::size_t> ends;         // end offset of every header and body, in order
  std::string stop;                      // the line expected on diagnostics ("" if quiet)
};

Script cut(std::string_view stream) {
  Script script;
  std::size_t at = 0;
  for (;;) {
    script.ends.push_back(at + 4);  // the loop reads a header here, also at the very end
    if (stream.size() - at < 4) break;
    const std::uint32_t length = nudge::frames::announcedLength(stream.substr(at));
    if (length < 1 || length > 65536) {
      script.stop = "invalid message length: " + std::to_string(length) + "\n";
      break;
    }
    script.ends.push_back(at + 4 + length);
    if (stream.size() - at - 4 < length) break;
    script.bodies.push_back(stream.substr(at + 4, length));
    at += 4 + length;
  }
  return script;
}

// Hands out the stream in pieces and checks every read against the frame
// boundaries: a read may fill the header or body it is in, never more.
class BoundedReader final : public nudge::Reader {
 public:
  BoundedReader(std::string_view stream, const std::vector<std::size_t>& ends, std::size_t piece, bool failsAtEnd)
      : stream_(stream), ends_(ends), piece_(piece), failsAtEnd_(failsAtEnd) {}

  std::expected<std::size_t, nudge::Error> read(std::span<char> into) override {
    check(!into.empty(), "a read of 0 bytes");
    check(!ended_, "a read after the input ended");
    while (next_ < ends_.size() && ends_[next_] <= at_) ++next_;
    check(next_ < ends_.size(), "a read after an invalid length or past the last frame");
    check(at_ + into.size() <= ends_[next_], "a read reaching past the current header or body");
    if (at_ == stream_.size()) {
      ended_ = true;
      if (failsAtEnd_) return std::unexpected(nudge::Error::failure("read failed"));
      return 0;
    }
    std::size_t count = std::min(into.size(), stream_.size() - at_);
    if (piece_ > 0) count = std::min(count, piece_);
    std::copy_n(stream_.data() + at_, count, into.data());
    at_ += count;
    return count;
  }

  std::size_t consumed() const { return at_; }

 private:
  std::string_view stream_;
  const std::vector<std::size_t>& ends_;
  std::size_t piece_;
  bool failsAtEnd_;
  std::size_t at_ = 0;
  std::size_t next_ = 0;
  bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto mode = static_cast<unsigned>(data[0]);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t piece = mode & 0x1F;
  const bool failsAtEnd = (mode & 0x20) != 0;
  constexpr int failingWrite[] = {-1, 0, 1, 3};
  const int writeFailsAt = failingWrite[mode >> 6];

  Script script = cut(stream);
  if (script.stop.empty() && failsAtEnd) script.stop = "read failed\n";

  // The responses the loop must write, from the same handling on its own.
  std::vector<std::string> expected;
  for (std::string_view body : script.bodies) {
    nudge::fakes::RecordingInjector injector;
    const std::string encoded = nudge::encodeResponse(nudge::handle(body, injector));
    nudge::fuzz::readResponse(encoded);
    expected.push_back(nudge::frames::header(static_cast<std::uint32_t>(encoded.size())));
    expected.push_back(encoded);
  }
  std::size_t lastByteRead = stream.size();
  if (writeFailsAt >= 0 && static_cast<std::size_t>(writeFailsAt) < expected.size()) {
    // The loop stops at the failed write: it reads nothing of the next frame.
    const std::size_t frame = static_cast<std::size_t>(writeFailsAt) / 2;
    lastByteRead = script.ends[2 * frame + 1];
    expected.resize(static_cast<std::size_t>(writeFailsAt));
    script.stop = "write failed\n";
  } else if (script.stop.starts_with("invalid")) {
    lastByteRead = script.ends.back();
  }

  BoundedReader input(stream, script.ends, piece, failsAtEnd);
  nudge::fakes::RecordingWriter output, diagnostics;
  output.failAt = writeFailsAt;
  nudge::fakes::RecordingInjector injector;
  nudge::serve(input, output, diagnostics, injector);

  check(output.writes == expected, "the responses differ from one per whole frame, in order");
  check(diagnostics.writes.size() == (script.stop.empty() ? 0u : 1u), "not exactly one diagnostic line");
  check(diagnostics.all() == script.stop, "the wrong diagnostic line", diagnostics.all());
  check(input.consumed() == std::min(lastByteRead, stream.size()), "the loop stopped at the wrong place");
  return 0;
}
