// The canary that -fstack-protector-strong checks in every function with a
// local array or an escaping local. GCC's libssp would provide it, but seeds
// it through ADVAPI32.dll's CryptGenRandom, and the programs may import only
// KERNEL32.dll and msvcrt.dll. So it is defined here, seeded the way
// Windows' own compilers seed their stack cookie: the time, the process and
// thread ids, the tick and performance counters and an address that ASLR
// places anew at every start, mixed together.
//
// This is start-up support, not part of what the programs do: it calls the
// system directly rather than through the system-call table, which tests
// replace while protected functions are running.

#include <windows.h>

#include <cstdint>

extern "C" {

// Non-zero from the start, so that a function that returns after the seed
// below is set still saw a real value on entry; replaced before main.
std::uintptr_t __stack_chk_guard = 0x2b992ddfa232u;

// A smashed stack cannot be trusted to unwind or to run handlers: end the
// process at once, as Windows does for its own stack cookies.
[[noreturn]] void __stack_chk_fail() {
  asm volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE));
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}
}

namespace {

// Runs before every C++ static initializer (101 is the first priority a
// program may use). Left unprotected, since it changes the canary under its
// own feet.
[[gnu::constructor(101), gnu::no_stack_protector]] void seedStackGuard() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  std::uintptr_t seed = (std::uintptr_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  seed ^= std::uintptr_t{GetCurrentProcessId()} << 32;
  seed ^= GetCurrentThreadId();
  seed ^= GetTickCount64() << 24;
  seed ^= static_cast<std::uintptr_t>(counter.QuadPart) << 32 ^ static_cast<std::uintptr_t>(counter.QuadPart);
  seed ^= reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // The lowest byte is zero: a string copy that overruns a buffer stops at
  // its first zero byte and cannot write the canary back as it was.
  seed &= 0x0000ffffffffff00u;
  if (seed == 0) seed = 0x2b992ddfa200u;
  __stack_chk_guard = seed;
}

}  // namespace
