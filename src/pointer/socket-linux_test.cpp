// Connecting within a deadline, against real sockets: one that takes the
// connection, one that is not there, and one whose backlog is full, which
// holds a plain connect(2) for as long as nobody accepts.

#include "pointer/socket-linux.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "silent-peer-linux.hpp"

namespace nudge {
namespace {

using fakes::silentBoundMilliseconds;
using fakes::silentSlackMilliseconds;

std::string uniqueName(const char* what) { return std::string("/nudge-test-") + what + "-" + std::to_string(getpid()); }

int connectTo(const std::string& name, std::int64_t bound, int& fd) {
  const UnixAddress address = unixAddress(name, true);
  return connectWithin(reinterpret_cast<const sockaddr*>(&address.address), address.size, Deadline::in(bound), fd);
}

TEST(ConnectWithin, ASocketThatTakesTheConnectionOrIsNotThereAnswersAtOnce) {
  const std::string name = uniqueName("open");
  fakes::SilentListener peer(name, true);
  int fd = -1;
  fakes::Stopwatch watch;
  EXPECT_EQ(connectTo(name, silentBoundMilliseconds, fd), 0);
  EXPECT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(connectTo(uniqueName("absent"), silentBoundMilliseconds, fd), ECONNREFUSED);
  EXPECT_EQ(fd, -1);
  EXPECT_LT(watch.milliseconds(), silentBoundMilliseconds);
}

TEST(ConnectWithin, AFullBacklogIsWaitedForUntilTheDeadlineAndNoLonger) {
  const std::string name = uniqueName("full");
  fakes::SilentListener peer(name, true, true);
  int fd = -1;
  fakes::Stopwatch watch;
  EXPECT_EQ(connectTo(name, silentBoundMilliseconds, fd), ETIMEDOUT);
  EXPECT_EQ(fd, -1);
  EXPECT_GE(watch.milliseconds(), silentBoundMilliseconds - 1);
  EXPECT_LT(watch.milliseconds(), silentBoundMilliseconds + silentSlackMilliseconds);
}

TEST(UnixAddress, ANameLongerThanASocketAddressHoldsIsRefused) {
  EXPECT_EQ(unixAddress(std::string(sizeof(sockaddr_un{}.sun_path) - 1, 'x')).error, 0);
  EXPECT_EQ(unixAddress(std::string(sizeof(sockaddr_un{}.sun_path), 'x')).error, ENAMETOOLONG);
  EXPECT_EQ(unixAddress(std::string(sizeof(sockaddr_un{}.sun_path), 'x'), true).error, ENAMETOOLONG);
}

}  // namespace
}  // namespace nudge
