// Shader sources from a folder of .glsl files (--shaders DIR), and what the runtime remembers of
// each program it built, so that a file saved again rebuilds the programs that take from it.
#include "fxhost/runtime/runtime.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

constexpr const char* glslextension = ".glsl";
// the end of the names cmake/embed.cmake gives the pointers to the sources it embeds
constexpr const char* embeddedsuffix = "_glsl";
// the folder's file names, as a render's parent hands them to its workers (inputs_put)
constexpr const char* namesinput = "--shaders";
constexpr char nameend = '\0';

// A .glsl file of the folder, read only once a source may be it: of the source's length, or of
// the name the module gives the source.
struct shaderfile_t {
    std::string name;   // "particle.frag.glsl"
    std::string path;   // with the folder as given: "render/particle.frag.glsl"
    std::string file;   // the path made absolute at open: read in whatever folder `first` runs
    uintmax_t size = 0; // its size at the last look
    bool read = false;  // `first` and `text` hold it
    std::string first;  // its text when first read
    std::string text;   // its text now
    std::string built;  // its text when a program last built with it; "" while none has
    std::string saved;  // with trials: its text saved, not tried yet (`waiting`), or under trial
    bool waiting = false;
    filewatch_t watch;
    bool taken = false; // a program took a stage from it
};

// A program the runtime built: its object, the sources the module gave, the file each stage
// takes its text from (-1: the module's own source) and the messages of its last failure.
struct program_t {
    shader_t* shader = nullptr;
    std::string given[shader_stages];
    int file[shader_stages] = {-1, -1, -1};
    std::string error; // "" while its sources build
};

struct registry_t {
    std::string folder;              // as given; "" while none is open
    std::vector<shaderfile_t> files; // by name
    std::vector<program_t> programs; // in the order they were made
    std::string self;                // this program, for trials
    int64_t trialbytes = 0;          // the budget of a trial; 0: none is made
    pid_t trial = -1;                // the trial under way, of the saved text of `trialfile`
    int trialfile = -1;
};

// Never destroyed: the destructors of shader_t objects of static lifetime (the host's own, a
// test's) may run after those of this file's objects.
registry_t& registry() {
    static registry_t* r = new registry_t;
    return *r;
}

// A file name as CMake's MAKE_C_IDENTIFIER writes it: each character other than a letter or a
// digit an underscore, and one more before a leading digit.
std::string cidentifier(const std::string& name) {
    std::string id = name;
    for (char& c : id)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    if (!id.empty() && isdigit(static_cast<unsigned char>(id[0]))) id.insert(0, "_");
    return id;
}

// The name the module gives the source at `source`: that of a pointer to it ending in
// embeddedsuffix, in the symbol table of the object the source lies in; "" when none is.
std::string embeddedname(const char* source) {
    uintptr_t base = 0;
    std::string object = elf_objectfile(source, base);
    if (object.empty()) return "";
    for (const auto& [offset, name] : elf_symbols(object.c_str())) {
        const char* pointer = nullptr;
        if (!endsin(name, embeddedsuffix)) continue;
        memcpy(&pointer, reinterpret_cast<const void*>(base + offset), sizeof pointer);
        if (pointer == source) return name;
    }
    return "";
}

// The file `name` of the folder `dir` (as given), not read.
shaderfile_t filein(const std::string& dir, const std::string& name) {
    shaderfile_t f;
    f.name = name;
    f.path = dir.back() == '/' ? dir + name : dir + "/" + name;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(f.path, ec);
    f.file = ec ? f.path : absolute.string();
    return f;
}

// A file of the folder read whole now (input_read): true when its text is there. The error
// names the file as the folder was given.
bool readnow(shaderfile_t& f, std::string& error) {
    if (!input_read(f.file, f.first, error, shaderfile_maxbytes)) {
        error = terminalsafe(f.path) + error.substr(terminalsafe(f.file).size()); // "FILE: ..."
        return false;
    }
    f.text = f.first;
    f.size = f.first.size();
    f.read = true;
    return true;
}

// The files of the folder `dir` as a render's parent found and read them (shaderfiles_keep).
std::vector<shaderfile_t> handedfiles(const std::string& dir) {
    std::vector<shaderfile_t> files;
    std::string names = inputs_get(namesinput);
    for (size_t at = 0, end = 0; at < names.size(); at = end + 1) {
        end = std::min(names.find(nameend, at), names.size());
        shaderfile_t f = filein(dir, names.substr(at, end - at));
        std::string unread; // said when a source may be it, as its parent would have
        readnow(f, unread);
        files.push_back(std::move(f));
    }
    return files;
}

// "16 MiB" of a whole number of mebibytes.
std::string mebibytes(size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

// Reads `f` when it has not been read: true when its text is there. A file that cannot be read
// (gone, grown past shaderfile_maxbytes) is said in one line, by its path as the folder was
// given, and taken by no source.
bool readfile(shaderfile_t& f) {
    std::string error;
    if (f.read || readnow(f, error)) return true;
    fprintf(stderr, "fxhost: --shaders: %s; no source is taken from it\n", error.c_str());
    return false;
}

// The file the source `source` of the module is taken from: one whose text, as first read or
// now, the source is byte for byte, else the one the module names it for; -1 when none.
int matchfile(const char* source) {
    std::vector<shaderfile_t>& files = registry().files;
    const size_t length = strlen(source);
    for (size_t i = 0; i < files.size(); ++i) {
        shaderfile_t& f = files[i];
        if (!f.read && (f.size != length || !readfile(f))) continue;
        if (f.first == source || f.text == source) return static_cast<int>(i);
    }
    std::string name = files.empty() ? "" : embeddedname(source);
    for (size_t i = 0; i < files.size() && !name.empty(); ++i)
        if (cidentifier(files[i].name) == name && readfile(files[i])) return static_cast<int>(i);
    return -1;
}

// Whether `p` takes a stage from file `index`.
bool takesfrom(const program_t& p, int index) {
    return std::find(std::begin(p.file), std::end(p.file), index) != std::end(p.file);
}

// The sources of `p`'s stages: the texts of its files now, the module's own elsewhere.
void sourcesof(const program_t& p, stagesource_t (&now)[shader_stages]) {
    const std::vector<shaderfile_t>& files = registry().files;
    for (int i = 0; i < shader_stages; ++i) {
        const shaderfile_t* f = p.file[i] >= 0 ? &files[p.file[i]] : nullptr;
        now[i] = f ? stagesource_t{f->text, shown(f->path)} : stagesource_t{p.given[i], ""};
    }
}

// Builds `p`'s program from the module's sources and the texts of its files now, its failure's
// messages into `p.error`; built, each file's text is the one that built. With `fallback`, a
// failure builds again from the texts of its files that built last, where any differs.
GLuint build(program_t& p, bool fallback) {
    std::vector<shaderfile_t>& files = registry().files;
    stagesource_t now[shader_stages], before[shader_stages];
    sourcesof(p, now);
    bool older = false; // a file's text that built last is not its text now
    for (int i = 0; i < shader_stages; ++i) {
        shaderfile_t* f = p.file[i] >= 0 ? &files[p.file[i]] : nullptr;
        before[i] = now[i];
        if (f && !f->built.empty() && f->built != f->text) {
            before[i].text = f->built;
            older = true;
        }
    }
    GLuint program = shader_build(now, p.error);
    for (int i = 0; i < shader_stages && program; ++i)
        if (p.file[i] >= 0) files[p.file[i]].built = files[p.file[i]].text;
    if (program || !fallback || !older) return program;
    std::string again;
    return shader_build(before, again);
}

// Rebuilds in place the programs that take a stage from file `index`, and says so; one that
// does not build keeps its program. True when there was one.
bool rebuild(int index) {
    int rebuilt = 0, failed = 0;
    for (program_t& p : registry().programs) {
        if (!takesfrom(p, index)) continue;
        GLuint program = build(p, false);
        if (!program) {
            ++failed;
            continue;
        }
        if (p.shader->program) glDeleteProgram(p.shader->program);
        p.shader->program = program;
        ++rebuilt;
    }
    std::string path = shown(registry().files[index].path);
    auto programs = [](int n) { return std::to_string(n) + (n == 1 ? " program" : " programs"); };
    if (rebuilt)
        fprintf(stderr, "fxhost: %s: rebuilt %s\n", path.c_str(), programs(rebuilt).c_str());
    if (failed)
        fprintf(stderr, "fxhost: %s: %s did not build; what ran before runs on\n", path.c_str(),
                programs(failed).c_str());
    if (!rebuilt && !failed)
        fprintf(stderr, "fxhost: %s changed; no program takes a source from it\n", path.c_str());
    return rebuilt || failed;
}

// Refuses the saved text of file `index`, whose trial went past its budget or crashed (wait
// status `status`): said in one line, and listed as the message of each program of the file.
void refuse(int index, int status) {
    registry_t& r = registry();
    std::string why = WIFSIGNALED(status)
                          ? "crashed in a trial build (" + describestatus(status) + ")"
                          : "went past the memory budget of " + budget_text(r.trialbytes) +
                                " in a trial build (--memory MiB sets it)";
    std::string message = shown(r.files[index].path) + ": its programs " + why;
    for (program_t& p : r.programs)
        if (takesfrom(p, index)) p.error = message;
    fprintf(stderr, "fxhost: %s; what ran before runs on\n", message.c_str());
}

// The programs of file `index` as they build with its saved text.
std::vector<trialprogram_t> trialsof(int index) {
    registry_t& r = registry();
    std::vector<trialprogram_t> programs;
    for (const program_t& p : r.programs) {
        if (!takesfrom(p, index)) continue;
        trialprogram_t t;
        sourcesof(p, t.stages);
        for (int i = 0; i < shader_stages; ++i)
            if (p.file[i] == index) t.stages[i].text = r.files[index].saved;
        programs.push_back(std::move(t));
    }
    return programs;
}

// Judges the trial under way once it has ended (its file's programs rebuilt, or refused), then
// starts one for the next file saved. True when programs were rebuilt or refused.
bool trials() {
    registry_t& r = registry();
    bool any = false;
    int status = 0;
    if (r.trial > 0) {
        trialend_t end = trial_ended(r.trial, status);
        if (end == trialend_t::running) return false;
        r.trial = -1;
        shaderfile_t& f = r.files[r.trialfile];
        if (end == trialend_t::refused) {
            refuse(r.trialfile, status);
            any = true;
        } else {
            f.text = f.saved;
            any = rebuild(r.trialfile) || any;
        }
    }
    for (size_t i = 0; i < r.files.size() && r.trial < 0; ++i) {
        shaderfile_t& f = r.files[i];
        if (!f.waiting) continue;
        f.waiting = false;
        if (f.saved == f.text) continue;
        std::vector<trialprogram_t> programs = trialsof(static_cast<int>(i));
        std::string error;
        pid_t pid = programs.empty() ? -1 : trial_start(r.self, r.trialbytes, programs, error);
        if (pid > 0) {
            r.trial = pid;
            r.trialfile = static_cast<int>(i);
            continue;
        }
        // nothing to try, or no trial to be had: built here, as without trials
        if (!error.empty())
            fprintf(stderr, "fxhost: %s: %s\n", shown(f.path).c_str(), error.c_str());
        f.text = f.saved;
        any = rebuild(static_cast<int>(i)) || any;
    }
    return any;
}

// The regular .glsl files of the folder `dir`, each looked at, none read, in name order. False
// with "--shaders DIR: reason" when it is no folder or holds more than its bounds.
bool listfolder(const std::string& dir, std::vector<shaderfile_t>& files, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = "--shaders " + quote(dir) + ": not a folder";
        return false;
    }
    uintmax_t total = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code kind;
        if (!endsin(name, glslextension) || !it->is_regular_file(kind)) continue;
        shaderfile_t f = filein(dir, name);
        f.watch = file_watch(f.path); // before any read: a change after it is seen
        f.size = f.watch.loaded.size;
        total += f.size;
        std::string bound;
        if (files.size() == shaderfolder_maxfiles)
            bound = "more than " + std::to_string(shaderfolder_maxfiles) + " .glsl files";
        else if (f.size > shaderfile_maxbytes)
            bound = shown(name) + " holds more than " + mebibytes(shaderfile_maxbytes);
        else if (total > shaderfolder_maxbytes)
            bound = "its .glsl files hold more than " + mebibytes(shaderfolder_maxbytes);
        if (!bound.empty()) {
            error = "--shaders " + quote(dir) + ": " + bound + " (a shader folder holds at most " +
                    std::to_string(shaderfolder_maxfiles) + " .glsl files of up to " +
                    mebibytes(shaderfile_maxbytes) + ", " + mebibytes(shaderfolder_maxbytes) +
                    " in all)";
            return false;
        }
        files.push_back(std::move(f));
    }
    if (ec) {
        error = "--shaders " + quote(dir) + ": " + ec.message();
        return false;
    }
    std::sort(files.begin(), files.end(),
              [](const shaderfile_t& a, const shaderfile_t& b) { return a.name < b.name; });
    return true;
}

} // namespace

bool shaderfiles_open(const std::string& dir, std::string& error) {
    std::vector<shaderfile_t> files;
    if (inputs_handed())
        files = handedfiles(dir);
    else if (!listfolder(dir, files, error))
        return false;
    shaderfiles_close();
    registry().folder = dir;
    registry().files = std::move(files);
    return true;
}

const std::string& shaderfiles_folder() {
    return registry().folder;
}

std::string shaderfiles_report() {
    const registry_t& r = registry();
    if (r.folder.empty()) return "";
    std::string taken, untaken;
    for (const shaderfile_t& f : r.files) {
        std::string& list = f.taken ? taken : untaken;
        list += (list.empty() ? "" : ", ") + shown(f.name);
    }
    std::string line = "--shaders " + shown(r.folder) + ": took " +
                       (taken.empty() ? "nothing" : taken) + " from the folder";
    if (r.files.empty()) return line + ": it holds no .glsl file";
    return untaken.empty() ? line : line + "; no source of the module is " + untaken;
}

bool shaderfiles_poll() {
    std::vector<shaderfile_t>& files = registry().files;
    bool any = false;
    for (size_t i = 0; i < files.size(); ++i) {
        shaderfile_t& f = files[i];
        if (!file_settled(f.watch, f.path)) continue;
        if (!f.read) { // no source took it: looked at again by its size
            f.size = f.watch.loaded.size;
            any = rebuild(static_cast<int>(i)) || any;
            continue;
        }
        std::string text, error;
        if (!file_read(f.path, text, error, shaderfile_maxbytes)) {
            fprintf(stderr, "fxhost: %s; keeping its text before\n", error.c_str());
            continue;
        }
        if (registry().trialbytes > 0) {
            // saved again while on trial: that trial is of a text gone
            if (registry().trial > 0 && registry().trialfile == static_cast<int>(i)) {
                trial_stop(registry().trial);
                registry().trial = -1;
            }
            f.saved = std::move(text);
            f.waiting = true;
            continue;
        }
        if (text == f.text) continue;
        f.text = std::move(text);
        any = rebuild(static_cast<int>(i)) || any;
    }
    return registry().trialbytes > 0 ? trials() || any : any;
}

void shaderfiles_trials(const std::string& self, int64_t bytes) {
    registry().self = self;
    registry().trialbytes = bytes;
}

void shaderfiles_keep() {
    registry_t& r = registry();
    if (r.folder.empty()) return;
    std::string names;
    for (shaderfile_t& f : r.files) {
        std::string unread; // kept as such: a worker's source takes nothing from it
        if (!f.read) readnow(f, unread);
        names += f.name + nameend;
    }
    inputs_put(namesinput, names);
}

void shaderfiles_close() {
    if (registry().trial > 0) trial_stop(registry().trial);
    registry().trial = -1;
    registry().folder.clear();
    registry().files.clear();
    for (program_t& p : registry().programs)
        std::fill(std::begin(p.file), std::end(p.file), -1);
}

std::vector<std::string> shader_errors() {
    std::vector<std::string> errors;
    for (const program_t& p : registry().programs)
        if (!p.error.empty()) errors.push_back(p.error);
    return errors;
}

GLuint shaderfiles_build(shader_t& shader, const char* const (&given)[shader_stages]) {
    program_t p;
    p.shader = &shader;
    for (int i = 0; i < shader_stages; ++i) {
        if (!given[i]) continue;
        p.given[i] = given[i];
        p.file[i] = matchfile(given[i]);
        if (p.file[i] >= 0) registry().files[p.file[i]].taken = true;
    }
    GLuint program = build(p, true);
    std::vector<program_t>& programs = registry().programs;
    auto made = std::find_if(programs.begin(), programs.end(),
                             [&](const program_t& q) { return q.shader == &shader; });
    if (made != programs.end())
        *made = std::move(p);
    else
        programs.push_back(std::move(p));
    return program;
}

void shaderfiles_forget(const shader_t& shader) {
    std::vector<program_t>& programs = registry().programs;
    programs.erase(std::remove_if(programs.begin(), programs.end(),
                                  [&](const program_t& p) { return p.shader == &shader; }),
                   programs.end());
}
