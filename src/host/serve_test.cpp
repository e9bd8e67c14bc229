#include "host/serve.hpp"

#include <gtest/gtest.h>

#include "exchanges.hpp"
#include "fakes.hpp"
#include "frames.hpp"

namespace nudge {
namespace {

using fakes::RecordingInjector;
using fakes::RecordingWriter;
using fakes::ScriptedReader;
using frames::frame;

// The loop and its stopping rules, through in-memory streams.
struct Session {
  std::string output, diagnostics;
  std::size_t consumed = 0;
};

Session serveAll(ScriptedReader reader, int failOutputAt = -1) {
  RecordingWriter output, diagnostics;
  output.failAt = failOutputAt;
  RecordingInjector injector;
  serve(reader, output, diagnostics, injector);
  return {output.all(), diagnostics.all(), reader.consumed};
}

// Every stream of the corpus, handed out whole, a byte at a time and in
// pieces of 3 bytes: the same answers and stop, and the loop reads no
// further than the host does.
TEST(Serve, RunsEveryStreamOfTheCorpus) {
  for (const auto& stream : exchanges::streams(exchanges::Injection::injected)) {
    for (const std::size_t piece : {0, 1, 3}) {
      SCOPED_TRACE(stream.files + (piece ? ", in pieces of " + std::to_string(piece) : ", whole"));
      ScriptedReader reader(stream.input);
      reader.piece = piece;
      const auto session = serveAll(std::move(reader));
      EXPECT_EQ(session.output, stream.output);
      EXPECT_EQ(session.diagnostics, stream.error);
      EXPECT_EQ(session.consumed, stream.input.size() - stream.unread);
    }
  }
}

// Stream failures, which no input bytes can bring about.
TEST(Serve, StopsAtAFailingStream) {
  const std::string ping = frame(R"({"type":"ping"})");
  const std::string pong = frame(R"({"ok":true,"protocol":2})");
  const Error broken = Error::system(5).in(ErrorContext::readStandardInput);
  struct Case {
    const char* name;
    ScriptedReader reader;
    int failOutputAt;
    std::string output, diagnostics;
  };
  Case cases[] = {
      {"read failure", ScriptedReader(std::vector<ScriptedReader::Step>{ping, broken}), -1, pong,
       std::string(describe(broken).view()) + "\n"},
      {"end in a context",
       ScriptedReader(std::vector<ScriptedReader::Step>{
           ping, Error(BaseFault::unexpectedEnd).in(ErrorContext::readStandardInput)}),
       -1, pong, ""},
      {"write failure", ScriptedReader(ping + ping + ping), 2, pong,
       std::string(describe(RecordingWriter().failure).view()) + "\n"},
  };
  for (auto& c : cases) {
    const auto session = serveAll(std::move(c.reader), c.failOutputAt);
    EXPECT_EQ(session.output, c.output) << c.name;
    EXPECT_EQ(session.diagnostics, c.diagnostics) << c.name;
  }
}

}  // namespace
}  // namespace nudge
