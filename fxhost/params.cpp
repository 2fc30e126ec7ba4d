// `fxhost params`: the host parameters the effect reads, listed.
#include "fxhost/fxhost.h"

#include <CLI/CLI.hpp>

#include <cstdio>

CLI::App* add_params(CLI::App& app) {
    return app.add_subcommand(
        "params",
        "list the host parameters the effect reads: type, default, range, what each does");
}

int params_run() {
    fputs(hostparams_listing().c_str(), stdout);
    return 0;
}
