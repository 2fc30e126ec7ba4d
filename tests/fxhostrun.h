// Running the fxhost program as a user would, from tests.
#pragma once

#include <string>
#include <vector>

struct ran_t {
    int code = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs fxhost with these arguments in the source folder, or in `dir` when given, with the
// environment and `env` ("NAME=value" each) on top; standard input is empty.
ran_t runfxhost(const std::vector<std::string>& args, const std::string& dir = "",
                const std::vector<std::string>& env = {});

// Runs a shell command line (test-made, fixed) and returns its standard output.
std::string shell(const std::string& command);

// A fresh empty folder under the test temp dir.
std::string scratchdir(const std::string& name);

// The bytes of a file, empty when it cannot be read.
std::string slurp(const std::string& path);
