// The host as a client sees it: the real process with pipes on its standard
// streams, checked by the exact bytes it writes to standard output and
// standard error and by its exit status. The exchanges it checks are the
// files of tests/exchanges/.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges.hpp"
#include "frames.hpp"
#include "spawn.hpp"

namespace nudge::protocol {
namespace {

// Set by the build: 1 when the host under test is the Windows program, whose
// accepted moves go to SendInput; 0 for the Linux host, which runs here
// without a display (see spawn) and, on a machine without /dev/uinput,
// answers them with what is missing.
constexpr bool windowsHost = NUDGE_PROTOCOL_WINDOWS_HOST != 0;
constexpr auto injection = windowsHost ? exchanges::Injection::injected : exchanges::Injection::unavailable;

// Why the corpus's answers to accepted moves are not this host's here, or "".
std::string answersDiffer() {
  if (windowsHost) return "";
  const std::string corpus = std::string("pointer injection needs write access to /dev/uinput (") +
                             std::strerror(ENOENT) + ") or an X11 display (DISPLAY is not set)";
  if (acceptedMoveFault() == corpus) return "";
  return "this machine has /dev/uinput: the corpus holds the answers of one without it";
}

// The input of a stream whose host stops by itself with this much of it
// unread fits in the pipe's buffer, so the pipe can stay open.
constexpr std::size_t pipeBufferBytes = 4096;

Outcome run(const SpawnOptions& options) { return spawn(hostProgram(), options); }

Outcome run(std::string input) {
  SpawnOptions options;
  options.input = std::move(input);
  return run(options);
}

// The host stopped by itself, with this exit status.
void expectStatus(const Outcome& outcome, int status) {
  EXPECT_EQ(outcome.fault, "") << "could not run " << hostProgram();
  EXPECT_FALSE(outcome.timedOut) << "the host did not stop";
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exitStatus, std::optional<int>(status));
}

void expectStatusZero(const Outcome& outcome) { expectStatus(outcome, 0); }

// ... after writing exactly these bytes.
void expectExit(const Outcome& outcome, std::string_view output, std::string_view error) {
  expectStatusZero(outcome);
  EXPECT_EQ(outcome.output, output);
  EXPECT_EQ(outcome.error, error);
}

void expectStream(const Outcome& outcome, const exchanges::Stream& stream) {
  expectStatus(outcome, stream.status);
  EXPECT_EQ(outcome.output, stream.output);
  EXPECT_EQ(outcome.error, stream.error);
}

// Every request body of the corpus, all in one write to one host: each
// answer is checked against its file, in order, and the host goes on after
// every fault.
TEST(Protocol, AnswersEveryExchangeOfTheCorpus) {
  if (const std::string why = answersDiffer(); !why.empty()) GTEST_SKIP() << why;
  const auto all = exchanges::bodies(injection);
  std::string input;
  for (const auto& exchange : all) input += frames::frame(exchange.request);
  const Outcome outcome = run(input);
  expectStatusZero(outcome);
  EXPECT_EQ(outcome.error, "");
  std::string rest;
  const auto answers = frames::split(outcome.output, &rest);
  EXPECT_EQ(answers.size(), all.size());
  EXPECT_EQ(rest, "");
  for (std::size_t i = 0; i < all.size() && i < answers.size(); ++i)
    EXPECT_EQ(answers[i], all[i].response) << all[i].files;
}

// Every stream of the corpus through its own host: exact standard output,
// standard error and exit status. A host that stops by itself with input
// left over is run again with the pipe kept open: a host that tried to read
// on would wait forever, and the bytes it left must be exactly those.
TEST(Protocol, RunsEveryStreamOfTheCorpus) {
  if (const std::string why = answersDiffer(); !why.empty()) GTEST_SKIP() << why;
  for (const auto& stream : exchanges::streams(injection)) {
    SCOPED_TRACE(stream.files);
    expectStream(run(stream.input), stream);
    if (stream.unread == 0 || stream.input.size() > pipeBufferBytes) continue;
    SpawnOptions options;
    options.input = stream.input;
    options.keepInputOpen = true;
    const Outcome outcome = run(options);
    expectStream(outcome, stream);
    EXPECT_EQ(outcome.unreadInput, std::optional<std::size_t>(stream.unread));
  }
}

// A client that sends each request only after the answer to the previous
// one: a host that held its answers back (until more input, or its end)
// would leave both sides waiting.
TEST(Protocol, EachAnswerArrivesBeforeTheNextRequest) {
  if (const std::string why = answersDiffer(); !why.empty()) GTEST_SKIP() << why;
  SpawnOptions options;
  std::string answers;
  for (const char* name : {"ping", "move-left-3-up-2-accepted", "ping-with-id"}) {
    const auto exchange = exchanges::body(name, injection);
    options.turns.push_back({answers.size(), frames::frame(exchange.request)});
    answers += frames::frame(exchange.response);
  }
  expectExit(run(options), answers, "");
}

TEST(Protocol, ArgumentsAreIgnored) {
  const auto stream = exchanges::stream("one-ping", injection);
  SpawnOptions options;
  options.arguments = {"--help", "-v", "two words", "--version", "/?"};
  options.input = stream.input;
  expectStream(run(options), stream);
}

TEST(Protocol, DribblingWriterGetsTheSameAnswers) {
  if (const std::string why = answersDiffer(); !why.empty()) GTEST_SKIP() << why;
  const auto stream = exchanges::stream("ping-move-ping-then-body-cut-off", injection);
  SpawnOptions options;
  options.dribble = true;
  options.input = stream.input;
  expectStream(run(options), stream);
}

TEST(Protocol, InputFromAFile) {
  // Unique, so that test runs of several builds at once keep apart.
  const auto path = std::filesystem::temp_directory_path() /
                    ("nudge-protocol-input-" + std::to_string(std::random_device{}()) + ".bin");
  {
    std::ofstream file(path, std::ios::binary);
    file << frames::frames({R"({"type":"ping"})", R"({"id":"2","type":"ping"})"});
  }
  SpawnOptions options;
  options.inputFrom = path;
  const Outcome outcome = run(options);
  std::filesystem::remove(path);
  expectExit(outcome, frames::frames({R"({"ok":true,"protocol":2})", R"({"id":"2","ok":true,"protocol":2})"}), "");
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
  options.input = frames::frames({R"({"type":"ping"})", R"({"type":"ping"})"});
  expectStreamFailure(run(options), "write standard output", "Broken pipe");
}

TEST(Protocol, ClosedOutputAndErrorStillEndWithStatusZero) {
  SpawnOptions options;
  options.closeOutput = true;
  options.closeError = true;
  options.input = frames::frames({R"({"type":"ping"})", R"({"type":"ping"})"});
  expectExit(run(options), "", "");
}

}  // namespace
}  // namespace nudge::protocol
