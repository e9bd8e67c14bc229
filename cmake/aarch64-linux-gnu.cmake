# Cross build for Linux on 64-bit ARM with Debian's g++-aarch64-linux-gnu and
# the arm64 libraries of a multiarch system (dpkg --add-architecture arm64):
# they are found in /usr/lib/aarch64-linux-gnu. The programs and the tests
# run under qemu's user-mode emulation with the system's own arm64 loader and
# libraries (-L /), as on an arm64 Debian: the cross toolchain's copy of the C
# library (/usr/aarch64-linux-gnu) can be another release than libc6:arm64,
# and a loader of one release with the C library of another hangs at fork.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
