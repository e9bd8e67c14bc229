# Entry points for people and CI. Each target installs the Debian packages it
# needs first (as root; otherwise it prints the command to run).

BUILD_PACKAGES := cmake ninja-build g++ libgtest-dev googletest python3 strace
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix wine wine64
BENCH_PACKAGES := libbenchmark-dev rapidjson-dev libsimdjson-dev strace

.PHONY: all build test demo bench packages clean

all: build

packages:
	@tools/ensure-packages $(BUILD_PACKAGES) $(WINDOWS_PACKAGES)

build: packages
	cmake --preset linux
	cmake --build --preset linux
	cmake --preset windows
	cmake --build --preset windows

# Every test, natively and under Wine.
test: build
	ctest --preset linux
	ctest --preset windows

# A short session through nudge-host.exe under Wine.
demo: build
	@tools/demo

# Benchmarks of the native build against RapidJSON, simdjson and a floor
# host, printed as one table.
bench:
	@tools/ensure-packages $(BUILD_PACKAGES) $(BENCH_PACKAGES)
	cmake --preset linux
	cmake --build --preset linux
	bench/report build/linux

clean:
	rm -rf build
