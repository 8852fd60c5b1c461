# Set-up and everyday commands. `make run` and `make test` install what is missing first.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: setup build bridge-types run test test-cpp test-web test-e2e test-asan test-tsan bench fuzz clean

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)

# The page's types of the native commands (web/src/lib/native/generated.ts), written from the
# command records without building the rest; every build writes them too.
bridge-types: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) --target kv_bridge_types
	@cp $(BUILD)/generated/native.ts web/src/lib/native/generated.ts

run: build
	@bash scripts/run.sh $(BUILD) $(RUN_ARGS)

test: build
	@bash scripts/test.sh $(BUILD)

# Address and undefined-behaviour sanitizers over the C++ suites.
test-asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j$$(nproc)

# The thread sanitizer over the C++ suites (scripts/tsan.supp says what it cannot judge).
test-tsan: setup
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp" ctest --output-on-failure -j$$(nproc)

bench:
	@bash scripts/setup.sh bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON -DKV_TESTS=OFF >/dev/null
	@cmake --build build-bench
	@bash scripts/bench.sh build-bench

# libFuzzer targets under ASan/UBSan, each run for FUZZ_SECONDS (default 600); see scripts/fuzz.sh.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?= csv json base64 pg_tree xlsx ods xls xlsb
# Debian 12's clang-16 package (installed by `scripts/setup.sh fuzz`): Debian 12's default clang,
# 14, cannot compile libstdc++'s std::expected (its destructors need C++20's conditionally trivial
# special members, which clang has from 16 on). Another clang of 16 or later may be named instead.
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16
fuzz:
	@bash scripts/setup.sh fuzz
	@command -v $(FUZZ_CXX) >/dev/null || { echo "fuzz: $(FUZZ_CXX) not found: run scripts/setup.sh fuzz, or name a clang of 16 or later in FUZZ_CC and FUZZ_CXX" >&2; exit 2; }
	@CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON -DKV_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) --target kv_fuzz_targets
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TARGETS="$(FUZZ_TARGETS)" bash scripts/fuzz.sh $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-bench $(FUZZ_BUILD)
