// The restore token's file in a real folder named by XDG_STATE_HOME, with
// the system-call table changed where a test must be another user or choose
// the random letters of the temporary name.

#include "pointer/portal-token-linux.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/system-calls-posix.hpp"
#include "system-calls-override.hpp"

namespace nudge {
namespace {

std::string stateHome;
char* environment(const char* name) { return std::string_view(name) == "XDG_STATE_HOME" ? stateHome.data() : nullptr; }
uid_t someoneElse() { return ::geteuid() + 1; }
ssize_t sameLetters(void* into, std::size_t size, unsigned) {
  std::memset(into, 0, size);
  return static_cast<ssize_t>(size);
}

class RestoreToken : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("nudge-token-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(root_);
    stateHome = root_.string();
    systemCalls().getenv = environment;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path folder() const { return root_ / "nudge"; }
  std::filesystem::path file() const { return folder() / "restore-token"; }
  static std::string content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static mode_t mode(const std::filesystem::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
  }

  doubles::SystemCallsOverride calls_;
  std::filesystem::path root_;
};

TEST_F(RestoreToken, IsKeptForTheUserAloneAndReadBack) {
  EXPECT_EQ(restoreTokenPath(), file().string());
  EXPECT_EQ(readRestoreToken(), "");
  EXPECT_FALSE(saveRestoreToken("first-token"));
  EXPECT_FALSE(saveRestoreToken("second-token"));
  EXPECT_EQ(readRestoreToken(), "second-token");
  EXPECT_EQ(mode(folder()), 0700u);
  EXPECT_EQ(mode(file()), 0600u);
  // No temporary file stays.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), std::filesystem::directory_iterator()), 1);
}

// A nudge folder in a shared XDG_STATE_HOME that is not the user's own: a
// token there may have been planted, and one left there could be read or
// swapped. Neither is done; the token already there stays as it is.
TEST_F(RestoreToken, IsNeitherReadNorWrittenInAFolderThatIsNotTheUsersOwn) {
  std::filesystem::create_directory(folder());
  std::ofstream(file(), std::ios::binary) << "planted-token";
  const struct {
    const char* why;
    mode_t mode;
    bool otherOwner;
  } cases[] = {
      {"another user owns it", 0700, true},
      {"its group may write it", 0770, false},
      {"everyone may write it", 01777, false},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.why);
    ASSERT_EQ(::chmod(folder().c_str(), example.mode), 0);
    doubles::SystemCallsOverride user;
    if (example.otherOwner) systemCalls().geteuid = someoneElse;
    EXPECT_EQ(readRestoreToken(), "");
    EXPECT_TRUE(saveRestoreToken("new-token"));
    EXPECT_EQ(content(file()), "planted-token");
  }
  ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
  EXPECT_EQ(readRestoreToken(), "planted-token");
}

TEST_F(RestoreToken, IsNotKeptInAFolderThatIsALink) {
  std::filesystem::create_directory(root_ / "elsewhere");
  ASSERT_EQ(::chmod((root_ / "elsewhere").c_str(), 0700), 0);
  std::filesystem::create_directory_symlink(root_ / "elsewhere", folder());
  EXPECT_TRUE(saveRestoreToken("new-token"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "elsewhere" / "restore-token"));
}

// Someone who could write the folder once plants a link at the temporary
// name the next write draws: the token goes through no link. (Here every
// draw names the link, so nothing is written; base/file-posix_test.cpp
// shows the write taking the next name.)
TEST_F(RestoreToken, GoesThroughNoLinkPlantedAtItsTemporaryName) {
  std::filesystem::create_directory(folder());
  ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
  const std::filesystem::path victim = root_ / "victim";
  std::ofstream(victim, std::ios::binary) << "the victim's own text";
  std::filesystem::create_symlink(victim, folder() / "restore-token.aaaaaaaaaaaa");
  systemCalls().getrandom = sameLetters;
  EXPECT_TRUE(saveRestoreToken("new-token"));
  EXPECT_EQ(content(victim), "the victim's own text");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// A token is bounded when it is written as when it is read: one that could
// not be read back is not written.
TEST_F(RestoreToken, IsBoundedInSizeOnWriteAsOnRead) {
  EXPECT_FALSE(saveRestoreToken(std::string(maximumRestoreTokenBytes, 't')));
  EXPECT_EQ(readRestoreToken(), std::string(maximumRestoreTokenBytes, 't'));
  for (const std::string& refused : {std::string(maximumRestoreTokenBytes + 1, 't'), std::string(16 << 20, 't'),
                                     std::string("two words"), std::string()}) {
    SCOPED_TRACE(refused.size());
    EXPECT_TRUE(saveRestoreToken(refused));
    EXPECT_EQ(content(file()), std::string(maximumRestoreTokenBytes, 't'));
  }
}

}  // namespace
}  // namespace nudge
