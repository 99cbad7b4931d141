# Tolva Studio — the two commands are `make run` and `make test`; both set up what they need.

BUILD_DIR    ?= build
ASAN_DIR     ?= build-asan
TSAN_DIR     ?= build-tsan
FUZZ_DIR     ?= build-fuzz
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
BUILD_TYPE   ?= Release

CMAKE_FLAGS  := -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

MAKEFLAGS    += --no-print-directory

.PHONY: all setup build run install package test unit-tests asan-tests tsan tsan-tests fuzz-build fuzz-smoke fuzz bench format format-check clean

all: build

setup:
	@bash scripts/setup-debian.sh

# Builds the application and leaves it at build/tolva-studio; every target that builds
# anything depends on this one, so the program is always found there.
build: setup
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j$(JOBS)
	@test -x $(BUILD_DIR)/tolva-studio

run: build
	@bash scripts/run.sh $(ARGS)

# Installs the program, its desktop entry, icons, file type and manual page under PREFIX.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian package, in build/packages.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

# Every test: the unit and integration tests, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded ones under ThreadSanitizer, and a short fuzzing run of
# every fuzz target.
test: build unit-tests asan-tests tsan-tests fuzz-smoke

unit-tests: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

asan-tests: build
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DTOLVA_HEADLESS=ON -DTOLVA_SANITIZE=ON -DTOLVA_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_DIR) -j$(JOBS)
	@cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j$(JOBS)

# The tests whose code runs on several threads (engine and audio callback, stem streaming, MIDI
# output, package loading, web server, song-info scanner, settings and instance channel), under
# ThreadSanitizer.
TSAN_TESTS := FluidSynthEngine|Gapless|OutputRouting|StemStreamer|MidiOutSink|ClickTrack|PackageLoader|TolvaPackage|CaptureSession|WebServer|web\.sockets|Library|library
tsan: tsan-tests
tsan-tests: build
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_HEADLESS=ON -DTOLVA_TSAN=ON -DTOLVA_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_DIR) -j$(JOBS) --target engine_tests package_tests render_tests web_tests web_socket_tests library_tests
	@cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --output-on-failure -j$(JOBS) -R '$(TSAN_TESTS)'

fuzz-build: build
	@bash scripts/fuzz.sh build $(FUZZ_DIR)

# A short, bounded fuzzing run for the test suite.
fuzz-smoke: fuzz-build
	@SEED_TOOLS=$(BUILD_DIR) bash scripts/fuzz.sh run $(FUZZ_DIR) $(FUZZ_SECONDS)

# A longer fuzzing session: make fuzz FUZZ_SECONDS=3600
fuzz: FUZZ_SECONDS = 1800
fuzz: fuzz-build
	@SEED_TOOLS=$(BUILD_DIR) bash scripts/fuzz.sh run $(FUZZ_DIR) $(FUZZ_SECONDS)

bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

format:
	@find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

format-check:
	@find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run -Werror

clean:
	@rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
