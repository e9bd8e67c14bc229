// nudge-cursor: reads or places the mouse cursor, for demonstrations and
// checks by hand.
//   nudge-cursor            prints the position as x,y
//   nudge-cursor set X Y    moves the cursor to (X, Y) in screen pixels
//   nudge-cursor hold       stays until its standard input ends
// Under Wine without a display the desktop, and the cursor position with it,
// lasts only while some program uses it: "hold" keeps it for a script whose
// programs set, move and read the cursor one after another. (On Windows the
// desktop is always there and "hold" changes nothing.)

#include <windows.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

bool parseCoordinate(const char* text, int& value) {
  const char* end = text + std::strlen(text);
  const auto [at, fault] = std::from_chars(text, end, value);
  return fault == std::errc{} && at == end && at != text;
}

// Waits for the end of input, with the desktop joined (main did that).
int hold() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char discarded[64];
  DWORD got = 0;
  while (ReadFile(input, discarded, sizeof discarded, &got, nullptr) && got > 0) {
  }
  return 0;
}

int usage() {
  std::fputs("usage: nudge-cursor [set X Y | hold]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Under Wine the desktop may still be starting, and until it has its size
  // every position is held to (0,0); asking for its window waits for it.
  GetDesktopWindow();
  if (argc == 1) {
    POINT at{};
    if (!GetCursorPos(&at)) {
      std::fprintf(stderr, "nudge-cursor: cannot read the cursor position (error %lu)\n", GetLastError());
      return 1;
    }
    std::printf("%ld,%ld\n", at.x, at.y);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "hold") == 0) return hold();
  int x = 0;
  int y = 0;
  if (argc != 4 || std::strcmp(argv[1], "set") != 0 || !parseCoordinate(argv[2], x) || !parseCoordinate(argv[3], y)) {
    return usage();
  }
  if (!SetCursorPos(x, y)) {
    std::fprintf(stderr, "nudge-cursor: cannot place the cursor (error %lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
