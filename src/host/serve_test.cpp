#include "host/serve.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace nudge {
namespace {

using fakes::frame;
using fakes::RecordingInjector;
using fakes::RecordingWriter;
using fakes::ScriptedReader;

std::string header(std::uint32_t length) {
  return {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8 & 0xFF),
          static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 24 & 0xFF)};
}

// The loop and its stopping rules, through in-memory streams.
struct Session {
  std::string output, diagnostics;
  std::vector<std::pair<std::int32_t, std::int32_t>> injected;
};

Session serveAll(ScriptedReader reader, int failOutputAt = -1) {
  RecordingWriter output, diagnostics;
  output.failAt = failOutputAt;
  RecordingInjector injector;
  serve(reader, output, diagnostics, injector);
  return {output.all(), diagnostics.all(), injector.calls};
}

TEST(Serve, AnswersEveryFrameInOrderAndStopsQuietlyAtTheEnd) {
  const auto session = serveAll(ScriptedReader(frame(R"({"id":"1","type":"ping"})") + frame(R"({"id":"2"})")));
  EXPECT_EQ(session.output, frame(R"({"id":"1","ok":true,"protocol":2})") +
                                frame(R"({"id":"2","ok":false,"error":"unsupported message type"})"));
  EXPECT_EQ(session.diagnostics, "");
}

TEST(Serve, StoppingRules) {
  const std::string ping = frame(R"({"type":"ping"})");
  const std::string pong = frame(R"({"ok":true,"protocol":2})");
  const Error broken = Error::system(5).in(ErrorContext::readStandardInput);
  struct Case {
    const char* name;
    ScriptedReader reader;
    std::string output, diagnostics;
  };
  Case cases[] = {
      {"empty input", ScriptedReader(""), "", ""},
      {"cut in header", ScriptedReader(ping + "\x0f\x00"), pong, ""},
      {"cut in body", ScriptedReader(ping + header(10) + "12345"), pong, ""},
      {"zero length", ScriptedReader(ping + header(0) + ping), pong, "invalid message length: 0\n"},
      {"too long", ScriptedReader(header(65537) + ping), "", "invalid message length: 65537\n"},
      {"read failure", ScriptedReader(std::vector<ScriptedReader::Step>{ping, broken}), pong,
       std::string(describe(broken).view()) + "\n"},
      {"end in a context",
       ScriptedReader(std::vector<ScriptedReader::Step>{
           ping, Error(ErrorCode::unexpectedEnd).in(ErrorContext::readStandardInput)}),
       pong, ""},
  };
  for (auto& c : cases) {
    const auto session = serveAll(std::move(c.reader));
    EXPECT_EQ(session.output, c.output) << c.name;
    EXPECT_EQ(session.diagnostics, c.diagnostics) << c.name;
  }
}

TEST(Serve, StopsWithOneLineWhenTheOutputFails) {
  const std::string ping = frame(R"({"type":"ping"})");
  const auto session = serveAll(ScriptedReader(ping + ping + ping), 2);
  EXPECT_EQ(session.output, frame(R"({"ok":true,"protocol":2})"));
  EXPECT_EQ(session.diagnostics, std::string(describe(RecordingWriter().failure).view()) + "\n");
}

}  // namespace
}  // namespace nudge
