#include "framing/frame.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "frames.hpp"

namespace nudge {
namespace {

using fakes::RecordingWriter;
using fakes::ScriptedReader;
using frames::frame;
using frames::header;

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
    FaultCode code;
  } cases[] = {
      {"", BaseFault::endOfInput},
      {"\x05", BaseFault::unexpectedEnd},
      {std::string("\x05\x00\x00", 3), BaseFault::unexpectedEnd},
      {header(5), BaseFault::endOfInput},  // the body never began
      {header(5) + "nul", BaseFault::unexpectedEnd},
  };
  for (const auto& c : cases) {
    ScriptedReader reader(c.input);
    auto payload = readMessage(reader);
    ASSERT_FALSE(payload) << ::testing::PrintToString(c.input);
    EXPECT_EQ(payload.error().code(), c.code) << ::testing::PrintToString(c.input);
  }
}

TEST(ReadMessage, RefusesInvalidLengthsWithoutReadingTheBody) {
  for (std::uint32_t length : {0u, 65537u, 4294967295u}) {
    ScriptedReader reader(header(length) + "body");
    auto payload = readMessage(reader);
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().code(), FrameFault::invalidMessageLength);
    EXPECT_EQ(payload.error().number(), length);
    EXPECT_EQ(reader.consumed, 4u);
  }
  ScriptedReader largest(header(65536) + std::string(65536, ' '));
  auto payload = readMessage(largest);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size, 65536u);
}

TEST(ReadMessage, PassesReadFailuresOn) {
  const Error broken = Error::system(5).in(ErrorContext::readStandardInput);
  ScriptedReader reader(std::vector<ScriptedReader::Step>{std::string("\x02\x00", 2), broken});
  auto payload = readMessage(reader);
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().code(), BaseFault::system);
  EXPECT_EQ(payload.error().number(), 5u);
  EXPECT_EQ(payload.error().context(), ErrorContext::readStandardInput);
}

TEST(WriteMessage, WritesHeaderThenBodyInTwoWrites) {
  RecordingWriter writer;
  ASSERT_FALSE(writeMessage(writer, std::string_view(R"({"ok":true,"protocol":2})")));
  ASSERT_EQ(writer.writes.size(), 2u);
  EXPECT_EQ(writer.writes[0], header(24));
  EXPECT_EQ(writer.writes[1], R"({"ok":true,"protocol":2})");
}

TEST(WriteMessage, LongBodiesAreWrittenWhole) {
  const std::string body(240000, 'x');
  RecordingWriter writer;
  ASSERT_FALSE(writeMessage(writer, body));
  ASSERT_EQ(writer.writes.size(), 2u);
  EXPECT_EQ(writer.writes[0], header(240000));
  EXPECT_EQ(writer.writes[1], body);
}

TEST(WriteMessage, AFailedHeaderWriteStopsTheFrame) {
  RecordingWriter writer;
  writer.failAt = 0;
  EXPECT_TRUE(writeMessage(writer, std::string_view("{}")));
  EXPECT_TRUE(writer.writes.empty());
}

TEST(FrameBytes, AreTheHeaderThenTheBody) {
  EXPECT_EQ(frameBytes(R"({"type":"ping"})"), header(15) + R"({"type":"ping"})");
  EXPECT_EQ(frameBytes(std::string(300, 'x')), header(300) + std::string(300, 'x'));
}

TEST(FrameBody, FoundOnceTheWholeFrameHasCome) {
  const std::string whole = frame("{\"ok\":true}") + "next";
  for (std::size_t size = 0; size < frameHeaderBytes + 11; ++size)
    EXPECT_EQ(frameBody(std::string_view(whole).substr(0, size)), std::nullopt) << size;
  EXPECT_EQ(frameBody(whole), "{\"ok\":true}");
  EXPECT_EQ(frameBody(frame("")), "");
}

}  // namespace
}  // namespace nudge
