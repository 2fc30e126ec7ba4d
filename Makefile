# Quick start on Debian 12: `make demo` renders the effect into out/, `make test` runs the suite.
# Both install the missing Debian packages first (scripts/install-deps.sh).

BUILD ?= build
JOBS ?= $(shell nproc)
FXHOST = $(BUILD)/fxhost
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
RELEASE_BUILD ?= build-release
FUZZ_SECONDS ?= 60
FUZZ_MAXLEN = 1024

.PHONY: deps build test test-sanitize fuzz demo bench clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer; any report fails.
# Not the soak: ASan's quarantine of freed memory grows the resident size it checks, and it
# takes minutes there (the fuzzer drives bad parameters under both sanitizers instead).
test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -LE soak

# The frame fuzzer (clang, libFuzzer, ASan and UBSan) for FUZZ_SECONDS on the seeds of
# tests/fuzz/corpus; what it finds is written to $(FUZZ_BUILD)/crash-* and fails the target.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DFX_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_frames
	mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/tests/fuzz/fuzz_frames -max_total_time=$(FUZZ_SECONDS) -max_len=$(FUZZ_MAXLEN) \
		-artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus tests/fuzz/corpus

demo: build
	mkdir -p out
	$(FXHOST) render --seconds 10 --fps 60 --size 1280x720 --params data/demo-timeline.txt \
		-o out/demo.mp4 --contact-sheet out/demo-sheet.png
	@echo "demo: the video is out/demo.mp4, its contact sheet out/demo-sheet.png"

bench: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target fxbench
	taskset -c 0 $(RELEASE_BUILD)/bench/fxbench --benchmark_counters_tabular=true

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD) out
