// The real host against the real cursor: set it with SetCursorPos, send moves
// through nudge-host.exe, read it back with GetCursorPos. Steps stay within 6
// counts per axis, where the system's pointer ballistics leave them unscaled
// (larger steps come out doubled, under Wine as on Windows).

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host-process.hpp"

// Positions print as (x,y) in failures.
inline std::ostream& operator<<(std::ostream& out, const POINT& point) {
  return out << '(' << point.x << ',' << point.y << ')';
}
inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

namespace nudge::pointer_tests {
namespace {

constexpr POINT start{300, 300};
// Injected input reaches the cursor through the system's input thread;
// a position is awaited for this long before a test gives up on it.
constexpr DWORD settleMilliseconds = 2000;

POINT cursor() {
  POINT at{};
  EXPECT_TRUE(GetCursorPos(&at)) << GetLastError();
  return at;
}

// The cursor once it has reached the expected position, or wherever it is
// when the time is up.
POINT cursorOnceAt(POINT expected) {
  const ULONGLONG deadline = GetTickCount64() + settleMilliseconds;
  POINT at = cursor();
  while (!(at == expected) && GetTickCount64() < deadline) {
    Sleep(5);
    at = cursor();
  }
  return at;
}

void placeCursor(POINT at) {
  // Under Wine the desktop may still be starting, and until it has its size
  // every position is held to (0,0); asking for its window waits for it.
  GetDesktopWindow();
  ASSERT_TRUE(SetCursorPos(at.x, at.y)) << GetLastError();
  ASSERT_EQ(cursorOnceAt(at), at);
}

std::string move(std::string_view id, int dx, int dy) {
  return R"({"id":")" + std::string(id) + R"(","type":"move","dx":)" + std::to_string(dx) + R"(,"dy":)" +
         std::to_string(dy) + "}";
}

TEST(Pointer, AcceptedMovesMoveTheCursorByTheirOffsets) {
  placeCursor(start);
  HostProcess host;
  struct Step {
    int dx, dy;
    const char* answer;
    POINT after;
  };
  const Step steps[] = {
      {-3, -2, R"({"id":"a","ok":true,"sent":1,"dx":-3,"dy":-2})", {297, 298}},
      {5, -6, R"({"id":"a","ok":true,"sent":1,"dx":5,"dy":-6})", {302, 292}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(move("a", step.dx, step.dy));
    EXPECT_EQ(host.exchange(move("a", step.dx, step.dy)), step.answer);
    EXPECT_EQ(cursorOnceAt(step.after), step.after);
  }
  EXPECT_EQ(host.finish(), 0);
}

TEST(Pointer, RefusedAndZeroMovesLeaveTheCursor) {
  placeCursor(start);
  HostProcess host;
  struct Case {
    int dx, dy;
    const char* answer;
  };
  const Case cases[] = {
      {1, 1, R"({"id":"r","ok":false,"error":"downward vertical movement is blocked","dx":1,"dy":1})"},
      {0, -7, R"({"id":"r","ok":false,"error":"upward vertical movement exceeds 6 counts","dy":-7})"},
      {25, 0, R"({"id":"r","ok":false,"error":"horizontal movement exceeds 24 counts","dx":25})"},
      {-25, -1, R"({"id":"r","ok":false,"error":"horizontal movement exceeds 24 counts","dx":-25,"dy":-1})"},
      {0, 0, R"({"id":"r","ok":true})"},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(move("r", refused.dx, refused.dy));
    EXPECT_EQ(host.exchange(move("r", refused.dx, refused.dy)), refused.answer);
    EXPECT_EQ(cursor(), start);
  }
  // A last accepted move lands exactly one count left of the start only if
  // nothing before it moved the cursor, also belatedly.
  EXPECT_EQ(host.exchange(move("s", -1, 0)), R"({"id":"s","ok":true,"sent":1,"dx":-1})");
  const POINT expected{start.x - 1, start.y};
  EXPECT_EQ(cursorOnceAt(expected), expected);
  EXPECT_EQ(host.finish(), 0);
}

TEST(Pointer, User32IsLoadedByTheFirstAcceptedMoveOnly) {
  placeCursor(start);
  HostProcess host;
  EXPECT_EQ(host.exchange(R"({"id":"p","type":"ping"})"), R"({"id":"p","ok":true,"protocol":2})");
  EXPECT_EQ(host.exchange(move("r", 1, 1)),
            R"({"id":"r","ok":false,"error":"downward vertical movement is blocked","dx":1,"dy":1})");
  EXPECT_EQ(host.exchange(move("r", 25, 0)),
            R"({"id":"r","ok":false,"error":"horizontal movement exceeds 24 counts","dx":25})");
  EXPECT_EQ(host.exchange(move("z", 0, 0)), R"({"id":"z","ok":true})");
  EXPECT_TRUE(host.hasModule("kernel32.dll"));
  EXPECT_FALSE(host.hasModule("user32.dll"));

  EXPECT_EQ(host.exchange(move("a", 2, -1)), R"({"id":"a","ok":true,"sent":1,"dx":2,"dy":-1})");
  EXPECT_TRUE(host.hasModule("user32.dll"));
  // The binding is reused: the next move is inserted just the same.
  EXPECT_EQ(host.exchange(move("b", -2, 0)), R"({"id":"b","ok":true,"sent":1,"dx":-2})");
  const POINT expected{start.x, start.y - 1};
  EXPECT_EQ(cursorOnceAt(expected), expected);
  EXPECT_EQ(host.finish(), 0);
}

// Wine can switch a library off for a program of a given name, which shows
// how the host meets a system without user32.dll; Windows has no such switch.
// The host runs as a copy under a name of its own, so that no other run of
// it in the same Wine prefix is touched.
class WithoutUser32 : public testing::Test {
 protected:
  static constexpr const wchar_t* copyName = L"nudge-host-without-user32.exe";
  static constexpr const wchar_t* settings = L"Software\\Wine\\AppDefaults\\nudge-host-without-user32.exe";
  static constexpr const wchar_t* overrides =
      L"Software\\Wine\\AppDefaults\\nudge-host-without-user32.exe\\DllOverrides";

  void SetUp() override {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
      GTEST_SKIP() << "user32.dll can be switched off only under Wine";
    }
    wchar_t temporary[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temporary), 0u);
    copy_ = std::wstring(temporary) + copyName;
    ASSERT_TRUE(CopyFileW(hostBesideTest().c_str(), copy_.c_str(), FALSE)) << GetLastError();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, overrides, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // An empty override switches the library off.
    const wchar_t off[] = L"";
    EXPECT_EQ(RegSetValueExW(key, L"user32", 0, REG_SZ, reinterpret_cast<const BYTE*>(off), sizeof off), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  void TearDown() override {
    if (copy_.empty()) return;
    RegDeleteKeyW(HKEY_CURRENT_USER, overrides);
    RegDeleteKeyW(HKEY_CURRENT_USER, settings);
    DeleteFileW(copy_.c_str());
  }

  std::wstring copy_;
};

TEST_F(WithoutUser32, MovesAreAnsweredWithTheLoadErrorAndTheHostGoesOn) {
  HostProcess host(copy_);
  // Each move tries the binding again and fails the same way.
  for (const char* id : {"1", "2"}) {
    const std::string answer = host.exchange(move(id, 1, 0));
    const std::string head = R"({"id":")" + std::string(id) + R"(","ok":false,"error":"load user32.dll: )";
    const std::string tail = R"(","dx":1})";
    EXPECT_TRUE(answer.starts_with(head) && answer.ends_with(tail) && answer.size() > head.size() + tail.size())
        << answer;
  }
  EXPECT_EQ(host.exchange(R"({"id":"p","type":"ping"})"), R"({"id":"p","ok":true,"protocol":2})");
  EXPECT_FALSE(host.hasModule("user32.dll"));
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace nudge::pointer_tests
