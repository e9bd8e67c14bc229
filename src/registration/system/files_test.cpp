/*
 * Tests the registration file operations on real folders in the system's temporary directory. The
 * fixture gives each test a root holding one committed file, old/kept.json with the text before,
 * and deletes the root afterwards. Tests pass changes through a Journal and then look at what is
 * on disk. Its destructor undoes whatever was not committed, so the scope a journal lives in
 * decides which state the checks see.
 */
#include "registration/system/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

namespace nudge::registration {
namespace {

class Files : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("nudge-files-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(root_ / "old");
    Journal ignored;
    ASSERT_TRUE(writeFile(root_ / "old" / "kept.json", "before", ignored));
    // Without this the journal's destructor would remove kept.json again as SetUp returns.
    ignored.commit();
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A missing file reads as (none); a refused read makes value() throw, so it cannot pass for a
  // missing file.
  std::string content(const std::filesystem::path& file) { return readFile(file).value().value_or("(none)"); }

  std::filesystem::path root_;
};

TEST_F(Files, AnUncommittedJournalPutsEverythingBack) {
  {
    Journal journal;
    ASSERT_TRUE(createFolders(root_ / "new" / "deeper", journal));
    ASSERT_TRUE(writeFile(root_ / "new" / "deeper" / "made.json", "made", journal));
    ASSERT_TRUE(writeFile(root_ / "old" / "kept.json", "after", journal));
    EXPECT_EQ(content(root_ / "old" / "kept.json"), "after");
  }
  EXPECT_EQ(content(root_ / "old" / "kept.json"), "before");
  EXPECT_FALSE(std::filesystem::exists(root_ / "new"));
}

// A file that someone else left where a temporary one could go is neither
// reused nor moved into the manifest's place.
TEST_F(Files, AFileAtTheOldTemporaryNameIsLeftAlone) {
  const auto planted = root_ / "old" / "kept.json.new";
  {
    std::ofstream out(planted, std::ios::binary);
    out << "planted";
  }
  Journal journal;
  ASSERT_TRUE(writeFile(root_ / "old" / "kept.json", "after", journal));
  journal.commit();
  EXPECT_EQ(content(root_ / "old" / "kept.json"), "after");
  EXPECT_EQ(content(planted), "planted");
}

TEST_F(Files, ACommittedJournalKeepsEverything) {
  {
    Journal journal;
    ASSERT_TRUE(createFolders(root_ / "new", journal));
    ASSERT_TRUE(writeFile(root_ / "new" / "made.json", "made", journal));
    journal.commit();
  }
  EXPECT_EQ(content(root_ / "new" / "made.json"), "made");
}

TEST_F(Files, EmptyFoldersGoUpToTheKeptOne) {
  Journal journal;
  ASSERT_TRUE(createFolders(root_ / "a" / "b" / "c", journal));
  ASSERT_TRUE(createFolders(root_ / "a" / "other", journal));
  journal.commit();
  // Takes c and b but stops at a, which still holds other; the second call empties a and takes it
  // too.
  removeEmptyFolders(root_ / "a" / "b" / "c", root_);
  EXPECT_FALSE(std::filesystem::exists(root_ / "a" / "b"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "a" / "other"));
  removeEmptyFolders(root_ / "a" / "other", root_);
  EXPECT_FALSE(std::filesystem::exists(root_ / "a"));
  EXPECT_TRUE(std::filesystem::exists(root_));
}

TEST_F(Files, TheKeptFolderStaysHoweverItIsSpelt) {
  Journal journal;
  ASSERT_TRUE(createFolders(root_ / "browser" / "NativeMessagingHosts", journal));
  journal.commit();
  // The empty last part makes this path end in a separator, so it names the same folder as
  // root_/browser without comparing equal to it.
  removeEmptyFolders(root_ / "browser" / "NativeMessagingHosts", root_ / "browser" / "");
  EXPECT_FALSE(std::filesystem::exists(root_ / "browser" / "NativeMessagingHosts"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "browser"));
  // A folder that is not below the kept one is never removed.
  removeEmptyFolders(root_ / "browser", root_ / "elsewhere");
  EXPECT_TRUE(std::filesystem::exists(root_ / "browser"));
}

TEST_F(Files, AFileInTheWayOfAFolderIsRefused) {
  Journal journal;
  // kept.json is a regular file, so no folder can be made below it, and the error has to name it.
  const auto made = createFolders(root_ / "old" / "kept.json" / "below", journal);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("kept.json"), std::string::npos) << made.error();
}

}  // namespace
}  // namespace nudge::registration
