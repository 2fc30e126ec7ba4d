// fxbench: sets up the module in a headless context, then runs every benchmark.
#include "bench/bench.h"
#include "fxhost/fxhost.h"
#include "module/module.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken the flags it knows out of argv, so anything left is a mistyped
    // option and ends the run before a context is opened.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return exit_failed;
    std::string error;
    if (!gl_open(error)) {
        fprintf(stderr, "fxbench: no OpenGL context: %s\n", error.c_str());
        return exit_nocontext;
    }
    // Has to follow gl_open, because the module's shaders are built in here and need a context;
    // shader_failures is read just after.
    first(nullptr);
    if (shader_failures) {
        fprintf(stderr, "fxbench: the module's shaders did not build\n");
        return exit_failed;
    }
    registersimulation();
    registerframe();
    registerseek();
    benchmark::RunSpecifiedBenchmarks();
    last(nullptr);
    benchmark::Shutdown();
    return 0;
}
