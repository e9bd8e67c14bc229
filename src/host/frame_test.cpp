#include "host/frame.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "host/loop.hpp"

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

TEST(ReadMessage, ReadsOneFrameAndNothingOfTheNext) {
  ScriptedReader reader(frame("{}") + frame("null"));
  auto payload = readMessage(reader);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->view(), "{}");
  EXPECT_EQ(reader.consumed, 6u);
}

TEST(ReadMessage, JoinsShortReads) {
  std::vector<ScriptedReader::Step> steps;
  for (char c : frame(R"({"type":"ping"})")) steps.emplace_back(std::string(1, c));
  ScriptedReader reader(steps);
  auto payload = readMessage(reader);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->view(), R"({"type":"ping"})");
}

TEST(ReadMessage, TellsHowTheInputEnded) {
  struct Case {
    std::string input;
    ErrorKind kind;
  } cases[] = {
      {"", ErrorKind::endOfInput},
      {"\x05", ErrorKind::unexpectedEnd},
      {std::string("\x05\x00\x00", 3), ErrorKind::unexpectedEnd},
      {header(5), ErrorKind::endOfInput},  // the body never began
      {header(5) + "nul", ErrorKind::unexpectedEnd},
  };
  for (const auto& c : cases) {
    ScriptedReader reader(c.input);
    auto payload = readMessage(reader);
    ASSERT_FALSE(payload) << ::testing::PrintToString(c.input);
    EXPECT_EQ(payload.error().kind(), c.kind) << ::testing::PrintToString(c.input);
  }
}

TEST(ReadMessage, RefusesInvalidLengthsWithoutReadingTheBody) {
  for (std::uint32_t length : {0u, 65537u, 4294967295u}) {
    ScriptedReader reader(header(length) + "body");
    auto payload = readMessage(reader);
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().text(), "invalid message length: " + std::to_string(length));
    EXPECT_EQ(reader.consumed, 4u);
  }
  ScriptedReader largest(header(65536) + std::string(65536, ' '));
  auto payload = readMessage(largest);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size, 65536u);
}

TEST(ReadMessage, PassesReadFailuresOn) {
  ScriptedReader reader(std::vector<ScriptedReader::Step>{std::string("\x02\x00", 2), Error::failure("boom")});
  auto payload = readMessage(reader);
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().kind(), ErrorKind::failure);
  EXPECT_EQ(payload.error().text(), "boom");
}

TEST(WriteMessage, WritesHeaderThenBodyInTwoWrites) {
  response pong;
  pong.OK = true;
  pong.Protocol = 2;
  RecordingWriter writer;
  ResponseRoom room;
  ASSERT_FALSE(writeMessage(writer, pong, room));
  ASSERT_EQ(writer.writes.size(), 2u);
  EXPECT_EQ(writer.writes[0], header(24));
  EXPECT_EQ(writer.writes[1], R"({"ok":true,"protocol":2})");
}

TEST(WriteMessage, LongBodiesAreWrittenWhole) {
  response echo;
  echo.ID = std::string(40000, '<');  // each becomes \u003c
  echo.Error = Error::failure("unsupported message type");
  RecordingWriter writer;
  ResponseRoom room;
  ASSERT_FALSE(writeMessage(writer, echo, room));
  ASSERT_EQ(writer.writes.size(), 2u);
  EXPECT_EQ(writer.writes[0], header(static_cast<std::uint32_t>(writer.writes[1].size())));
  EXPECT_GT(writer.writes[1].size(), 240000u);
}

TEST(WriteMessage, AFailedHeaderWriteStopsTheFrame) {
  RecordingWriter writer;
  writer.failAt = 0;
  ResponseRoom room;
  EXPECT_TRUE(writeMessage(writer, response{}, room));
  EXPECT_TRUE(writer.writes.empty());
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
      {"read failure",
       ScriptedReader(std::vector<ScriptedReader::Step>{ping, Error::failure("read standard input: broken")}), pong,
       "read standard input: broken\n"},
      {"wrapped end", ScriptedReader(std::vector<ScriptedReader::Step>{ping, Error::unexpectedEnd().wrapped("x")}),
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
  EXPECT_EQ(session.diagnostics, "write failed\n");
}

}  // namespace
}  // namespace nudge
