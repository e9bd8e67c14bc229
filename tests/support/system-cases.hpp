#pragma once

// The one table of what the host makes of the system's answers on its
// standard streams and when it loads the procedure that injects movements.
// Every case is written in terms both platforms share; the system double of
// each platform turns its script into that platform's own answers. A case
// that cannot happen on a platform says so and why, and is reported there
// as skipped with that reason.

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "system-double.hpp"

namespace nudge::doubles {

enum class Operation {
  readInput,    // one read of at most readSize bytes from standard input
  writeOutput,  // one write of writePayload to standard output
  writeError,   // the same to standard error
  move,         // one accepted movement of (moveDx, moveDy) by a new system injector
};

inline constexpr std::size_t readSize = 8;
inline constexpr std::string_view writePayload = "0123456789";
inline constexpr int moveDx = -3, moveDy = -2;

// What one operation must give: the bytes read or written or the events
// inserted, and its error, where "{}" stands for the system's text of the
// last answer the operation got.
struct Outcome {
  std::size_t count = 0;
  std::string_view error = {};  // empty: none
};

struct Absence {
  Platform platform;
  std::string_view reason;
};

struct SystemCase {
  std::string_view name;
  Operation operation;
  std::vector<Step> script;       // every system call, in order, with its answer
  std::vector<Outcome> outcomes;  // one per run of the operation, in order
  std::vector<Absence> absent = {};
};

inline void PrintTo(const SystemCase& c, std::ostream* out) { *out << c.name; }

inline constexpr Absence noInterruptionOnWindows{
    Platform::win32, "ReadFile and WriteFile on a synchronous handle are not interrupted by signals"};
inline constexpr Absence noLibraryOnPosix{
    Platform::posix,
    "these cases load user32.dll; the Linux injectors are played by their own tests (uinput, choice of backend)"};

inline const std::vector<SystemCase>& systemCases() {
  using enum Call;
  using enum Answer;
  using enum Operation;
  static const std::vector<SystemCase> cases = {
      // Reading: a read hands out what has arrived; the stream ends at the end
      // of a file or of a closed pipe; other failures carry the system's text.
      {"ReadHandsOutWhatArrived", readInput, {{read, succeeds, 3}}, {{3}}},
      {"ReadOfNothingEndsTheStream", readInput, {{read, succeeds, 0}}, {{0}}},
      {"InterruptedReadIsRetried",
       readInput,
       {{read, interrupted}, {read, interrupted}, {read, succeeds, 3}},
       {{3}},
       {noInterruptionOnWindows}},
      {"EndOfFileEndsTheStream", readInput, {{read, endOfFile}}, {{0}}},
      {"ClosedPipeEndsTheStream", readInput, {{read, brokenPipe}}, {{0}}},
      {"ReadFailureCarriesTheSystemText", readInput, {{read, fails}}, {{0, "read standard input: {}"}}},

      // Writing: everything is written, short writes continue with the rest;
      // a write that accepts nothing fails instead of being asked again.
      {"WriteTakesAllAtOnce", writeOutput, {{write, succeeds, 10}}, {{10}}},
      {"ShortWritesContinueWithTheRest",
       writeOutput,
       {{write, succeeds, 4}, {write, succeeds, 1}, {write, succeeds, 5}},
       {{10}}},
      {"InterruptedWriteIsRetried",
       writeOutput,
       {{write, interrupted}, {write, succeeds, 4}, {write, interrupted}, {write, succeeds, 6}},
       {{10}},
       {noInterruptionOnWindows}},
      {"WriteOfNothingFails",
       writeOutput,
       {{write, succeeds, 0}},
       {{0, "write standard output: no bytes were written"}}},
      {"WriteOfNothingAfterShortWriteFails",
       writeOutput,
       {{write, succeeds, 4}, {write, succeeds, 0}},
       {{4, "write standard output: no bytes were written"}}},
      {"WriteToClosedReaderFails", writeOutput, {{write, brokenPipe}}, {{0, "write standard output: {}"}}},
      {"WriteFailureAfterShortWrite",
       writeOutput,
       {{write, succeeds, 4}, {write, fails}},
       {{4, "write standard output: {}"}}},
      {"StandardErrorTakesAllAtOnce", writeError, {{write, succeeds, 10}}, {{10}}},
      {"StandardErrorWriteOfNothingFails",
       writeError,
       {{write, succeeds, 0}},
       {{0, "write standard error: no bytes were written"}}},
      {"StandardErrorFailureNamesIt", writeError, {{write, brokenPipe}}, {{0, "write standard error: {}"}}},

      // Injecting: the first accepted movement loads user32.dll and finds
      // SendInput, later ones reuse both; a failed load or lookup is answered
      // and tried again by the next movement.
      {"FirstMoveLoadsTheLibraryLaterMovesReuseIt",
       move,
       {{loadLibrary, succeeds}, {findProcedure, succeeds}, {sendInput, succeeds}, {sendInput, succeeds}},
       {{1}, {1}},
       {noLibraryOnPosix}},
      {"FailedLoadIsTriedAgainByTheNextMove",
       move,
       {{loadLibrary, fails}, {loadLibrary, succeeds}, {findProcedure, succeeds}, {sendInput, succeeds}},
       {{0, "load user32.dll: {}"}, {1}},
       {noLibraryOnPosix}},
      {"FailedLookupIsTriedAgainWithoutLoadingAgain",
       move,
       {{loadLibrary, succeeds},
        {findProcedure, fails},
        {findProcedure, succeeds},
        {sendInput, succeeds},
        {sendInput, succeeds}},
       {{0, "find SendInput in user32.dll: {}"}, {1}, {1}},
       {noLibraryOnPosix}},
      {"RefusedMoveCarriesTheSystemText",
       move,
       {{loadLibrary, succeeds}, {findProcedure, succeeds}, {sendInput, fails}, {sendInput, succeeds}},
       {{0, "{}"}, {1}},
       {noLibraryOnPosix}},
  };
  return cases;
}

// The cases of some operations, for one test suite to run.
inline std::vector<SystemCase> systemCasesOf(std::initializer_list<Operation> operations) {
  std::vector<SystemCase> chosen;
  for (const SystemCase& c : systemCases())
    for (const Operation operation : operations)
      if (c.operation == operation) chosen.push_back(c);
  return chosen;
}

// Why a case cannot happen here, or empty when it can.
inline std::string_view absenceHere(const SystemCase& c) {
  for (const Absence& absence : c.absent)
    if (absence.platform == thisPlatform()) return absence.reason;
  return {};
}

// An expected error with the system's text of the step put in place of "{}".
inline std::string expectedError(std::string_view pattern, const Step& last) {
  std::string text(pattern);
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, SystemDouble::systemText(last));
  return text;
}

// Names a parameterised test after its case.
inline std::string caseName(const testing::TestParamInfo<SystemCase>& info) { return std::string(info.param.name); }

}  // namespace nudge::doubles
