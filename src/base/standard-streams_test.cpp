// The standard streams against the system double, case by case from the
// shared table (tests/support/system-cases.hpp): what each stream makes of
// interrupted, short, empty and failed reads and writes on this platform.

#include <gtest/gtest.h>

#include <string>

#include "base/standard-streams.hpp"
#include "system-cases.hpp"
#include "system-double.hpp"

namespace nudge::doubles {
namespace {

class StandardStreamsCase : public testing::TestWithParam<SystemCase> {};

TEST_P(StandardStreamsCase, GivesTheOutcomeOfTheSystemsAnswers) {
  const SystemCase& c = GetParam();
  if (const std::string_view reason = absenceHere(c); !reason.empty()) GTEST_SKIP() << reason;
  ASSERT_EQ(c.outcomes.size(), 1u);
  const Outcome& expected = c.outcomes.front();
  const StandardStreams streams = standardStreams();

  SystemDouble system(c.script);
  std::size_t count = 0;
  std::string error;
  int stream = 0;
  if (c.operation == Operation::readInput) {
    char into[readSize];
    const auto read = streams.input.read(into);
    if (read) count = *read;
    if (!read) error = describe(read.error()).view();
    EXPECT_EQ(std::string(into, count), std::string("abcdefgh").substr(0, count));
  } else {
    stream = c.operation == Operation::writeOutput ? 1 : 2;
    Writer& writer = stream == 1 ? streams.output : streams.error;
    error = describe(writer.write(writePayload)).view();
  }

  // Every call went to the stream's own descriptor or handle; every read
  // asked for all the space there was, every write offered all that was left.
  std::size_t written = 0;
  for (const Record& record : system.records) {
    EXPECT_EQ(record.stream, stream);
    if (record.call == Call::read) {
      EXPECT_EQ(record.asked, readSize);
    } else {
      EXPECT_EQ(record.bytes, writePayload.substr(written));
      written += record.moved;
    }
  }
  if (c.operation != Operation::readInput) count = written;

  EXPECT_TRUE(system.finished()) << "the stream stopped before the script's end";
  EXPECT_EQ(count, expected.count);
  ASSERT_FALSE(system.answered.empty());
  EXPECT_EQ(error, expectedError(expected.error, system.answered.back()));
}

INSTANTIATE_TEST_SUITE_P(
    SystemCases, StandardStreamsCase,
    testing::ValuesIn(systemCasesOf({Operation::readInput, Operation::writeOutput, Operation::writeError})), caseName);

}  // namespace
}  // namespace nudge::doubles
