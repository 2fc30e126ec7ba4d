# Quick start on Debian 12: `make demo` renders the effect into out/, `make test` runs the suite.
# Both install the missing Debian packages first (scripts/install-deps.sh).

BUILD ?= build
JOBS ?= $(shell nproc)
FXHOST = $(BUILD)/fxhost

.PHONY: deps build test demo bench clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	mkdir -p out
	$(FXHOST) render --seconds 10 --fps 60 --size 1280x720 --params data/demo-timeline.txt \
		-o out/demo.mp4 --contact-sheet out/demo-sheet.png
	@echo "demo: the video is out/demo.mp4, its contact sheet out/demo-sheet.png"

bench: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS) --target fxbench
	taskset -c 0 build-release/bench/fxbench --benchmark_counters_tabular=true

clean:
	rm -rf $(BUILD) out
