// tests/fuzz: one libFuzzer target a parser of outside input, each in NAME.cpp with its seeds in
// seeds/NAME/ (tests/fuzz/CMakeLists.txt adds a target with one add_fuzzer line, the Makefile's
// FUZZ_TARGETS runs it with one word). Every target but `frames` needs no GL.
//
// Built with clang and FX_FUZZ, each is fuzz_NAME, which `make fuzz` runs on a copy of its
// seeds. In the normal build each is replay_NAME instead: the same LLVMFuzzerTestOneInput
// behind the main of replay.cpp, which runs it once on every seed, so the suite replays them.
//
// A target checks what the parser gives as well as what the sanitizers see; a failed check
// prints what failed and aborts, so libFuzzer keeps the input.
#pragma once

#include "fxhost/fxhost.h"

#include <string>

// Prints "fuzz: " and `what`, then aborts.
[[noreturn]] void fuzz_fail(const std::string& what);

// Checks a timeline a reader accepted: every track has a key of its own, its keys in time
// order, at finite times from 0 and with finite values; what a track gives at its keys,
// between them and around them is finite, and whole and within int range for a track set as
// an int.
void fuzz_checktimeline(const timeline_t& timeline);
