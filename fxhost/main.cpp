// fxhost: loads the effect module and drives it frame by frame, headless into files
// (`fxhost render`) or live in a window (`fxhost play`); `fxhost join` joins the chunks of a take
// rendered apart, `fxhost params` lists the keys it reads. Each command wires its own options
// (add_render and the others); main builds the app, parses and runs the command given.
#include "fxhost/fxhost.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

constexpr const char* modulefile = "libparticle.so";

// Where this program finds its module and its data root: in the build tree it was built in,
// the module beside it and the source folder; elsewhere, installed, the folders beside bin/.
layout_t ownlayout() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) return layout_t{modulefile, ""};
    if (fs::equivalent(bin, FXHOST_BUILDDIR, ec))
        return layout_t{(bin / modulefile).string(), FXHOST_SOURCEDIR};
    fs::path prefix = bin.parent_path();
    return layout_t{(prefix / FXHOST_MODULEDIR / modulefile).string(),
                    (prefix / FXHOST_DATADIR).string()};
}

// "fxhost 0.4.0 (abc1234)": the project's version and, built from a checkout, its revision.
std::string versionline() {
    std::string revision = FXHOST_REVISION;
    return std::string("fxhost ") + FXHOST_VERSION +
           (revision.empty() ? "" : " (" + revision + ")");
}

// "; did you mean --set?" for the first of `args` that looks like a flag `cmd` does not have
// and lies near one it has; "" when none does.
std::string flaghint(const CLI::App& cmd, const std::vector<std::string>& args) {
    std::vector<std::string> flags;
    for (const CLI::Option* o : cmd.get_options()) {
        for (const std::string& name : o->get_lnames())
            flags.push_back("--" + name);
        for (const std::string& name : o->get_snames())
            flags.push_back("-" + name);
    }
    for (const std::string& arg : args) {
        if (arg.size() < 2 || arg[0] != '-') continue;
        std::string flag = arg.substr(0, arg.find('='));
        if (std::find(flags.begin(), flags.end(), flag) != flags.end()) continue;
        std::string near = nearestkey(flag, flags);
        if (!near.empty()) return "; did you mean " + near + "?";
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    // play's trial build, which no user starts: "fxhost trial-build MIB"
    int64_t trialmib = 0;
    if (argc == 3 && strcmp(argv[1], trial_command) == 0 &&
        number_read(argv[2], minmemorymib, maxmemorymib, trialmib) == std::errc())
        trial_run(trialmib << 20);
    CLI::App app{"fxhost: runs the particle effect module, headless into files or live in a "
                 "window. Exit codes: 0 done, 1 failed, 2 bad input, 3 no OpenGL context.",
                 "fxhost"};
    app.require_subcommand(1);
    app.set_version_flag("--version", versionline(), "print the version and exit");
    renderoptions_t render;
    playoptions_t play;
    joinoptions_t join;
    add_render(app, render);
    add_play(app, play);
    const CLI::App* params = add_params(app);
    add_join(app, join);
    const CLI::App* commands[] = {render.cmd, play.cmd, params, join.cmd};

    if (argc > 1 && argv[1][0] != '-' &&
        std::none_of(std::begin(commands), std::end(commands),
                     [&](const CLI::App* c) { return c->get_name() == argv[1]; }))
        return fail(exit_badinput, "unknown command " + quote(argv[1]) +
                                       ": the commands are render, play, join and params");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) { // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const CLI::App* cmd = &app;
        for (const CLI::App* sub : commands)
            if (argc > 1 && sub->get_name() == argv[1]) cmd = sub;
        std::string hint = flaghint(*cmd, std::vector<std::string>(argv + 1, argv + argc));
        return fail(exit_badinput, terminalsafe(e.what() + hint));
    }

    if (*params) return params_run();
    if (*join.cmd) return join_command(join);
    if (*play.cmd) return play_command(play, ownlayout());
    return render_command(render, ownlayout(), argc, argv);
}
