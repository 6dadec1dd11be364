# Entry points for developers and CI. Every target installs what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
WINDOWS_BUILD ?= build-windows
FUZZ_SECONDS ?= 60
# The test binaries the ThreadSanitizer build runs: the threaded layers.
TSAN_TESTS := tests/transport/voxhall_transport_tests tests/protocol/voxhall_protocol_tests \
              tests/host/voxhall_host_tests
JOBS       ?= $(shell nproc)
# One compiler cache for every configuration and checkout: paths below the
# parent folder are hashed relative to it, so another clone reuses the entries.
export CCACHE_BASEDIR ?= $(abspath $(CURDIR)/..)
export CCACHE_NOHASHDIR ?= 1

.PHONY: deps configure build build-asan tsan fuzz run test clean install deb windows windows-test

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build is a Clang build, which also checks the locking
# annotations (-Wthread-safety, an error like every warning).
build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOXHALL_SANITIZE=ON \
	  -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The transport, protocol and host tests under ThreadSanitizer.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOXHALL_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	set -e; for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/$$t; done

# Builds the libFuzzer harnesses (Clang, ASan and UBSan) and runs each for
# FUZZ_SECONDS on its seed corpus, printing its executions and coverage.
# New inputs land in $(FUZZ_BUILD)/corpus/<harness>; crashes in
# $(FUZZ_BUILD)/findings. Not part of `make test`, which replays the corpora.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOXHALL_FUZZ=ON \
	  -DVOXHALL_SANITIZE=ON -DVOXHALL_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target voxhall-fuzzers
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The Windows build, cross-compiled with MinGW-w64 (cmake/mingw-w64.cmake):
# $(WINDOWS_BUILD)/voxhall-server.exe, voxhall-signal.exe, the tray front
# and the unit tests, linked statically so they need only Windows's own DLLs.
windows: deps
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  --toolchain $(CURDIR)/cmake/mingw-w64.cmake
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows build's tests under Wine: the unit tests, and the Windows
# integration test, which the Linux build ($(BUILD)) provides.
windows-test: windows
	cmake --build $(BUILD) -j $(JOBS) --target voxhall_windows_tests
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

# Starts the server with its defaults; its files land in run/. Builds the
# server binary only, not the tests, tools or desktop front.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target voxhall-server
	mkdir -p run
	cd run && exec ../$(BUILD)/voxhall-server -httpdocs=$(CURDIR)/httpdocs

test: build build-asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) tsan
	$(MAKE) windows-test

# Installs the server (and the desktop front, when built) under PREFIX;
# DESTDIR=/some/root stages the installation there.
PREFIX ?= /usr/local
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target voxhall-programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# voxhall-server_<version>_<arch>.deb in the current folder, from the normal
# build's binary (built only when missing or out of date), checked by lintian.
deb: configure
	cmake --build $(BUILD) -j $(JOBS) --target voxhall-server
	deb=$$(scripts/make-deb $(BUILD) .) && echo "$$deb" && lintian --fail-on error "$$deb"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD)
