# Quick start on Debian 12: `make demo` renders the effect into out/, `make test` runs the suite.
# Both install the missing Debian packages first (scripts/install-deps.sh).

BUILD ?= build
JOBS ?= $(shell nproc)
FXHOST = $(BUILD)/fxhost
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
RELEASE_BUILD ?= build-release
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
# the fuzz targets (tests/fuzz/NAME.cpp, seeds in tests/fuzz/seeds/NAME/), and the longest
# input of each; FUZZ_MAXLEN for one not named
FUZZ_TARGETS = frames elfsymbols timeline tracker sync png values project loadstate
FUZZ_MAXLEN = 4096
FUZZ_MAXLEN_frames = 1024
FUZZ_MAXLEN_elfsymbols = 16384
FUZZ_MAXLEN_sync = 1024
FUZZ_MAXLEN_values = 256

.PHONY: deps build test test-sanitize fuzz fuzz-build $(addprefix fuzz-,$(FUZZ_TARGETS)) demo bench \
	install package package-check clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# fxhost into PREFIX: bin/fxhost, the module in lib/fxhost/, its data in share/fxhost/, the
# README and the man page.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package fxhost_VERSION_ARCH.deb in $(BUILD)/, its program and module stripped of
# their debug information.
package: build
	cd $(BUILD) && cpack -G DEB

# The package checked by lintian (an error fails), installed into a fresh Debian 12 in
# $(BUILD)/package-root and run there (root): scripts/check-package.sh.
package-check: package
	bash scripts/check-package.sh $(BUILD)

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer; any report fails,
# the exit-time leak check's too, in every test and every fxhost a test runs (the sanitizers'
# defaults, and the one library whose leaks are left out: cmake/sanitizer_options.cpp). Each test
# runs once: a failure is a failure. Not the soak: ASan's quarantine of freed memory grows the
# resident size it checks, and it takes minutes there (the fuzzer drives bad parameters under
# both sanitizers instead).
test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -LE soak

# Every fuzz target (clang, libFuzzer, ASan and UBSan) for FUZZ_SECONDS, one after the other,
# each on its corpus in $(FUZZ_BUILD)/corpus/NAME, which starts as a copy of its seeds; what one
# finds is written to $(FUZZ_BUILD)/NAME-crash-* and fails the target. `make fuzz-NAME` runs one.
fuzz: $(addprefix fuzz-,$(FUZZ_TARGETS))

fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DFX_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

$(addprefix fuzz-,$(FUZZ_TARGETS)): fuzz-%: fuzz-build
	mkdir -p $(FUZZ_BUILD)/corpus/$*
	cp -R tests/fuzz/seeds/$*/. $(FUZZ_BUILD)/corpus/$*/
	$(FUZZ_BUILD)/tests/fuzz/fuzz_$* -max_total_time=$(FUZZ_SECONDS) \
		-max_len=$(or $(FUZZ_MAXLEN_$*),$(FUZZ_MAXLEN)) -artifact_prefix=$(FUZZ_BUILD)/$*- \
		$(FUZZ_BUILD)/corpus/$*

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
