# SPDX-License-Identifier: Apache-2.0
# Set-up, build, demo and test in one place. See README.md.
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps deps-fuzz build build-asan demo test test-normal test-asan bench install fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

deps-fuzz:
	@bash scripts/install-deps.sh fuzz

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The sanitizer build is the suite's: -O0, since -O1 makes its build take
# far longer than it saves its tests, and line tables only (-g1), which is
# all a sanitizer's report needs.
$(BUILD_ASAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DZAQ_SANITIZE=ON \
		-DZAQ_BUILD_BENCH=OFF

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)

# zaqctl first, shown at work on the demo unit, then the rest of the build.
demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target zaqctl
	./$(BUILD)/zaqctl --unit demo info
	@echo "zaqctl is $(BUILD)/zaqctl; building the rest (tests, benchmarks, the Python module)"
	cmake --build $(BUILD) -j $(JOBS)
	@echo 'zaqctl is $(BUILD)/zaqctl; try: ./$(BUILD)/zaqctl --help, or put it on the PATH: export PATH="$$PWD/$(BUILD):$$PATH"'

test-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

test: test-normal test-asan

# zaqctl's and the library's benchmarks, nightly.yml on 1, 10 and 50
# served units (bench/fleet_bench.py), then the console's times in headless
# Chromium held to their bounds (tests/browser/test_console.py).
bench: build
	./$(BUILD)/zaq_bench
	/usr/bin/python3 bench/fleet_bench.py $(BUILD)/zaqctl
	cd $(BUILD) && ZAQCTL=$$PWD/zaqctl ZAQ_ARTIFACTS=$$PWD/artifacts ZAQ_HOME=$$PWD/test-home ZAQ_HOLD_TIMES=1 \
		PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -s -p no:cacheprovider \
		../tests/browser/test_console.py -k "within or every_view"

# The library, its headers, CMake package and pkg-config file, zaqctl.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

$(BUILD_FUZZ)/build.ninja: | deps-fuzz
	cmake -S . -B $(BUILD_FUZZ) -G Ninja --toolchain fuzz/Toolchain.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DZAQ_FUZZ=ON -DZAQ_BUILD_TESTS=OFF -DZAQ_BUILD_BENCH=OFF -DZAQ_BUILD_PYTHON=OFF

# Every fuzz target for FUZZ_SECONDS, in parallel (fuzz/README.md).
fuzz: deps-fuzz $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets
	bash scripts/fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ)
