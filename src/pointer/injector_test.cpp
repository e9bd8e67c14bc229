// The platform's injector against the system double, case by case from the
// shared table (tests/support/system-cases.hpp): the library is loaded by
// the first accepted movement and kept, a failed load or lookup is answered
// with the system's text and tried again by the next movement.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pointer/injector.hpp"
#include "system-cases.hpp"
#include "system-double.hpp"

namespace nudge::doubles {
namespace {

class SystemInjectorCase : public testing::TestWithParam<SystemCase> {};

TEST_P(SystemInjectorCase, GivesTheOutcomeOfTheSystemsAnswers) {
  const SystemCase& c = GetParam();
  if (const std::string_view reason = absenceHere(c); !reason.empty()) GTEST_SKIP() << reason;

  SystemDouble system(c.script);
  const std::unique_ptr<Injector> injector = newSystemInjector();
  EXPECT_TRUE(system.records.empty()) << "a new injector loads nothing before its first movement";
  for (const Outcome& expected : c.outcomes) {
    SCOPED_TRACE(&expected - c.outcomes.data());
    const Injection injection = injector->inject(moveDx, moveDy);
    EXPECT_EQ(injection.count, expected.count);
    ASSERT_FALSE(system.answered.empty());
    EXPECT_EQ(std::string(describe(injection.error).view()), expectedError(expected.error, system.answered.back()));
  }
  EXPECT_TRUE(system.finished()) << "the injector stopped before the script's end";

  for (const Record& record : system.records) {
    switch (record.call) {
      case Call::loadLibrary:
        EXPECT_EQ(record.name, "user32.dll");
        break;
      case Call::findProcedure:
        EXPECT_EQ(record.name, "SendInput");
        break;
      case Call::sendInput:
        EXPECT_EQ(std::pair(record.dx, record.dy), std::pair(moveDx, moveDy));
        break;
      default:
        ADD_FAILURE() << "the injector read or wrote a stream";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SystemCases, SystemInjectorCase, testing::ValuesIn(systemCasesOf({Operation::move})),
                         caseName);

}  // namespace
}  // namespace nudge::doubles
