// The host as a client sees it: the real process with pipes on its standard
// streams, checked by the exact bytes it writes to standard output and
// standard error and by its exit status.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "spawn.hpp"

namespace nudge::protocol {
namespace {

// Set by the build: 1 when the host under test is the Windows program, 0 for
// the native host.
constexpr bool windowsHost = NUDGE_PROTOCOL_WINDOWS_HOST != 0;

constexpr std::size_t maximumBodyBytes = 65536;

std::string header(std::uint32_t length) {
  return {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8 & 0xFF),
          static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 24 & 0xFF)};
}

std::string frame(std::string_view body) { return header(static_cast<std::uint32_t>(body.size())) + std::string(body); }

std::string frames(const std::vector<std::string>& bodies) {
  std::string all;
  for (const auto& body : bodies) all += frame(body);
  return all;
}

const std::string ping = R"({"type":"ping"})";
const std::string pong = R"({"ok":true,"protocol":2})";

Outcome run(const SpawnOptions& options) { return spawn(hostProgram(), options); }

Outcome run(std::string input) {
  SpawnOptions options;
  options.input = std::move(input);
  return run(options);
}

// The host stopped by itself, with exit status 0.
void expectStatusZero(const Outcome& outcome) {
  EXPECT_EQ(outcome.fault, "") << "could not run " << hostProgram();
  EXPECT_FALSE(outcome.timedOut) << "the host did not stop";
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exitStatus, std::optional<int>(0));
}

// ... after writing exactly these bytes.
void expectExit(const Outcome& outcome, std::string_view output, std::string_view error) {
  expectStatusZero(outcome);
  EXPECT_EQ(outcome.output, output);
  EXPECT_EQ(outcome.error, error);
}

// The answer to an accepted move of (-3, -2) with id "7".
std::string acceptedMove() {
  const std::string fault = acceptedMoveFault();
  if (fault.empty()) return R"({"id":"7","ok":true,"sent":1,"dx":-3,"dy":-2})";
  return R"({"id":"7","ok":false,"error":")" + fault + R"(","dx":-3,"dy":-2})";
}

TEST(Protocol, PingIsAnsweredWithTheExactFrame) {
  const Outcome outcome = run(frame(ping));
  const std::string expected("\x18\x00\x00\x00{\"ok\":true,\"protocol\":2}", 28);
  expectExit(outcome, expected, "");
  EXPECT_EQ(outcome.output.size(), 28u);
}

struct Exchange {
  std::string request;
  std::string response;
};

std::vector<Exchange> exchanges() {
  return {
      {R"({"id":"1","type":"ping"})", R"({"id":"1","ok":true,"protocol":2})"},
      {R"({"ID":"b","Type":"ping","dx":5})", R"({"id":"b","ok":true,"protocol":2})"},
      {R"({"id":"<a&b>\n","type":"ping"})", R"({"id":"\u003ca\u0026b\u003e\n","ok":true,"protocol":2})"},
      {R"({"id":"a","type":"PING"})", R"({"id":"a","ok":false,"error":"unsupported message type"})"},
      {"null", R"({"ok":false,"error":"unsupported message type"})"},
      {R"({"id":"7","type":"move","dx":-3,"dy":-2})", acceptedMove()},
      {R"({"id":"m","type":"move","dx":0,"dy":0})", R"({"id":"m","ok":true})"},
      {R"({"id":"m","type":"move","dx":3,"dy":null})",
       R"({"id":"m","ok":false,"error":"move requires integer dx and dy"})"},
      {R"({"id":"m","type":"move","dx":100,"dy":1})",
       R"({"id":"m","ok":false,"error":"downward vertical movement is blocked","dx":100,"dy":1})"},
      {R"({"id":"m","type":"move","dx":100,"dy":-7})",
       R"({"id":"m","ok":false,"error":"upward vertical movement exceeds 6 counts","dx":100,"dy":-7})"},
      {R"({"id":"m","type":"move","dx":-25,"dy":-1})",
       R"({"id":"m","ok":false,"error":"horizontal movement exceeds 24 counts","dx":-25,"dy":-1})"},
  };
}

TEST(Protocol, EachRequestKindIsAnsweredEndToEnd) {
  for (const auto& [request, response] : exchanges()) {
    SCOPED_TRACE(request);
    expectExit(run(frame(request)), frame(response), "");
  }
}

// Bodies that are not acceptable JSON are answered, without an id, with
// "invalid JSON: " and a description whose wording is the reader's own.
TEST(Protocol, UnreadableBodiesAreAnsweredAndTheHostGoesOn) {
  for (const std::string body : {R"({"id":5,"type":"ping"})", R"({"id":"c")",
                                 R"({"id":"m","type":"move","dx":1.5,"dy":0})", "\xEF\xBB\xBF{}", " "}) {
    SCOPED_TRACE(body);
    const Outcome outcome = run(frame(body) + frame(ping));
    expectStatusZero(outcome);
    EXPECT_EQ(outcome.error, "");
    const std::string prefix = R"({"ok":false,"error":"invalid JSON: )";
    ASSERT_GE(outcome.output.size(), 4 + prefix.size() + frame(pong).size());
    const std::string first = outcome.output.substr(0, outcome.output.size() - frame(pong).size());
    EXPECT_EQ(first.substr(0, 4), header(static_cast<std::uint32_t>(first.size() - 4)));
    EXPECT_EQ(first.substr(4, prefix.size()), prefix);
    EXPECT_EQ(first.substr(first.size() - 2), "\"}");
    EXPECT_EQ(outcome.output.substr(first.size()), frame(pong));
  }
}

TEST(Protocol, FramesInOneWriteAreAnsweredInOrder) {
  std::vector<std::string> requests, responses;
  for (const auto& [request, response] : exchanges()) {
    requests.push_back(request);
    responses.push_back(response);
  }
  expectExit(run(frames(requests)), frames(responses), "");
}

// How the host stops: quietly at the end of its input, also inside a frame;
// with one line on standard error at an invalid length, without reading on.
TEST(Protocol, StopsAsTheFramingRulesSay) {
  const struct {
    const char* name;
    std::string input;
    std::string output;
    std::string error;
  } cases[] = {
      {"empty input", "", "", ""},
      {"two bytes only", std::string("\x18\x00", 2), "", ""},
      {"end inside a header after a frame", frame(ping) + std::string("\x0f\x00\x00", 3), frame(pong), ""},
      {"10 announced, 5 sent", header(10) + "{\"typ", "", ""},
      {"end inside a body after a frame", frame(ping) + header(15) + "{\"ty", frame(pong), ""},
      {"length 0", header(0), "", "invalid message length: 0\n"},
      {"length 65537", header(65537), "", "invalid message length: 65537\n"},
      {"length 4294967295", std::string(4, '\xFF'), "", "invalid message length: 4294967295\n"},
      {"no answers after a refused length", frame(ping) + header(0) + frame(ping) + frame(ping), frame(pong),
       "invalid message length: 0\n"},
      {"65537 with its body, then a ping", frame(ping) + header(65537) + std::string(65537, ' ') + frame(ping),
       frame(pong), "invalid message length: 65537\n"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    expectExit(run(each.input), each.output, each.error);
  }
}

TEST(Protocol, LargestBodyIsAcceptedAndFramingGoesOnAfterIt) {
  std::string body = R"({"id":"big","type":"ping"})";
  body.resize(maximumBodyBytes, ' ');
  expectExit(run(frame(body) + frame(ping)), frame(R"({"id":"big","ok":true,"protocol":2})") + frame(pong), "");
}

// With the input pipe left open, a host that tried to read past a refused
// header would wait forever; it must stop at once and leave the bytes.
TEST(Protocol, RefusedLengthEndsTheHostWithoutReadingOn) {
  for (const std::uint32_t length : {65537u, 0u}) {
    SCOPED_TRACE(length);
    SpawnOptions options;
    options.input = frame(ping) + header(length) + std::string(100, 'x');
    options.keepInputOpen = true;
    const Outcome outcome = run(options);
    expectExit(outcome, frame(pong), "invalid message length: " + std::to_string(length) + "\n");
    EXPECT_EQ(outcome.unreadInput, std::optional<std::size_t>(100));
  }
}

// A client that sends each request only after the answer to the previous
// one: a host that held its answers back (until more input, or its end)
// would leave both sides waiting.
TEST(Protocol, EachAnswerArrivesBeforeTheNextRequest) {
  const std::vector<Exchange> conversation = {
      {ping, pong},
      {R"({"id":"7","type":"move","dx":-3,"dy":-2})", acceptedMove()},
      {R"({"id":"3","type":"ping"})", R"({"id":"3","ok":true,"protocol":2})"},
  };
  SpawnOptions options;
  std::string answers;
  for (const auto& [request, response] : conversation) {
    options.turns.push_back({answers.size(), frame(request)});
    answers += frame(response);
  }
  expectExit(run(options), answers, "");
}

TEST(Protocol, ArgumentsAreIgnored) {
  SpawnOptions options;
  options.arguments = {"--help", "-v", "two words", "--version", "/?"};
  options.input = frame(ping);
  expectExit(run(options), frame(pong), "");
}

TEST(Protocol, DribblingWriterGetsTheSameAnswers) {
  SpawnOptions options;
  options.dribble = true;
  options.input = frames({R"({"id":"1","type":"ping"})", R"({"id":"7","type":"move","dx":-3,"dy":-2})", ping}) +
                  header(10) + "{\"ty";
  expectExit(run(options), frames({R"({"id":"1","ok":true,"protocol":2})", acceptedMove(), pong}), "");
}

TEST(Protocol, InputFromAFile) {
  // Unique, so that test runs of several builds at once keep apart.
  const auto path = std::filesystem::temp_directory_path() /
                    ("nudge-protocol-input-" + std::to_string(std::random_device{}()) + ".bin");
  {
    std::ofstream file(path, std::ios::binary);
    file << frames({ping, R"({"id":"2","type":"ping"})"});
  }
  SpawnOptions options;
  options.inputFrom = path;
  const Outcome outcome = run(options);
  std::filesystem::remove(path);
  expectExit(outcome, frames({pong, R"({"id":"2","ok":true,"protocol":2})"}), "");
}

// A stream failure ends the host with one line: the operation and the
// system's text. The POSIX text is fixed; the Windows wording depends on the
// system's version and language, so there only the line's form is checked.
void expectStreamFailure(const Outcome& outcome, const std::string& operation, const std::string& posixText) {
  expectStatusZero(outcome);
  EXPECT_EQ(outcome.output, "");
  if (!windowsHost) {
    EXPECT_EQ(outcome.error, operation + ": " + posixText + "\n");
    return;
  }
  const std::string prefix = operation + ": ";
  EXPECT_EQ(outcome.error.substr(0, prefix.size()), prefix) << outcome.error;
  EXPECT_GT(outcome.error.size(), prefix.size() + 1) << "no system text";
  EXPECT_EQ(outcome.error.find('\n'), outcome.error.size() - 1) << "not exactly one line: " << outcome.error;
  EXPECT_EQ(outcome.error.find('\r'), std::string::npos) << outcome.error;
}

// Standard input is a directory, which can be opened but not read.
TEST(Protocol, ReadFailureIsReportedOnce) {
  SpawnOptions options;
  options.inputFrom = std::filesystem::temp_directory_path();
  expectStreamFailure(run(options), "read standard input", "Is a directory");
}

// A reader that has gone makes the response's write fail: one line on
// standard error, and the host stops with status 0 (on POSIX it must not
// die of SIGPIPE).
TEST(Protocol, ClosedOutputIsReportedOnce) {
  SpawnOptions options;
  options.closeOutput = true;
  options.input = frame(ping) + frame(ping);
  expectStreamFailure(run(options), "write standard output", "Broken pipe");
}

TEST(Protocol, ClosedOutputAndErrorStillEndWithStatusZero) {
  SpawnOptions options;
  options.closeOutput = true;
  options.closeError = true;
  options.input = frame(ping) + frame(ping);
  expectExit(run(options), "", "");
}

}  // namespace
}  // namespace nudge::protocol
