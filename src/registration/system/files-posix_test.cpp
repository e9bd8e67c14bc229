#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "registration/system/files.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/platform-files.hpp"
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
  // The temporary file is gone too: the manifest is all there is.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), std::filesystem::directory_iterator()), 1);
}

// Someone who may write the folder plants links where a temporary file could
// be made; install writes through none of them.
TEST_F(FilesPosix, ALinkPlantedBesideTheManifestIsNeverWrittenThrough) {
  const auto victim = root_ / "victim";
  {
    Journal journal;
    ASSERT_TRUE(writeFile(victim, "the victim's own text", journal));
    journal.commit();
  }
  const auto file = root_ / "nudge.host.json";
  std::filesystem::create_symlink(victim, root_ / "nudge.host.json.new");
  Journal journal;
  ASSERT_TRUE(writeFile(file, "the manifest", journal));
  journal.commit();
  EXPECT_EQ(readFile(file).value(), "the manifest");
  EXPECT_EQ(readFile(victim).value(), "the victim's own text");
  EXPECT_TRUE(std::filesystem::is_symlink(root_ / "nudge.host.json.new"));
}

// What another user could put where a manifest is looked for: each is
// refused at once, never waited on nor read whole into memory.
TEST_F(FilesPosix, OnlyARegularFileOfAManifestsSizeIsRead) {
  const auto fifo = root_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto sized = [&](const std::string& name, std::size_t bytes) {
    std::ofstream(root_ / name, std::ios::binary) << std::string(bytes, ' ');
    return root_ / name;
  };
  const auto large = sized("large.json", maximumManifestBytes + 1);
  const auto atLimit = sized("at-limit.json", maximumManifestBytes);
  const struct {
    std::filesystem::path file;
    std::string refusal;  // empty: read
  } cases[] = {
      {fifo, "it is not a regular file"},
      {"/dev/zero", "it is not a regular file"},
      {root_, "it is not a regular file"},
      {large, "it is larger than " + std::to_string(maximumManifestBytes) + " bytes"},
      {atLimit, ""},
  };
  for (const auto& example : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto read = readFile(example.file);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << example.file;
    if (example.refusal.empty()) {
      ASSERT_TRUE(read && *read) << example.file;
      EXPECT_EQ((*read)->size(), maximumManifestBytes);
    } else {
      ASSERT_FALSE(read) << example.file;
      EXPECT_EQ(read.error(), "cannot read " + utf8(example.file) + ": " + example.refusal);
    }
  }
}

// With umask 000 a program's files and folders are everyone's to write
// unless it asks for less.
TEST_F(FilesPosix, NoOneElseMayWriteWhatIsMadeWhateverTheUmask) {
  const mode_t saved = ::umask(0);
  Journal journal;
  const Outcome made = createFolders(root_ / ".config" / "chromium", journal);
  const Outcome written = writeFile(root_ / ".config" / "chromium" / "nudge.host.json", "{}", journal);
  ::umask(saved);
  journal.commit();
  ASSERT_TRUE(made && written);
  const auto mode = [](const std::filesystem::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
  };
  EXPECT_EQ(mode(root_ / ".config"), 0700u);
  EXPECT_EQ(mode(root_ / ".config" / "chromium"), 0700u);
  EXPECT_EQ(mode(root_ / ".config" / "chromium" / "nudge.host.json"), 0644u);
}

// A hosts folder that is a link to another program's folder (a package's,
// as root), or that someone else could plant files in, is neither written
// nor removed from.
TEST_F(FilesPosix, NoManifestIsWrittenOrRemovedInAFolderThatIsNotTheUsersOwn) {
  const auto packaged = root_ / "etc-native-messaging-hosts";
  std::filesystem::create_directory(packaged);
  {
    Journal journal;
    ASSERT_TRUE(writeFile(packaged / "nudge.host.json", "the package's", journal));
    journal.commit();
  }
  std::filesystem::create_directory_symlink(packaged, root_ / "linked");
  std::filesystem::create_directory(root_ / "shared");
  std::filesystem::permissions(root_ / "shared", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  const struct {
    std::filesystem::path folder;
    std::string why;
  } cases[] = {
      {root_ / "linked", "it is a symbolic link, which could lead to another program's folder"},
      {root_ / "shared", "others may write it"},
  };
  for (const auto& example : cases) {
    const std::string refusal =
        "refusing to write or remove a manifest in " + utf8(example.folder) + ": " + example.why;
    Journal journal;
    const Outcome written = writeFile(example.folder / "nudge.host.json", "{}", journal);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), refusal);
    const Outcome removed = removeFile(example.folder / "nudge.host.json");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), refusal);
  }
  EXPECT_EQ(readFile(packaged / "nudge.host.json").value(), "the package's");
  if (::geteuid() == 0) {
    std::filesystem::create_directory(root_ / "theirs");
    ASSERT_EQ(::chown((root_ / "theirs").c_str(), 65534, 65534), 0);
    Journal journal;
    const Outcome written = writeFile(root_ / "theirs" / "nudge.host.json", "{}", journal);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "refusing to write or remove a manifest in " + utf8(root_ / "theirs") + ": another user owns it");
  }
}

// Root with another user's HOME: a link in that home may lead to a
// package's folder, which root owns as it owns its own.
TEST_F(FilesPosix, RootWritesNoManifestForAHomeThatIsNotRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const auto home = root_ / "home";
  std::filesystem::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  std::filesystem::create_directory(root_ / "packaged");
  const char* saved = std::getenv("HOME");
  const std::string before = saved ? saved : "";
  ::setenv("HOME", home.c_str(), 1);
  Journal journal;
  const Outcome written = writeFile(root_ / "packaged" / "nudge.host.json", "{}", journal);
  const Outcome removed = removeFile(root_ / "packaged" / "nudge.host.json");
  if (saved)
    ::setenv("HOME", before.c_str(), 1);
  else
    ::unsetenv("HOME");
  const std::string refusal = "refusing to write or remove a manifest in " + utf8(root_ / "packaged") +
                              ": the home folder " + utf8(home) + " belongs to another user";
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), refusal);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), refusal);
  EXPECT_FALSE(std::filesystem::exists(root_ / "packaged" / "nudge.host.json"));
}

TEST_F(FilesPosix, ATrustedPathHasNothingOnTheWayThatAnotherUserCouldChange) {
  namespace fs = std::filesystem;
  fs::create_directories(root_ / "mine");
  std::ofstream(root_ / "mine" / "host") << "x";
  for (const char* folder : {"open", "sticky"}) {
    fs::create_directory(root_ / folder);
    std::ofstream(root_ / folder / "host") << "x";
  }
  fs::permissions(root_ / "open", fs::perms::all);
  fs::permissions(root_ / "sticky", fs::perms::all | fs::perms::sticky_bit);
  std::ofstream(root_ / "mine" / "writable") << "x";
  fs::permissions(root_ / "mine" / "writable", fs::perms::group_write, fs::perm_options::add);
  fs::create_symlink(root_ / "open" / "host", root_ / "mine" / "to-open");
  fs::create_symlink("../open/host", root_ / "mine" / "up-to-open");
  fs::create_symlink("../sticky/host", root_ / "mine" / "up-to-sticky");
  const struct {
    fs::path path;
    std::string refusal;  // empty: trusted
  } cases[] = {
      {root_ / "mine" / "host", ""},
      {root_ / "sticky" / "host", ""},
      {root_ / "mine" / "up-to-sticky", ""},
      {root_ / "mine" / "missing" / "host", ""},
      {root_ / "open" / "host", "others may write " + utf8(root_ / "open")},
      {root_ / "mine" / "writable", "others may write " + utf8(root_ / "mine" / "writable")},
      {root_ / "mine" / "to-open", "others may write " + utf8(root_ / "open")},
      {root_ / "mine" / "up-to-open", "others may write " + utf8(root_ / "open")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome trusted = trustedPath(c.path);
    EXPECT_EQ(trusted ? std::string() : trusted.error(), c.refusal);
  }
  if (::geteuid() != 0) return;
  // Another user's folder, and another user's link in a folder of one's own.
  fs::create_directory(root_ / "theirs");
  std::ofstream(root_ / "theirs" / "host") << "x";
  ASSERT_EQ(::chown((root_ / "theirs").c_str(), 65534, 65534), 0);
  fs::create_symlink(root_ / "mine" / "host", root_ / "sticky" / "planted");
  ASSERT_EQ(::lchown((root_ / "sticky" / "planted").c_str(), 65534, 65534), 0);
  EXPECT_EQ(trustedPath(root_ / "theirs" / "host").error(),
            utf8(root_ / "theirs") + " belongs to another user (uid 65534)");
  EXPECT_EQ(trustedPath(root_ / "sticky" / "planted").error(),
            utf8(root_ / "sticky" / "planted") + " belongs to another user (uid 65534)");
  // Nothing is made below a folder it refuses.
  Journal journal;
  const Outcome made = createFolders(root_ / "theirs" / "a" / "NativeMessagingHosts", journal);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "refusing to write or remove a manifest in " +
                              utf8(root_ / "theirs" / "a" / "NativeMessagingHosts") + ": " + utf8(root_ / "theirs") +
                              " belongs to another user (uid 65534)");
  EXPECT_FALSE(fs::exists(root_ / "theirs" / "a"));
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
