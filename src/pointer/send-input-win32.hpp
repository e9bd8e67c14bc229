#pragma once

// The record SendInput takes and the call that places one relative mouse
// movement with it, apart from how the procedure is found, so that tests can
// hand in a procedure of their own.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "pointer/injector.hpp"

namespace nudge {

inline constexpr DWORD inputMouse = 0;                 // INPUT_MOUSE
inline constexpr DWORD mouseEventMove = 0x0001;        // MOUSEEVENTF_MOVE; relative without MOUSEEVENTF_ABSOLUTE
inline constexpr DWORD mouseEventNoCoalesce = 0x2000;  // MOUSEEVENTF_MOVE_NOCOALESCE

// Mirrors of MOUSEINPUT and of INPUT holding a mouse event, as SendInput
// takes them on 64-bit Windows.
struct mouseInput {
  LONG DX;
  LONG DY;
  DWORD MouseData;
  DWORD Flags;
  DWORD Time;  // 0: the system stamps the event
  ULONG_PTR ExtraInfo;
};

struct input {
  DWORD Type;
  mouseInput Mouse;
};

static_assert(sizeof(input) == 40);
static_assert(offsetof(input, Type) == 0);
static_assert(offsetof(input, Mouse) == 8);
static_assert(offsetof(input, Mouse) + offsetof(mouseInput, DX) == 8);
static_assert(offsetof(input, Mouse) + offsetof(mouseInput, DY) == 12);
static_assert(offsetof(input, Mouse) + offsetof(mouseInput, MouseData) == 16);
static_assert(offsetof(input, Mouse) + offsetof(mouseInput, Flags) == 20);
static_assert(offsetof(input, Mouse) + offsetof(mouseInput, Time) == 24);
static_assert(offsetof(input, Mouse) + offsetof(mouseInput, ExtraInfo) == 32);
static_assert(sizeof(input) == sizeof(INPUT) && sizeof(mouseInput) == sizeof(MOUSEINPUT));

using SendInputProcedure = UINT(WINAPI*)(UINT count, input* inputs, int size);

// Hands one relative, non-coalesced mouse movement to send and turns what it
// reports into a count and an error: the system's text for the last-error
// value, or "SendInput did not insert the event" when that value is 0.
Injection sendRelativeMove(SendInputProcedure send, std::int32_t dx, std::int32_t dy);

}  // namespace nudge
