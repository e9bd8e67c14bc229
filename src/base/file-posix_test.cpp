// Owner-only files on a real file system, with the system-call table
// changed where a test must choose the random letters, count the bytes read
// or be another user.

#include "base/file-posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/system-calls-posix.hpp"
#include "system-calls-override.hpp"

namespace nudge {
namespace {

class FilePosix : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("nudge-file-posix-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string path(const std::string& name) const { return (root_ / name).string(); }
  std::string make(const std::string& name, std::size_t bytes) const {
    std::ofstream(root_ / name, std::ios::binary) << std::string(bytes, 'x');
    return path(name);
  }
  static mode_t mode(const std::string& at) {
    struct stat status {};
    ::lstat(at.c_str(), &status);
    return status.st_mode & 07777;
  }

  std::filesystem::path root_;
};

TEST_F(FilePosix, OnlyARegularFileWithinTheLimitIsRead) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  constexpr std::size_t limit = 256;
  const std::string atLimit = make("at-limit", limit);
  const std::string over = make("over", limit + 1);
  const struct {
    std::string path;
    FaultCode fault;  // none: read
  } cases[] = {
      {fifo, BaseFault::notRegularFile},
      {"/dev/zero", BaseFault::notRegularFile},
      {root_.string(), BaseFault::notRegularFile},
      {over, BaseFault::fileTooLarge},
      {atLimit, {}},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.path);
    const auto started = std::chrono::steady_clock::now();
    const auto read = readRegularFile(example.path.c_str(), limit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    if (example.fault == FaultCode()) {
      ASSERT_TRUE(read);
      EXPECT_EQ(read->size(), limit);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().code(), example.fault);
      EXPECT_FALSE(isMissingFile(read.error()));
    }
  }
  EXPECT_EQ(readRegularFile(over.c_str(), limit).error().number(), limit);
  for (const std::string& missing : {path("none"), atLimit + "/below"}) {
    const auto read = readRegularFile(missing.c_str(), limit);
    ASSERT_FALSE(read);
    EXPECT_TRUE(isMissingFile(read.error())) << missing;
  }
}

// A file far larger than the limit costs one byte past the limit, not its size.
std::size_t bytesRead = 0;
ssize_t (*realRead)(int, void*, std::size_t) = nullptr;
ssize_t countingRead(int fd, void* into, std::size_t size) {
  const ssize_t count = realRead(fd, into, size);
  if (count > 0) bytesRead += static_cast<std::size_t>(count);
  return count;
}

TEST_F(FilePosix, AFileLongerThanTheLimitIsReadNoFurther) {
  const std::string large = make("large", 1 << 20);
  doubles::SystemCallsOverride override;
  realRead = override.saved().read;
  bytesRead = 0;
  systemCalls().read = countingRead;
  EXPECT_EQ(readRegularFile(large.c_str(), 10).error().code(), BaseFault::fileTooLarge);
  EXPECT_EQ(bytesRead, 11u);
}

// The first name drawn is "aaaaaaaaaaaa"; later ones are random.
int draws = 0;
ssize_t (*realRandom)(void*, std::size_t, unsigned) = nullptr;
ssize_t firstNameFixed(void* into, std::size_t size, unsigned flags) {
  if (draws++ > 0) return realRandom(into, size, flags);
  std::memset(into, 0, size);
  return static_cast<ssize_t>(size);
}
std::vector<std::string> created;
int (*realOpen)(const char*, int, mode_t) = nullptr;
int recordingOpen(const char* at, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0) created.emplace_back(at);
  return realOpen(at, flags, mode);
}

// Someone who may write the folder plants a link at the next temporary name:
// the write takes another name and goes through no link; each write takes a
// new name, and no temporary file stays.
TEST_F(FilePosix, AReplacementGoesThroughNoLinkPlantedAtItsTemporaryName) {
  const std::string victim = make("victim", 6);
  const std::string file = path("token");
  std::filesystem::create_symlink(victim, file + ".aaaaaaaaaaaa");
  {
    doubles::SystemCallsOverride override;
    realRandom = override.saved().getrandom;
    realOpen = override.saved().open;
    draws = 0;
    created.clear();
    systemCalls().getrandom = firstNameFixed;
    systemCalls().open = recordingOpen;
    EXPECT_FALSE(replaceFile(file.c_str(), "first", 0600));
    EXPECT_FALSE(replaceFile(file.c_str(), "second", 0600));
  }
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[0], file + ".aaaaaaaaaaaa");
  EXPECT_NE(created[1], created[2]);
  EXPECT_EQ(readRegularFile(victim.c_str(), 100).value(), "xxxxxx");
  EXPECT_EQ(readRegularFile(file.c_str(), 100).value(), "second");
  EXPECT_TRUE(std::filesystem::is_symlink(file + ".aaaaaaaaaaaa"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), std::filesystem::directory_iterator()), 3);
}

// With umask 000 a program's files and folders are everyone's to write
// unless it asks for less.
TEST_F(FilePosix, WhatIsMadeIsTheOwnersWhateverTheUmask) {
  const mode_t saved = ::umask(0);
  const auto made = makePrivateFolder(path("state").c_str());
  const auto again = makePrivateFolder(path("state").c_str());
  const Error written = replaceFile(path("state/token").c_str(), "token", 0600);
  ::umask(saved);
  ASSERT_TRUE(made && again);
  EXPECT_TRUE(*made);
  EXPECT_FALSE(*again);
  EXPECT_FALSE(written);
  EXPECT_EQ(mode(path("state")), 0700u);
  EXPECT_EQ(mode(path("state/token")), 0600u);
  EXPECT_EQ(makePrivateFolder(path("none/state").c_str()).error().number(), std::uint64_t{ENOENT});
}

uid_t someoneElse() { return ::geteuid() + 1; }

TEST_F(FilePosix, AFolderIsOurOwnOnlyWhenWeOwnItAndNoOneElseMayWriteIt) {
  const struct {
    std::string name;
    mode_t mode;  // 0: not made
    FolderOwnership ownership;
  } cases[] = {
      {"absent", 0, FolderOwnership::absent},
      {"private", 0700, FolderOwnership::own},
      {"readable", 0755, FolderOwnership::own},
      {"group", 0770, FolderOwnership::writableByOthers},
      {"everyone", 01777, FolderOwnership::writableByOthers},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.name);
    if (example.mode != 0) {
      std::filesystem::create_directory(root_ / example.name);
      ASSERT_EQ(::chmod(path(example.name).c_str(), example.mode), 0);
    }
    EXPECT_EQ(folderOwnership(path(example.name).c_str()).value(), example.ownership);
  }
  std::filesystem::create_directory_symlink(root_ / "private", root_ / "link");
  EXPECT_EQ(folderOwnership(path("link").c_str()).value(), FolderOwnership::link);
  doubles::SystemCallsOverride override;
  systemCalls().geteuid = someoneElse;
  EXPECT_EQ(folderOwnership(path("private").c_str()).value(), FolderOwnership::anotherOwner);
}

}  // namespace
}  // namespace nudge
