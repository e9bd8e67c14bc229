#include "host-process.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "frames.hpp"

namespace nudge::pointer_tests {
namespace {

// How long the host gets to answer one request, and to end once its input is closed.
constexpr auto answerTime = std::chrono::seconds(10);
constexpr auto finishTime = std::chrono::seconds(10);

support::ChildOptions hostOptions(std::vector<support::EnvironmentChange> environment) {
  support::ChildOptions options;
  // The host sees the test's own display alone: a Wayland session around the
  // test would send it to the desktop's portal.
  options.environment = {{"WAYLAND_DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", std::nullopt}};
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  options.captureError = false;
  return options;
}

}  // namespace

std::filesystem::path hostBesideTest() { return support::besideThisProgram("nudge-host"); }

HostProcess::HostProcess(const std::filesystem::path& program, std::vector<support::EnvironmentChange> environment)
    : child_(program, hostOptions(std::move(environment))) {
  if (!child_.fault().empty()) {
    ADD_FAILURE() << "cannot start the host program: " << child_.fault();
    finished_ = true;
  }
}

HostProcess::~HostProcess() {
  // A host that does not end in time is killed by the child process.
  if (!finished_) finish();
}

std::string HostProcess::exchange(std::string_view body) {
  if (!child_.writeAll(frames::frame(body))) {
    ADD_FAILURE() << "writing to the host failed";
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + answerTime;
  char header[frames::headerBytes];
  std::string answer;
  support::ReadStatus status = child_.readExactly(support::Stream::output, header, deadline);
  if (status == support::ReadStatus::data) {
    answer.resize(frames::announcedLength({header, frames::headerBytes}));
    status = child_.readExactly(support::Stream::output, answer, deadline);
  }
  if (status == support::ReadStatus::timedOut) ADD_FAILURE() << "the host did not answer in time";
  if (status != support::ReadStatus::data) {
    if (status != support::ReadStatus::timedOut) ADD_FAILURE() << "reading from the host failed";
    return {};
  }
  return answer;
}

bool HostProcess::hasModule(std::string_view name) const {
  const std::expected<bool, std::string> loaded = child_.hasModule(name);
  if (!loaded) {
    ADD_FAILURE() << loaded.error();
    return false;
  }
  return *loaded;
}

int HostProcess::finish() {
  finished_ = true;
  child_.closeInput();
  const std::optional<support::Exit> exit = child_.wait(std::chrono::steady_clock::now() + finishTime);
  return exit && exit->status ? *exit->status : -1;
}

}  // namespace nudge::pointer_tests
