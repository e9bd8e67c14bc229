#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "registration/files.hpp"
#include "system-calls-override.hpp"

namespace nudge::registration {
namespace {

class FilesPosix : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("nudge-files-posix-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
};

// The first write takes half of what it is offered, the next one fails.
ssize_t (*realWrite)(int, const void*, std::size_t) = nullptr;
int writes = 0;
ssize_t halfThenFail(int fd, const void* bytes, std::size_t size) {
  if (writes++ == 0) return realWrite(fd, bytes, size / 2);
  errno = EIO;
  return -1;
}

TEST_F(FilesPosix, AWriteThatFailsHalfWayLeavesTheOldContent) {
  const auto file = root_ / "nudge.host.json";
  Journal before;
  ASSERT_TRUE(writeFile(file, "the old manifest", before));
  before.commit();

  Journal journal;
  Outcome written;
  {
    doubles::SystemCallsOverride override;
    realWrite = override.saved().write;
    writes = 0;
    systemCalls().write = halfThenFail;
    written = writeFile(file, "the new manifest, longer than the old one", journal);
  }
  ASSERT_FALSE(written);
  // The system's reason for the failure that happened, never a stale one.
  EXPECT_EQ(written.error(), "cannot write " + utf8(file) + ": " + systemText(EIO));
  // As if nudge-register were killed here: nothing is undone.
  journal.commit();
  EXPECT_EQ(readFile(file).value(), "the old manifest");
  EXPECT_FALSE(std::filesystem::exists(root_ / "nudge.host.json.new"));
}

TEST_F(FilesPosix, AnErrorWhileLookingIsAnErrorNotAMissingFolder) {
  std::filesystem::create_directory_symlink(root_ / "loop", root_ / "loop");
  Journal journal;
  const Outcome made = createFolders(root_ / "loop" / "NativeMessagingHosts", journal);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "cannot look at " + utf8(root_ / "loop" / "NativeMessagingHosts") + ": " + systemText(ELOOP));
}

TEST_F(FilesPosix, AFolderThatIsThereAfterAllIsNotRemovedOnUndo) {
  // x/../y names y only once x exists: it looks missing, and is there when
  // its turn to be made comes, as a folder made meanwhile would be.
  std::filesystem::create_directory(root_ / "y");
  {
    Journal journal;
    ASSERT_TRUE(createFolders(root_ / "x" / ".." / "y", journal));
  }
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "y"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "x"));
}

}  // namespace
}  // namespace nudge::registration
