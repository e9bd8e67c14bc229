# Entry points for people and CI. Each target installs the Debian packages it
# needs first (as root; otherwise it prints the command to run), and only those.

# Building the native programs: the Linux host loads libxcb, libxcb-xtest,
# libxcb-randr, libXau (the X11 cookie), libsystemd and libwayland-client at
# run time (their headers give the types).
BUILD_PACKAGES := cmake ninja-build g++ libxcb1-dev libxcb-xtest0-dev libxcb-randr0-dev libxau-dev libsystemd-dev \
  libwayland-dev
# The Windows programs, cross-built with MinGW-w64.
MINGW_PACKAGES := g++-mingw-w64-x86-64-posix
# The Windows programs run under Wine (make demo, the Windows tests).
WINE_PACKAGES := wine wine64
# The programs for Linux on 64-bit ARM (the linux-arm64 presets): the cross
# compiler (its binutils strip them for the package), qemu that runs their
# tests, the arm64 libraries (tools/ensure-packages adds the architecture)
# and C++ runtime they run with and take their package's Depends from.
ARM64_PACKAGES := g++-aarch64-linux-gnu qemu-user libstdc++6:arm64 libxcb1-dev:arm64 libxcb-xtest0-dev:arm64 \
  libxcb-randr0-dev:arm64 libxau-dev:arm64 libsystemd-dev:arm64
# The tests' build and runs: GoogleTest (and its sources for the Windows
# build), the checks written in Python, the system-call trace, the format
# check, the Xvfb servers whose pointers the tests move, the keys that
# nudge-register id is checked against, the private session bus of the
# portal's silent-peer test.
TEST_PACKAGES := libgtest-dev googletest python3 strace clang-format xvfb openssl dbus-daemon
# The host under real browsers, headless (tests/browsers).
BROWSER_PACKAGES := chromium firefox-esr xvfb zip
# The JavaScript client's tests (clients/js) and the sample's lint: node 20 or
# later, with npm.
CLIENT_PACKAGES := nodejs npm
# The Debian package: its dependencies (dpkg-shlibdeps) and its check.
DEB_PACKAGES := dpkg-dev lintian
# The RPM for Fedora, openSUSE and RHEL: rpmbuild and its checks (rpmlint,
# and bsdtar, which reads the payload).
RPM_PACKAGES := rpm rpmlint libarchive-tools
# The Arch Linux package: makepkg, which packs with bsdtar and zstd, and
# pacman, which the package test installs it with.
ARCH_PACKAGES := makepkg pacman-package-manager libarchive-tools zstd
# The host against headless GNOME and KDE Wayland desktops and their
# RemoteDesktop portals, and against headless Sway's virtual pointer beside
# its portal without RemoteDesktop (tests/wayland): the compositors, portals,
# the session bus tools, the pointer clients' builds (Wayland's, and X11's
# raw motion) and the test's D-Bus calls.
WAYLAND_PACKAGES := mutter kwin-wayland sway xwayland xdg-desktop-portal xdg-desktop-portal-gnome \
  xdg-desktop-portal-kde xdg-desktop-portal-wlr qtwayland5 dbus-daemon dbus-bin libwayland-dev wayland-protocols libxcb-xinput-dev \
  pkg-config python3-gi
# The Wayland suites on Debian's newer desktops (make test-desktops): the
# chroots they run in are made with debootstrap; the KWin fake input protocol
# of the client that answers Plasma 6's dialog.
DESKTOP_PACKAGES := debootstrap plasma-wayland-protocols
# The benchmarks: Google Benchmark, the baselines, the report (Python) and its
# count of system calls.
BENCH_PACKAGES := libbenchmark-dev rapidjson-dev libsimdjson-dev python3 strace
# The Windows Installer package: wixl, msibuild and msidump, and a stopped clock.
MSI_PACKAGES := msitools wixl faketime
# Signed releases (SIGN_PKCS12, SIGN_GPG_KEY; tools/signing.py) and their
# test's throwaway certificates and key.
SIGN_PACKAGES := osslsigncode gnupg openssl
# The demo: Wine for the Windows host, an Xvfb server and xdotool for the Linux one.
DEMO_PACKAGES := $(WINE_PACKAGES) xvfb xdotool

.PHONY: all build linux build-tests test test-asan test-desktops fuzz coverage soak demo bench dist msi deb rpm arch packages clean

FUZZ_PACKAGES := clang-16 libclang-rt-16-dev
COVERAGE_PACKAGES := gcovr
FUZZ_SECONDS ?= 60
GCOVR_FLAGS := --root . --object-directory build/coverage --exclude-directories '.*CompilerId.*' \
  --filter 'src/' --exclude '.*_test\.cpp$$' --exclude-unreachable-branches --exclude-throw-branches

all: build

# Everything any suite uses, for the targets that build the tests or a release.
packages:
	@tools/ensure-packages $(BUILD_PACKAGES) $(MINGW_PACKAGES) $(WINE_PACKAGES) $(TEST_PACKAGES) $(BROWSER_PACKAGES) $(CLIENT_PACKAGES) \
	  $(MSI_PACKAGES) $(SIGN_PACKAGES) $(DEB_PACKAGES) $(RPM_PACKAGES) $(ARCH_PACKAGES) $(WAYLAND_PACKAGES) \
	  $(ARM64_PACKAGES)

# The programs as released, without tests: the dist-linux and dist-windows
# presets (build/dist-linux/bin, build/dist-windows/bin), and the cursor tool
# the Windows demo reads and sets Wine's cursor with.
define build-programs
cmake --preset dist-linux >/dev/null
cmake --build --preset dist-linux
cmake --preset dist-windows >/dev/null
cmake --build --preset dist-windows --target shipped nudge-cursor
endef

# make and make demo install only what they use, and not what those packages
# merely recommend.
build:
	@tools/ensure-packages --no-recommends $(BUILD_PACKAGES) $(MINGW_PACKAGES)
	$(build-programs)

# The Linux programs alone, as released (build/dist-linux/bin), for an
# extension's author on Linux.
linux:
	@tools/ensure-packages --no-recommends $(BUILD_PACKAGES)
	cmake --preset dist-linux >/dev/null
	cmake --build --preset dist-linux

# The linux, windows and linux-arm64 presets: the programs and their tests.
build-tests: packages
	cmake --preset linux
	cmake --build --preset linux
	cmake --preset windows
	cmake --build --preset windows
	cmake --preset linux-arm64
	cmake --build --preset linux-arm64

# Every test, natively, natively with sanitizers and under Wine; the unit,
# protocol and pointer suites of the arm64 programs under qemu, their
# hardening and their Debian package and RPM.
test: build-tests test-asan
	ctest --preset linux
	ctest --preset windows
	ctest --preset linux-arm64

# The Wayland suites (tests/wayland) on the desktops of Debian 13 and Debian
# testing, against the programs of the linux preset, each desktop in a chroot
# of its release (tests/desktops/run). Not part of make test: the chroots are
# built once (about 1.5 GB each) in /var/cache/nudge-desktops, or in
# NUDGE_DESKTOPS_CACHE, and reused.
test-desktops:
	@tools/ensure-packages $(BUILD_PACKAGES) $(TEST_PACKAGES) $(WAYLAND_PACKAGES) $(DESKTOP_PACKAGES)
	cmake --preset linux
	cmake --build --preset linux --target nudge-host nudge-pointer-client nudge-raw-motion-client nudge-kwin-input-client
	tests/desktops/run

# The native suite built with AddressSanitizer and UBSan: any report fails.
test-asan: packages
	cmake --preset linux-asan
	cmake --build --preset linux-asan
	ctest --preset linux-asan

# Every fuzz target for FUZZ_SECONDS each, or FUZZ_RUNS executions, with inputs
# of at most FUZZ_MAX_LEN bytes where given (clang 16: its libFuzzer; it needs
# __cpp_concepts raised by hand to accept libstdc++'s <expected>).
fuzz:
	@tools/ensure-packages $(BUILD_PACKAGES) $(FUZZ_PACKAGES)
	cmake --preset fuzz
	cmake --build --preset fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run build/fuzz

# Line and branch coverage of src/ by the native tests.
coverage: packages
	@tools/ensure-packages $(COVERAGE_PACKAGES)
	cmake --preset coverage
	cmake --build --preset coverage
	find build/coverage -name '*.gcda' -delete
	ctest --preset coverage
	gcovr build/coverage $(GCOVR_FLAGS) --txt
	gcovr build/coverage $(GCOVR_FLAGS) --branches --txt --print-summary

# One million mixed requests through one host process.
soak: packages
	cmake --preset linux
	cmake --build --preset linux --target nudge-host nudge-soak
	build/linux/bin/nudge-soak build/linux/bin/nudge-host

# A short session through nudge-host.exe under Wine, then one through the
# Linux host against the pointer of an Xvfb server.
demo:
	@tools/ensure-packages --no-recommends $(BUILD_PACKAGES) $(MINGW_PACKAGES) $(DEMO_PACKAGES)
	$(build-programs)
	@tools/demo
	@tools/demo-linux

# Benchmarks of the native code, built as shipped, against RapidJSON, simdjson and a floor
# host, printed as one table.
bench:
	@tools/ensure-packages $(BUILD_PACKAGES) $(BENCH_PACKAGES)
	cmake --preset bench
	cmake --build --preset bench
	bench/report build/bench

# The release archives and their checksums in dist/, built from the
# dist-windows and dist-linux presets (no tests); the same bytes wherever
# the tree is built. Signed: make dist SIGN_PKCS12=FILE SIGN_PASSWORD_FILE=FILE
# [SIGN_TIMESTAMP_URL=URL] [SIGN_GPG_KEY=ID] (tools/signing.py).
dist: packages
	tools/dist

# The per-user Windows Installer package in dist/ (SCOPE=machine: the
# per-machine one), for the sample extension or for yours: make msi
# CHROME_EXTENSION=ID[,ID...] FIREFOX_EXTENSION=ID HOST_NAME=NAME PRODUCT="..."
# MANUFACTURER="..." [SIGN_PKCS12=FILE SIGN_PASSWORD_FILE=FILE] (tools/msi reads them).
msi: packages
	tools/msi

# The Debian package in dist/, registered for the sample extension or, with
# these variables, for yours (ids comma-separated, checked before anything is
# built): make deb CHROME_EXTENSION=<id>[,<id>...] FIREFOX_EXTENSION=<id>
# HOST_NAME=com.example.host PRODUCT="Example helper" MANUFACTURER="Example Ltd"
# (MAINTAINER="Name <email>" for the control file); ARCH=arm64 for the
# package of the 64-bit ARM programs (amd64 by default). tools/deb reads them.
deb: packages
	tools/deb

# The RPM for Fedora, openSUSE and RHEL in dist/, with the variables of make
# deb (ARCH=aarch64 for the 64-bit ARM programs; x86_64 by default).
# tools/rpm reads them.
rpm: packages
	tools/rpm

# The Arch Linux package in dist/, built by makepkg from
# packaging/arch/PKGBUILD and the release archive, with the variables of
# make deb but ARCH (it is built for this machine's processor); as root,
# makepkg runs as BUILD_USER (default: nobody). tools/arch reads them.
arch: packages
	tools/arch

clean:
	rm -rf build dist
