// nudge-soak HOST [REQUESTS]: sends one host process REQUESTS mixed requests
// (default 1,000,000: pings, accepted, zero and refused moves, invalid JSON,
// unsupported types, ids of 4 KiB and of almost a whole frame), pipelined by
// a writer thread while this thread reads the answers. Every request must be
// answered, in order, with the body its kind calls for, and the host's peak
// resident memory (VmHWM) at the end must be no higher than after the first
// 1,000 requests. Prints the figures; exits 1 on any failure. Linux only.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "child-process.hpp"
#include "frames.hpp"

using nudge::support::ChildProcess;
using nudge::support::ReadStatus;
using nudge::support::Stream;

namespace {

constexpr std::uint64_t defaultRequests = 1'000'000;
// The peak is taken here, once every kind of request has been seen.
constexpr std::uint64_t warmUpRequests = 1'000;
// A body of almost 64 KiB twice in every thousand: the C library serves the
// first such answer from fresh pages and raises its threshold for that, the
// later ones from the heap, so the peak settles inside the first thousand.
constexpr std::uint64_t hugeIdEvery = 500;
constexpr std::uint64_t longIdEvery = 100;  // an id of 4 KiB
constexpr std::size_t hugeIdBytes = 65'000;
constexpr std::size_t longIdBytes = 4'096;
constexpr std::size_t writeChunkBytes = 64 * 1024;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "soak: %s\n", what.c_str());
  std::exit(1);
}

// One request and what its answer must be: the whole body, or, where the
// platform decides the outcome (an injection), its fixed start and end.
struct Exchange {
  std::string body;
  std::string answer;     // exact, when answerEnd is empty
  std::string answerEnd;  // otherwise answer is the start and this the end
};

std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string text;
  while (text.size() + unit.size() <= bytes) text.append(unit);
  return text;
}

Exchange exchange(std::uint64_t n) {
  const std::string id = std::to_string(n);
  const std::string start = "{\"id\":\"" + id + "\",";
  if (n % hugeIdEvery == hugeIdEvery / 2) {
    // Markup expands sixfold under escaping: an answer of about 390 KB.
    const std::string text = repeated("<&>", hugeIdBytes);
    const std::string escaped = repeated("\\u003c\\u0026\\u003e", text.size() * 6);
    return {"{\"type\":\"ping\",\"id\":\"" + text + "\"}", "{\"id\":\"" + escaped + "\",\"ok\":true,\"protocol\":2}",
            ""};
  }
  if (n % longIdEvery == longIdEvery / 2) {
    const std::string text = repeated("x\xC3\xA9", longIdBytes);
    return {"{\"id\":\"" + text + "\",\"type\":\"ping\"}", "{\"id\":\"" + text + "\",\"ok\":true,\"protocol\":2}", ""};
  }
  switch (n % 8) {
    case 0:
      return {start + "\"type\":\"ping\"}", start + "\"ok\":true,\"protocol\":2}", ""};
    case 1:
      return {start + "\"type\":\"move\",\"dx\":-3,\"dy\":-2}", start + "\"ok\":", ",\"dx\":-3,\"dy\":-2}"};
    case 2:
      return {start + "\"type\":\"move\",\"dx\":0,\"dy\":0}", start + "\"ok\":true}", ""};
    case 3:
      return {start + "\"type\":\"move\",\"dx\":25,\"dy\":-1}",
              start + "\"ok\":false,\"error\":\"horizontal movement exceeds 24 counts\",\"dx\":25,\"dy\":-1}", ""};
    case 4:
      return {start + "\"type\":\"move\",\"dx\":1,\"dy\":3}",
              start + "\"ok\":false,\"error\":\"downward vertical movement is blocked\",\"dx\":1,\"dy\":3}", ""};
    case 5:
      return {start + "\"type\":", "{\"ok\":false,\"error\":\"invalid JSON: ", "\"}"};
    case 6:
      return {start + "\"type\":\"jump\"}", start + "\"ok\":false,\"error\":\"unsupported message type\"}", ""};
    default:
      return {"null", "{\"ok\":false,\"error\":\"unsupported message type\"}", ""};
  }
}

// The peak resident set of a process in KiB, from /proc.
long peakResidentKiB(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  fail("no VmHWM for the host");
}

// Reads whole frames from the host's standard output.
class FrameReader {
 public:
  explicit FrameReader(ChildProcess& host) : host_(host) {}
  // The next frame's body; empty at the end of the stream.
  std::string_view next() {
    if (!fill(nudge::frames::headerBytes)) return {};
    const std::size_t size = nudge::frames::announcedLength(std::string_view(buffer_).substr(at_));
    if (!fill(nudge::frames::headerBytes + size)) fail("the answers end inside a frame");
    const std::string_view body(buffer_.data() + at_ + nudge::frames::headerBytes, size);
    at_ += nudge::frames::headerBytes + size;
    return body;
  }

 private:
  bool fill(std::size_t bytes) {
    if (buffer_.size() - at_ >= bytes) return true;
    buffer_.erase(0, at_);
    at_ = 0;
    char chunk[64 * 1024];
    while (buffer_.size() < bytes) {
      const nudge::support::Read got = host_.readSome(Stream::output, chunk);
      if (got.status == ReadStatus::failed) fail(std::string("reading answers: ") + std::strerror(errno));
      if (got.status == ReadStatus::ended) {
        if (!buffer_.empty()) fail("the answers end inside a frame");
        return false;
      }
      buffer_.append(chunk, got.bytes);
    }
    return true;
  }

  ChildProcess& host_;
  std::string buffer_;
  std::size_t at_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: nudge-soak HOST [REQUESTS]");
  const std::uint64_t total = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : defaultRequests;
  if (total < warmUpRequests) fail("at least 1000 requests");
  ChildProcess host(argv[1], {});
  if (!host.fault().empty()) fail(host.fault());

  std::atomic<bool> warmedUp = false;
  const auto started = std::chrono::steady_clock::now();
  std::thread writer([&] {
    std::string pending;
    for (std::uint64_t n = 0; n < total; ++n) {
      const std::string body = exchange(n).body;
      pending.append(nudge::frames::frame(body));
      if (pending.size() >= writeChunkBytes || n + 1 == warmUpRequests || n + 1 == total) {
        if (!host.writeAll(pending)) fail(std::string("writing requests: ") + std::strerror(errno));
        pending.clear();
      }
      // The first thousand are answered before more are sent, so the peak
      // taken then belongs to them alone.
      if (n + 1 == warmUpRequests)
        while (!warmedUp.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  FrameReader answers(host);
  long peakAfterWarmUp = 0;
  std::uint64_t answered = 0;
  std::uint64_t bytesAnswered = 0;
  for (; answered < total; ++answered) {
    const std::string_view body = answers.next();
    if (body.empty()) break;
    bytesAnswered += body.size();
    const Exchange expected = exchange(answered);
    const bool matches = expected.answerEnd.empty()
                             ? body == expected.answer
                             : body.starts_with(expected.answer) && body.ends_with(expected.answerEnd);
    if (!matches) fail("answer " + std::to_string(answered) + " is wrong: " + std::string(body.substr(0, 200)));
    if (answered + 1 == warmUpRequests) {
      peakAfterWarmUp = peakResidentKiB(host.id());
      warmedUp = true;
    }
  }
  writer.join();
  const long peakAtEnd = answered == total ? peakResidentKiB(host.id()) : 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  host.closeInput();  // the host now sees the end of its input and exits
  auto rest = [&host](Stream from) {
    std::string text;
    char chunk[4096];
    for (nudge::support::Read got; (got = host.readSome(from, chunk)).status == ReadStatus::data;)
      text.append(chunk, got.bytes);
    return text;
  };
  const std::string extra = rest(Stream::output);
  const std::string stderrText = rest(Stream::error);
  const std::optional<nudge::support::Exit> exit = host.wait(nudge::support::Deadline::max());

  std::printf("requests sent:     %llu\n", static_cast<unsigned long long>(total));
  std::printf("answers received:  %llu (%.1f MB of bodies)\n", static_cast<unsigned long long>(answered),
              static_cast<double>(bytesAnswered) / 1e6);
  std::printf("time:              %.1f s (%.0f requests/s)\n", seconds, static_cast<double>(answered) / seconds);
  std::printf("peak RSS (VmHWM):  %ld KiB after %llu requests, %ld KiB at the end\n", peakAfterWarmUp,
              static_cast<unsigned long long>(warmUpRequests), peakAtEnd);

  if (answered != total) fail("not every request was answered");
  if (!extra.empty()) fail("bytes after the last answer");
  if (!stderrText.empty()) fail("the host wrote to standard error: " + stderrText);
  if (!exit || exit->status != 0) fail("the host did not exit with status 0");
  if (peakAtEnd > peakAfterWarmUp) fail("the host's peak memory grew");
  std::printf("soak passed: every request answered, exit status 0, peak memory flat\n");
  return 0;
}
