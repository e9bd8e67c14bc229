/*
 * Exercises the Windows side of manifest writing on real files in a temporary folder: replacement
 * in one step, the refusal of shared or linked folders, and the conversion between paths and
 * UTF-8. The fixture gives a test its own root and removes it afterwards. Disk failure is
 * simulated by swapping writeFile in the system-call table, with counters in globals that must be
 * set before the write under test. Folder checks go through ownFolder, which writeFile also asks
 * before touching anything.
 */
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <chrono>
#include <iterator>
#include <string>

#include "registration/system/files.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/platform-files.hpp"
#include "system-calls-override.hpp"

namespace nudge::registration {
namespace {

class FilesWin32 : public testing::Test {
 protected:
  void SetUp() override {
    // The clock's tick count goes into the name so that a run does not meet the folder of an
    // earlier one.
    root_ = std::filesystem::temp_directory_path() /
            ("nudge-files-win32-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
};

// The first write takes half of what it is offered, the next one fails.
decltype(SystemCalls::writeFile) realWriteFile = nullptr;
// Global because the table holds a plain function pointer, which can carry no state of its own. A
// test must set it to 0 before installing halfThenFail.
int writes = 0;
// The 41-character manifest shows the path: the first call moves 20 bytes, writeAll drops them and
// offers the other 21, and that call fails.
BOOL WINAPI halfThenFail(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD count, LPOVERLAPPED overlapped) {
  if (writes++ == 0) return realWriteFile(file, bytes, size / 2, count, overlapped);
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

TEST_F(FilesWin32, AWriteThatFailsHalfWayLeavesTheOldContent) {
  const auto file = root_ / "nudge.host.json";
  Journal before;
  ASSERT_TRUE(writeFile(file, "the old manifest", before));
  // Keeps the old manifest in place; the undo recorded by this write would otherwise remove it,
  // since no file was there before.
  before.commit();

  Journal journal;
  Outcome written;
  {
    // The block bounds the override's lifetime, so the checks below run after it has ended.
    doubles::SystemCallsOverride override;
    realWriteFile = override.saved().writeFile;
    writes = 0;
    systemCalls().writeFile = halfThenFail;
    written = writeFile(file, "the new manifest, longer than the old one", journal);
  }
  ASSERT_FALSE(written);
  // The code set by halfThenFail must survive the closing and deleting of the temporary file,
  // which could change GetLastError.
  EXPECT_EQ(written.error(), "cannot write " + utf8(file) + ": " + systemText(ERROR_DISK_FULL));
  // As if nudge-register were killed here: nothing is undone.
  journal.commit();
  EXPECT_EQ(readFile(file).value(), "the old manifest");
  // The temporary file is gone too: the manifest is all there is.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), std::filesystem::directory_iterator()), 1);
}

TEST_F(FilesWin32, ANewContentReplacesAnOldOne) {
  const auto file = root_ / "nudge.host.json";
  Journal journal;
  ASSERT_TRUE(writeFile(file, "first", journal));
  // The target exists by now, so this passes only because the move is allowed to replace a file.
  ASSERT_TRUE(writeFile(file, "second", journal));
  journal.commit();
  EXPECT_EQ(readFile(file).value(), "second");
}

// Grants everyone the right to write folder, as a folder shared with every
// user would.
void shareWithEveryone(const std::filesystem::path& folder) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  EXPLICIT_ACCESSW access{};
  // GENERIC_ALL is among the rights othersMayWrite looks for, as are the specific rights to add or
  // delete files.
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  // With TRUSTEE_IS_SID this field carries the SID pointer itself, not a name, hence the cast.
  access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL list = nullptr;
  // No old list is passed, so the new one holds this single entry.
  ASSERT_EQ(SetEntriesInAclW(1, &access, nullptr, &list), ERROR_SUCCESS);
  // A copy, because SetNamedSecurityInfoW takes a pointer to non-const characters.
  std::wstring name = folder.wstring();
  EXPECT_EQ(
      SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, list, nullptr),
      ERROR_SUCCESS);
  LocalFree(list);
  FreeSid(everyone);
}

TEST_F(FilesWin32, AFolderThatOthersMayWriteHoldsNoManifest) {
  const auto own = root_ / "own";
  std::filesystem::create_directory(own);
  EXPECT_TRUE(ownFolder(own));
  // A missing folder is no refusal: ownFolder answers success when the attributes cannot be found.
  EXPECT_TRUE(ownFolder(root_ / "not-there"));

  const auto shared = root_ / "shared";
  std::filesystem::create_directory(shared);
  shareWithEveryone(shared);
  const Outcome sharedOutcome = ownFolder(shared);
  ASSERT_FALSE(sharedOutcome);
  EXPECT_EQ(sharedOutcome.error(),
            "refusing to write or remove a manifest in " + utf8(shared) + ": others may write it");
  Journal journal;
  // The refusal comes before the old content is read or an undo recorded, so the folder stays
  // untouched.
  EXPECT_FALSE(writeFile(shared / "nudge.host.json", "{}", journal));
  EXPECT_FALSE(std::filesystem::exists(shared / "nudge.host.json"));
}

TEST_F(FilesWin32, AFolderThatIsALinkHoldsNoManifest) {
  const auto own = root_ / "own";
  std::filesystem::create_directory(own);
  const auto link = root_ / "link";
  // Wine's CreateSymbolicLinkW answers success and makes nothing.
  if (!CreateSymbolicLinkW(link.c_str(), own.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "this system makes no link to a folder (error " << GetLastError() << ")";
  // GetFileAttributesW describes the link and not its target, so the link is refused although the
  // folder it leads to would pass.
  const Outcome linkOutcome = ownFolder(link);
  ASSERT_FALSE(linkOutcome);
  EXPECT_EQ(linkOutcome.error(), "refusing to write or remove a manifest in " + utf8(link) +
                                     ": it is a junction or a symbolic link, which could lead to another program's "
                                     "folder");
}

TEST(PathText, ALoneSurrogateIsNoTextButNeverAnException) {
  // D800 is the first half of a surrogate pair and z is not its second half. As z is no
  // hexadecimal digit either, the escape ends before it.
  const std::filesystem::path lone(std::wstring(L"C:\\a\xD800z\\nudge-host.exe"));
  // utf8 puts U+FFFD, the bytes EF BF BD, in place of the half, which suits messages; exactUtf8
  // gives nothing, as the result would name another path.
  EXPECT_EQ(utf8(lone), "C:\\a\xEF\xBF\xBDz\\nudge-host.exe");
  EXPECT_EQ(exactUtf8(lone), std::nullopt);
  // D83D and DE00 together make U+1F600, so this path survives the trip to UTF-8 and back.
  const std::filesystem::path paired(std::wstring(L"C:\\\xD83D\xDE00\\\x00E9"));
  EXPECT_EQ(exactUtf8(paired), "C:\\😀\\é");
  EXPECT_EQ(pathFromUtf8("C:\\😀\\é"), paired);
  // Bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(pathFromUtf8("a\xFF"
                         "b")
                .wstring(),
            L"a\xFFFD"
            L"b");
}

}  // namespace
}  // namespace nudge::registration
