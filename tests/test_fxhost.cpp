// fxhost as a user runs it: bad inputs, reproducible renders, outputs and the operations dump.
#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Frames of a binary PPM stream: each a "P6\nW H\n255\n" header and W x H x 3 bytes.
struct ppm_t {
    // Counts the headers accepted. A last frame whose pixels are cut short is counted too, and it
    // is `valid` that tells it from a whole one.
    int frames = 0;
    // The size in the last header read. Frames are not compared with each other here, so a stream
    // of mixed sizes would keep the last one.
    ivec2 size{0};
    // Stays true for an empty stream, which has 0 frames and no bytes left over, so a test that
    // needs pictures checks `frames` as well.
    bool valid = true;
};

// A stand-in for ffmpeg on PATH, a shell script doing `body` (and, first, writing its process
// id to DIR/ffmpeg.pid); the PATH that finds it first. What fxhost asks of its encoders before
// it encodes ("-h encoder=NAME") is answered by the system's ffmpeg.
std::string fakeffmpeg(const std::string& dir, const std::string& body) {
    // Makes `dir` itself too when it is missing.
    std::filesystem::create_directories(dir + "/bin");
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before anything can run it. `$$` is the shell's own id: a body that ends in `exec PROGRAM`
    // keeps that id, so ffmpeg.pid then names the program itself.
    std::ofstream(dir + "/bin/ffmpeg")
        << "#!/bin/sh\n[ \"$2\" = -h ] && exec /usr/bin/ffmpeg \"$@\"\n"
        << "echo $$ > '" << dir << "/ffmpeg.pid'\n"
        << body << "\n";
    // A file made by ofstream has no execute bit, and a search of PATH passes over files that
    // cannot be executed, so without this line the system's ffmpeg would be found instead.
    std::filesystem::permissions(dir + "/bin/ffmpeg", std::filesystem::perms::owner_all);
    // In the NAME=VALUE form that fits both the environment list of runfxhost and a shell's
    // `export`. The system folders follow because the script's body uses cat, head and sleep.
    return "PATH=" + dir + "/bin:/usr/bin:/bin";
}

// The names in a folder, sorted.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> found;
    // Subfolders are listed like files; "." and ".." are skipped by the iterator itself.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        found.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, so the lists the tests compare need one.
    std::sort(found.begin(), found.end());
    return found;
}

// Walks the stream header by header, jumping over the pixels without looking at them. For one
// 40x20 frame the header "P6\n40 20\n255\n" takes 13 bytes and the pixels 40 x 20 x 3 = 2400, so
// the next header is expected at byte 2413. It stops at the first header that does not fit,
// leaving the frames counted so far.
ppm_t parseppm(const std::string& bytes) {
    ppm_t p;
    size_t at = 0;
    while (at < bytes.size()) {
        // the header, exactly: no comments, one newline before the pixels
        size_t end = bytes.find('\n', at);
        // A missing newline has to be carried along as npos: npos + 1 wraps to 0, and the search
        // would start again at the beginning of the stream and find a newline of the first header.
        end = end == std::string::npos ? end : bytes.find('\n', end + 1);
        end = end == std::string::npos ? end : bytes.find('\n', end + 1);
        int w = 0, h = 0;
        char tail = 0;
        std::string header = end == std::string::npos ? "" : bytes.substr(at, end + 1 - at);
        // sscanf alone is too lenient: a blank in its format matches any run of white space, and
        // %d takes leading zeros. Writing the header anew from the numbers read and comparing it
        // byte for byte refuses "P6\n040  20\n255\n", which the scan accepts.
        if (sscanf(header.c_str(), "P6\n%d %d\n255%c", &w, &h, &tail) != 3 || tail != '\n' ||
            header != "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n") {
            p.valid = false;
            return p;
        }
        // The cast comes first so that the product is computed in size_t and not in int. `at` may
        // land beyond the end when pixels are missing; the loop then ends and the last check
        // reports it.
        at = end + 1 + static_cast<size_t>(w) * h * 3;
        p.size = ivec2(w, h);
        ++p.frames;
    }
    // Missing pixels leave `at` past the end. Extra bytes after the last frame do not get this
    // far: the loop reads them as a header and refuses them. So text mixed into a stream of frames
    // makes it invalid.
    p.valid = at == bytes.size();
    return p;
}

// Writes `text` by its length, so zero bytes inside it are kept, and closes the file before
// returning. The folder has to exist, as ofstream makes none; a file of that name is replaced. The
// path returned is what the tests pass on to fxhost.
std::string writefile(const std::string& dir, const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

} // namespace

// Prepares one broken input of each kind, then runs fxhost once for each row of a table. A refusal
// has to exit with exit_badinput, hold the row's message and take exactly one line of standard
// error. To add a case, prepare its file above the table and give the shortest text that pins the
// cause.
TEST(Fxhost, BadInputsNameTheirCauseAndExitTwo) {
    std::string dir = scratchdir("bad");
    // The first line is good and the second lacks its value, so the row for it expects
    // "bad.txt:2:", which shows that lines are counted from 1.
    std::string timeline = writefile(dir, "bad.txt", "0 showdis 0\n1.5 showdis\n");
    std::string beats = writefile(dir, "beats.txt", "16b showdis 1\n");
    std::string notelf = writefile(dir, "notelf.so", "not an ELF file");
    // With 8 rows the valid ones are 0 to 7, so a key on row 8 is the first one past the end.
    std::string project = writefile(dir, "bad.rocket",
                                    "<sync rows=\"8\"><tracks><track name=\"k\">"
                                    "<key row=\"8\" value=\"1\" interpolation=\"0\"/>"
                                    "</track></tracks></sync>");
    std::string bases = dir + "/bases";
    std::filesystem::create_directories(bases);
    // std::string(4, '\0') holds four real zero bytes; a literal of zeros would be taken as a C
    // string and end at its first byte. The part of each name before the underscore is the base,
    // which gives this folder the three that the row expects: bad, intro and outro.
    writefile(bases, "intro_showdis.track", std::string(4, '\0'));
    writefile(bases, "outro_showdis.track", std::string(4, '\0'));
    writefile(bases, "bad_x-3a.track", std::string(4, '\0'));
    std::string readonly = dir + "/readonly";
    std::filesystem::create_directories(readonly);
    std::filesystem::permissions(readonly, std::filesystem::perms::owner_read);
    std::string fifo = dir + "/fifo.txt";
    // Nobody writes to this pipe, so a plain open for reading would wait for a writer and the run
    // would hang. The row passes only when the file's kind is found out without such a wait.
    mkfifo(fifo.c_str(), 0600);
    std::string looping = dir + "/looping.txt";
    // A link to itself: resolving it fails with an error other than "no such file", so it takes
    // another path through the reader than a missing name does.
    std::filesystem::create_symlink(looping, looping);
    // Longer than Linux allows for a file name (255 bytes) or a path (4096), so even asking about
    // the file fails; the row expects that to be told as a missing file.
    std::string longname(5000, 'n');
    // Holds a terminal escape sequence. The row expects the byte shown as the four characters
    // \x1b, so that a message quoting a file cannot clear the screen or move the cursor.
    std::string escline = writefile(dir, "esc.txt", "0 showdis\x1b[2J\n");
    std::string escnames = dir + "/escnames";
    std::filesystem::create_directories(escnames);
    // The same for a file's name instead of its contents: the empty track is refused as truncated,
    // and the message has to spell out both control bytes of the name.
    writefile(escnames, "t_a\x1b]0;x\x07.track", "");
    // effureso is one of the values that fxhost sets itself, so a timeline that keys it has to be
    // refused.
    std::string sized = writefile(dir, "sized.txt", "0 effureso 64\n");
    // One byte past the limit, the smallest length that is refused. The key is given three ways
    // below, in --set, in a text timeline and in a project, and each has to end in the same words.
    const std::string longkey(key_maxbytes + 1, 'k');
    std::string longtext = writefile(dir, "longkey.txt", "0 " + longkey + " 1\n");
    std::string longproject =
        writefile(dir, "longkey.rocket",
                  "<sync rows=\"8\"><tracks><track name=\"" + longkey + "\"/></tracks></sync>");
    // The shared part of those three messages. Only the first 80 bytes of the key are quoted, then
    // "...", which keeps the message readable however long the key is.
    const std::string longsaid = "key \"" + std::string(80, 'k') + "\"...: 256 bytes, longer than";
    // a module past the loader's bound, sparse: no byte of it need be read to refuse it
    std::string hugemodule = writefile(dir, "huge.so", "");
    // 3 << 30 is 3221225472 bytes, past what an int can hold, hence the cast before the shift.
    // Growing the file this way leaves a hole, so it takes next to no disk space.
    std::filesystem::resize_file(hugemodule, uintmax_t(3) << 30);
    // ELF headers of the other class and of another machine than this program's
    auto elfheader = [](char elfclass, uint16_t machine) {
        // Two literals, because E is a hexadecimal digit: in "\x7fELF" the escape would take it in
        // as well.
        std::string header = "\x7f"
                             "ELF";
        header += {elfclass, ELFDATA2LSB, EV_CURRENT};
        // The identification is 16 bytes long whatever the class, and the type and machine fields
        // start right behind it.
        header.resize(EI_NIDENT, '\0');
        header += {ET_DYN, 0, static_cast<char>(machine & 0xff), static_cast<char>(machine >> 8)};
        // Padded to the 64-bit header's size for both classes. The 32-bit header is shorter, so
        // neither file can be refused as cut off before its class and machine are looked at.
        header.resize(sizeof(Elf64_Ehdr), '\0');
        return header;
    };
    // Whether this build is a 64-bit one, from which follow the class that counts as foreign and
    // the numbers in the expected message.
    const bool wide = sizeof(void*) == 8;
#if defined(__aarch64__)
    // The foreign machine has to differ from the one the tests are built for, so it and the
    // expected texts are chosen together. A port to a further machine needs its own branch here.
    const uint16_t othermachine = EM_X86_64;
    const std::string machines = "x86-64; this fxhost runs on AArch64";
    const std::string unnamed = "machine 4660; this fxhost runs on AArch64";
#else
    const uint16_t othermachine = EM_AARCH64;
    const std::string machines = "AArch64; this fxhost runs on x86-64";
    const std::string unnamed = "machine 4660; this fxhost runs on x86-64";
#endif
    const uint16_t nonamemachine = 0x1234; // 4660, in no table of names
    // Both the class and the machine are foreign here, while the row expects the class to be
    // named: that pins the order in which the two are checked.
    std::string otherclass =
        writefile(dir, "otherclass.so", elfheader(wide ? ELFCLASS32 : ELFCLASS64, EM_386));
    // ELFCLASSNUM is the number of classes, so it is one past the last valid value.
    std::string noclass = writefile(dir, "noclass.so", elfheader(ELFCLASSNUM, othermachine));
    // The class is this program's own, so that the check gets past it and reaches the machine. The
    // file below does the same with a machine that has no name.
    std::string othermachinefile =
        writefile(dir, "othermachine.so", elfheader(wide ? ELFCLASS64 : ELFCLASS32, othermachine));
    std::string nonamefile =
        writefile(dir, "noname.so", elfheader(wide ? ELFCLASS64 : ELFCLASS32, nonamemachine));
    struct row {
        std::vector<std::string> args;
        std::string message;
        // Left empty by most rows, and then not checked. The .avi row uses it: the output is
        // refused, so the message must not speak of an ignored option.
        std::string unsaid = ""; // what the message must not hold
    };
    // Several numbers are chosen to look valid once cut to 32 bits: 4294967297 would become 1,
    // 4294967296/2 would become 0/2, and 2x-4294967295 would become 2x1. 2147483648 is one past
    // the largest int. A message ending in "\n" also pins that nothing follows it on the line.
    const row rows[] = {
        {{"render", "--bogus"}, "--bogus"},
        {{"render", "--sett", "x"}, "--sett; did you mean --set?"},
        {{"play", "--frames=2", "--whatch"}, "--whatch; did you mean --watch?"},
        {{"render", "--frames", "2", "-o", dir + "/two.png"},
         "two.png\": one file holds one frame (--frames 1); more need a pattern such as "},
        {{"render", "--frames", "1", "-o", "null", "--number-from", "-1"},
         "--number-from: must be 0 or more"},
        {{"render", "--fps", "30000/0"}, "--fps: expected a decimal number or N/D, got"},
        {{"render", "--fps", "1/2/3"}, "--fps: expected a decimal number or N/D, got"},
        {{"render", "--frames", "1", "-o", "null", "--backdrop", "red"},
         "--backdrop \"red\": no colour (#rgb, #rrggbb or r,g,b (0 to 1)) and no readable image"},
        {{"render", "--frames", "1", "-o", "null", "--backdrop", "#ff"}, "no colour"},
        {{"render", "--frames", "1", "-o", "null", "--contact-sheet", dir + "/cs.jpg"},
         "cs.jpg: it is written as a PNG; name a .png file"},
        {{"render", "--frames", "1", "-o", dir + "/x.avi", "--codec", "h264"},
         "output \"" + dir + "/x.avi\": expected a video",
         "ignored"},
        {{"render", "--size", "0x720"}, "--size"},
        {{"render", "--size", "1280"}, "expected WxH"},
        {{"render", "--size", "12x34x5"}, "expected WxH"},
        {{"render", "--fps", "0"}, "--fps"},
        {{"render", "--fps", "-30"}, "--fps"},
        {{"render", "--frames", "0"}, "zero frames"},
        {{"render", "--seconds", "0"}, "zero frames"},
        {{"render", "--seconds", "1", "--frames", "4"}, "--seconds excludes --frames"},
        {{"render", "--frames", "1", "-o", "/proc/no/such/out.mp4"}, "/proc/no/such/out.mp4"},
        {{"render", "--frames", "1", "--module", "/no/such/libparticle.so"},
         "/no/such/libparticle.so"},
        {{"render", "--frames", "1", "--module", NOENTRY_MODULE, "-o", "null"},
         "has no entry point 'first'"},
        {{"render", "--frames", "1", "--module", notelf, "-o", "null"},
         "cannot load module " + notelf + ": not an ELF file"},
        {{"render", "--frames", "1", "--module", otherclass, "-o", "null"},
         "cannot load module " + otherclass + ": a " + (wide ? "32" : "64") +
             "-bit ELF file; this fxhost loads " + (wide ? "64" : "32") + "-bit ones"},
        {{"render", "--frames", "1", "--module", noclass, "-o", "null"},
         "cannot load module " + noclass + ": an ELF file of no known class"},
        {{"render", "--frames", "1", "--module", othermachinefile, "-o", "null"},
         "cannot load module " + othermachinefile + ": an ELF file for " + machines + "\n"},
        {{"render", "--frames", "1", "--module", nonamefile, "-o", "null"},
         "cannot load module " + nonamefile + ": an ELF file for " + unnamed + "\n"},
        {{"render", "--frames", "1", "--module", dir, "-o", "null"},
         "cannot load module " + dir + ": cannot read: Is a directory"},
        {{"render", "--frames", "1", "--module", "/dev/zero", "-o", "null"},
         "cannot load module /dev/zero: cannot read: not a regular file"},
        {{"render", "--frames", "1", "--params", escline},
         "esc.txt:1: expected TIME KEY VALUE [step|linear|smooth|ramp|once], got \"0 "
         "showdis\\x1b[2J\"\n"},
        {{"render", "--frames", "1", "--params", timeline}, "bad.txt:2:"},
        {{"render", "--frames", "1", "--params", beats, "--bpm", "120", "--beats-per-bar", "0"},
         "--beats-per-bar"},
        {{"render", "--frames", "1", "--params", project}, "bad.rocket:1: row 8 past"},
        {{"render", "--frames", "1", "--params", bases}, "3 bases (bad, intro, outro)"},
        {{"render", "--frames", "1", "--params", bases + "/bad"}, "bad_x-3a.track: bad escape"},
        {{"render", "--frames", "1", "--params", bases + "/other"}, "no such file or folder"},
        {{"render", "--set", "showdis"}, "--set"},
        {{"render", "--backdrop", "#12"}, "--backdrop"},
        {{"render", "--rate", "0"}, "--rate"},
        {{"render", "--rate", "-60"}, "--rate"},
        {{"render", "--start", "-1"}, "--start"},
        {{"render", "--start", "1e300"}, "--start"},
        {{"render", "--frames", "9000000000000000000"}, "1e12 steps"},
        {{"render", "--png-level", "10"}, "--png-level: expected 0 to 9, got 10"},
        {{"render", "--png-level", "-1"}, "--png-level"},
        {{"render", "--png-level", "fast"}, "--png-level"},
        {{"render", "--jobs", "0"}, "--jobs"},
        {{"render", "--jobs", "many"}, "--jobs"},
        {{"render", "--jobs", "100000"}, "--jobs"},
        {{"render", "--jobs", "4294967297"}, "--jobs"},
        {{"render", "--worker", "4294967296/2"}, "--worker"},
        {{"render", "--frames", "-5"}, "--frames -5"},
        {{"render", "--size", "4294967297x2"}, "--size"},
        {{"render", "--size", "2x-4294967295"}, "--size"},
        {{"render", "--frames", "1", "-o", "null", "--size", "100000x64"},
         "--size 100000x64: larger than this GL's limit of "},
        {{"render", "--set", "do.todnak=2147483648"}, "do.todnak=2147483648"},
        {{"render", "--frames", "1", "-o", "null", "--set", "k=1,nan"},
         "--set \"k=1,nan\": expected key=value"},
        {{"render", "--frames", "1", "-o", "null", "--set", "k=inf,1"},
         "--set \"k=inf,1\": expected key=value"},
        {{"render", "--frames", "1", "-o", "null", "--set", "k=1e39,1"},
         "--set \"k=1e39,1\": expected key=value"},
        {{"render", "--frames", "1", "-o", "null", "--backdrop", "2,0,0"},
         "--backdrop \"2,0,0\": r, g and b must be"},
        {{"render", "--frames", "1", "-o", "null", "--backdrop", "nan,0,0"},
         "--backdrop \"nan,0,0\": r, g and b must be"},
        {{"render", "--frames", "1", "-o", "null", "--backdrop", "#-1-1-1"},
         "--backdrop \"#-1-1-1\": no colour"},
        {{"render", "--frames", "1", "-o", "null", "--fps", "1\x1b[2J"},
         "--fps: expected a decimal number or N/D, got \"1\\x1b[2J\"\n"},
        {{"render", "--fps", "0x3C"}, "--fps: expected a decimal number or N/D, got \"0x3C\""},
        {{"render", "--fps", " 60"}, "--fps: expected a decimal number or N/D, got \" 60\""},
        {{"render", "--fps", "+60"}, "--fps: expected a decimal number"},
        {{"render", "--seconds", "inf"}, "--seconds: expected a decimal number"},
        {{"render", "--seed", "0x10"}, "--seed: expected a whole number in decimal, got \"0x10\""},
        {{"render", "--frames", " 5"}, "--frames: expected a whole number"},
        {{"render", "--png-level", "1e0"}, "--png-level: expected a whole number"},
        {{"play", "--ui-scale", "0x1"}, "--ui-scale: expected a decimal number"},
        {{"render", "--frames", "1", "-o", "null", "--module", hugemodule},
         "cannot load module " + hugemodule + ": larger than 256 MiB"},
        {{"render", "--frames", "1", "-o", "null", "--params", escnames},
         "t_a\\x1b]0;x\\x07.track: truncated"},
        {{"render", "--frames", "1", "-o", "null", "--params", sized},
         "sized.txt: track effureso: the effect reads a vec2 there, which fxhost sets itself"},
        {{"render", "--frames", "1", "-o", "null", "--set", longkey + "=1"}, "--set: " + longsaid},
        {{"render", "--frames", "1", "-o", "null", "--params", longtext},
         "longkey.txt:1: " + longsaid},
        {{"render", "--frames", "1", "-o", "null", "--params", longproject},
         "longkey.rocket:1: " + longsaid},
        {{"render", "--frames", "1", "-o", "null", "--size", "64x36\x1b[2J"},
         "got \"64x36\\x1b[2J\"\n"},
        {{"render", "--frames", "1", "-o", "null", "--set", std::string(200, 'k') + "=x"},
         "\"" + std::string(80, 'k') + "\"..."},
        {{"render", "--frames", "1", "--fps", "0.000001", "-o", dir + "/slow.mp4"}, "--fps"},
        {{"render", "--frames", "1", "--params", "/dev/zero"}, "/dev/zero: cannot read: not a "},
        {{"render", "--frames", "1", "--params", fifo}, "fifo.txt: cannot read: not a regular"},
        {{"render", "--frames", "1", "--params", looping}, "looping.txt"},
        {{"render", "--frames", "1", "--params", longname}, "no such file"},
        {{"render", "--frames", "1", "-o", "null", "--contact-sheet", dir}, "not a plain file"},
        {{"render", "--frames", "1", "-o", "null", "--contact-sheet", notelf + "/sheet.png"},
         "--contact-sheet " + notelf + "/sheet.png: cannot make the folder"},
        {{"render", "--frames", "1", "-o", dir + "/x.mp4", "--contact-sheet", dir + "/./x.mp4"},
         "is the output itself"},
        {{"render", "--frames", "1", "-o", "null", "--data", "/no/such/folder"},
         "--data \"/no/such/folder\": not a folder"},
        {{"render", "--frames", "1", "-o", "null", "--data", notelf}, "not a folder"},
        {{"render", "--frames", "1", "-o", dir + "/x.webm", "--codec", "h264"},
         "--codec h264: " + dir + "/x.webm cannot hold it; .mp4, .mov or .mkv can"},
        {{"render", "--frames", "1", "-o", dir + "/x.mp4", "--codec", "vp8\x1b[2J"},
         "--codec \"vp8\\x1b[2J\": expected h264, hevc, vp9, av1, prores or ffv1"},
        {{"render", "--frames", "1", "-o", dir + "/x.mp4", "--crf", "99"},
         "--crf 99: h264 (libx264) takes a whole number from 0 to 51"},
        {{"render", "--frames", "1", "-o", dir + "/x.mkv", "--codec", "hevc", "--preset", "turbo"},
         "--preset turbo: hevc (libx265) takes ultrafast, "},
        {{"render", "--frames", "1", "-o", dir + "/x.mkv", "--pix-fmt", "rgb"},
         "--pix-fmt rgb: no such pixel format"},
        {{"play", "--frames", "-3"}, "--frames"},
        {{"play", "--frames", "0"}, "--frames"},
        {{"play", "--loop", "2:1"}, "--loop"},
        {{"play", "--loop", "1"}, "--loop"},
        {{"play", "--rate", "0"}, "--rate"},
        {{"play", "--sync", "localhost:99999"},
         "--sync: expected [HOST:]PORT with a port from 1 to 65535, got \"localhost:99999\""},
        {{"play", "--sync", "127.0.0.1:"}, "--sync: expected [HOST:]PORT"},
        {{"play", "--sync", "--bpm", "1e30"}, "--bpm, --rows-per-beat and --beats-per-bar: must "},
        {{"play", "--sync", "--rows-per-beat", "2000"}, "at most 10000, 1024 and 1024"},
        {{"play", "--audio", "music.ogg", "--bpm", "-120"}, "--bpm, --rows-per-beat and "},
        {{"play", "--checkpoint-every", "0"}, "--checkpoint-every: must be above 0 seconds"},
        {{"play", "--ui-scale", "9"}, "--ui-scale: expected 0.5 to 4"},
        {{"play", "--checkpoint-memory", "-1"}, "--checkpoint-memory: expected 0 to 1048576 MiB"},
        {{"play", "--audio", "/no/such/music.ogg"},
         "--audio /no/such/music.ogg: cannot read: No such file"},
        {{"play", "--audio", "/dev/zero"}, "--audio /dev/zero: cannot read: not a regular file"},
        {{"render", "--frames", "1", "-o", "null", "--params", bases + "/intro", "--rows-per-beat",
          "0"},
         "--rows-per-beat and --beats-per-bar: must be above 0"},
        {{"render", "--seed", "-1"}, "--seed"},
        {{"nosuchcommand"}, "nosuchcommand\": the commands are render, play, join and params"},
        {{"params", "extra"}, "extra"},
        {{"nosuch\x1b]0;title\x07"}, "unknown command \"nosuch\\x1b]0;title\\x07\""},
    };
    for (const row& r : rows) {
        ran_t ran = runfxhost(r.args);
        // The last argument labels a failure, as it is usually the one that differs from the
        // neighbouring rows.
        std::string what = r.args.back();
        EXPECT_EQ(ran.code, exit_badinput) << what << "\n" << ran.err;
        EXPECT_NE(ran.err.find(r.message), std::string::npos) << what << "\n" << ran.err;
        // Counts newlines over the whole of standard error, so a second message, a usage text or a
        // newline quoted raw from the input would fail the row.
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << "one line: " << ran.err;
        // The guard is needed: searching for an empty string succeeds at position 0, so rows
        // without `unsaid` would fail the check.
        if (!r.unsaid.empty()) {
            EXPECT_EQ(ran.err.find(r.unsaid), std::string::npos) << what << "\n" << ran.err;
        }
    }
}

// `text` with each run of spaces and newlines made one space.
std::string onespaced(const std::string& text) {
    // Leading blanks are dropped, and a run at the end leaves one space: " a  b\n" becomes "a b ".
    // Other white space, such as tabs, is copied as it is.
    std::string out;
    for (char c : text) {
        bool space = c == ' ' || c == '\n';
        // The last character written is the only state: a blank is added just when something other
        // than a blank stands before it.
        if (!space)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    return out;
}

// Compares the printed list with the table `hostparams` that the program itself is built on, so a
// key added to the table is checked without a change here. The layout is pinned too: at most 80
// columns, a key at the start of its row and further lines indented.
TEST(Fxhost, ParamsListsEveryKeyWithItsDefaultRangeAndUse) {
    ran_t ran = runfxhost({"params"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    std::istringstream lines(ran.out);
    std::map<std::string, std::string> rowof; // the line of each key, spaces made one
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        // A line that does not begin with a blank starts a key's row, and its first word becomes
        // the map's key. Indented lines continue the description above them and are left out here.
        if (!line.empty() && line[0] != ' ')
            rowof[line.substr(0, line.find(' '))] = onespaced(line);
    }
    // The whole output as one run of words, so that a description is found even where it was
    // wrapped over several lines.
    const std::string text = onespaced(ran.out);
    for (const hostparam_t& p : hostparams) {
        // The blank at the end closes the last number: without it an expected "0 to 1" would also
        // match a row that says "0 to 10". Keys set by fxhost have neither a default nor a range
        // to print.
        const std::string cells =
            p.byhost ? std::string(p.key) + " " + p.type + " - by fxhost "
                     : std::string(p.key) + " " + p.type + " " + std::to_string(p.initial) + " " +
                           std::to_string(p.low) + " to " + std::to_string(p.high) + " ";
        // A key that was not printed gives an empty row from the map, and taking a prefix of that
        // is allowed, so it shows up as a failed comparison and not as an exception.
        EXPECT_EQ(rowof[p.key].substr(0, cells.size()), cells) << ran.out;
        EXPECT_NE(text.find(onespaced(p.what)), std::string::npos) << "all of it: " << p.what;
    }
    // the commands' help names the keys one gives and where they are told
    for (const char* command : {"render", "play"}) {
        ran_t help = runfxhost({command, "--help"});
        EXPECT_EQ(help.code, 0) << help.err;
        EXPECT_NE(help.out.find("fxhost params says what each does"), std::string::npos)
            << help.out;
        // Keys that fxhost sets itself are exempt, as the help names those that a user gives.
        for (const hostparam_t& p : hostparams)
            EXPECT_TRUE(p.byhost || help.out.find(p.key) != std::string::npos)
                << command << " --help names " << p.key;
    }
}

// Renders a take of 5 frames, then one of 2 at another size into the same folder: refused at
// first, and with --overwrite the whole earlier take is replaced. Mixing them would leave frames 2
// to 4 of the old take behind the new one, and the folder would look like a single take of 5.
TEST(Fxhost, AFolderOfAnotherTakeIsRefusedUnlessReplaced) {
    std::string dir = scratchdir("othertake");
    // The slash after `dir` names a folder, in which the files get the names frame_00000.png and
    // on.
    auto render = [&](const char* frames, const char* size, std::vector<std::string> more) {
        std::vector<std::string> args = {"render",  "--frames", frames, "--size", size,
                                         "--quiet", "--jobs",   "1",    "-o",     dir + "/"};
        args.insert(args.end(), more.begin(), more.end());
        return runfxhost(args);
    };
    ASSERT_EQ(render("5", "64x36", {}).code, 0);
    // Numbers start at 0, so this is the third frame. The smaller take has no frame of that
    // number; comparing its bytes shows that the refusal did not clear the folder beforehand.
    std::string third = slurp(dir + "/frame_00002.png");
    ran_t again = render("2", "32x18", {});
    EXPECT_EQ(again.code, exit_badinput) << again.err;
    EXPECT_NE(again.err.find("holds 5 frames of another take"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("--overwrite"), std::string::npos) << again.err;
    EXPECT_EQ(names(dir).size(), 5u);
    EXPECT_EQ(slurp(dir + "/frame_00002.png"), third) << "the earlier take is untouched";
    // other files in the folder are no frames of a take, and stay
    std::ofstream(dir + "/notes.txt") << "kept";
    ran_t replaced = render("2", "32x18", {"--overwrite"});
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    // Frames 2 to 4 are gone though the new take did not write over them, while the text file,
    // which is no frame, is still there.
    EXPECT_EQ(names(dir),
              (std::vector<std::string>{"frame_00000.png", "frame_00001.png", "notes.txt"}));
}

// Which keys the effect reads is known only once it has run a step, so this complaint comes later
// than those about bad input. Without --strict it is a warning and the run exits 0; with it the
// run exits with exit_badinput and leaves its outputs as they were.
TEST(Fxhost, KeysTheEffectNeverReadAreSaidAfterTheFirstStep) {
    std::string dir = scratchdir("unread");
    // The first key has two letters swapped and the second is right, so a single file shows that
    // only the unread one is complained about.
    std::string timeline = writefile(dir, "t.txt", "0 showdsi 1\n0 showdis 0\n");
    // Plain text in place of a video is enough, since the failed runs are expected not to touch
    // the file.
    const std::string before = "the video that was there";
    std::string video = writefile(dir, "kept.mp4", before);
    std::string frames = dir + "/frames/", unwritten = dir + "/unwritten/";
    const std::string typo =
        "fxhost: --set do.todank: the effect never read it; did you mean do.todnak?\n";
    // These two have no newline at the end because the rows finish them in two ways: with a
    // newline for a warning, or with "; --strict: nothing written" when the run is refused.
    const std::string todnakrange =
        "fxhost: --set do.todnak=300: do.todnak takes a whole number from -1 to 254, not 300";
    const std::string showdisrange =
        "fxhost: --set showdis=0.5: showdis takes a whole number from 0 to 1, not 0.5";
    struct row {
        std::vector<std::string> args;
        std::string output;
        std::string jobs;
        int code;
        std::string said; // one line of stderr; "" when nothing is said about keys
    };
    // The rows with --jobs 2 check that the message comes from one process and not once more from
    // each worker. "zoom" is not close to a known key, so no "did you mean" is expected for it.
    // Naming effutime, 3 in the fourth row, draws no complaint about reading or range.
    const row rows[] = {
        {{"--set", "do.todank=5"}, "null", "1", 0, typo},
        {{"--params", timeline},
         "null",
         "1",
         0,
         "fxhost: --params " + timeline +
             ": key showdsi: the effect never read it; did you mean showdis?\n"},
        {{"--set", "zoom=2"}, "null", "1", 0, "fxhost: --set zoom: the effect never read it\n"},
        {{"--set", "showdis=0", "--set", "do.todnak=200", "--set", "effutime=3"},
         "null",
         "1",
         0,
         ""},
        {{"--set", "do.todank=5"}, "null", "2", 0, typo}, // the parent only
        {{"--set", "showdis=0", "--strict"}, frames, "1", 0, ""},
        {{"--set", "do.todank=5", "--strict"}, video, "1", exit_badinput, typo},
        {{"--set", "do.todank=5", "--strict"}, unwritten, "2", exit_badinput, typo},
        // values outside the table's ranges
        {{"--set", "do.todnak=300"}, "null", "2", 0, todnakrange + "\n"}, // the parent only
        {{"--set", "showdis=0.5"}, "null", "1", 0, showdisrange + "\n"},
        {{"--set", "do.todnak=300", "--strict"},
         video,
         "1",
         exit_badinput,
         todnakrange + "; --strict: nothing written\n"},
        {{"--set", "showdis=0.5", "--strict"},
         unwritten,
         "2",
         exit_badinput,
         showdisrange + "; --strict: nothing written\n"},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = {"render",  "--frames", "2",      "--size", "32x18",
                                         "--quiet", "-o",       r.output, "--jobs", r.jobs};
        args.insert(args.end(), r.args.begin(), r.args.end());
        ran_t ran = runfxhost(args);
        std::string what = r.args.back() + " -o " + r.output + " --jobs " + r.jobs;
        EXPECT_EQ(ran.code, r.code) << what << "\n" << ran.err;
        if (r.said.empty()) {
            // Neither kind of complaint may appear. The two phrases are searched for separately,
            // since other messages on standard error are not this table's concern.
            EXPECT_EQ(ran.err.find("never read"), std::string::npos) << what << "\n" << ran.err;
            EXPECT_EQ(ran.err.find(" takes "), std::string::npos) << what << "\n" << ran.err;
            continue;
        }
        size_t at = ran.err.find(r.said);
        EXPECT_NE(at, std::string::npos) << what << "\n" << ran.err;
        // A second search, starting one byte after the first match, finds a repeat of the same
        // line.
        EXPECT_EQ(ran.err.find(r.said, at + 1), std::string::npos) << "said once: " << ran.err;
    }
    // Checked once after the loop, which is enough: two of the strict rows that fail had this file
    // as their output. The other two were given the folder checked next, which must not even have
    // been made.
    EXPECT_EQ(slurp(video), before) << "--strict writes nothing";
    EXPECT_FALSE(std::filesystem::exists(unwritten)) << "--strict writes nothing";
}

// Each call is a process of its own, so equal bytes show that a picture depends on the seed and
// not on the clock, addresses or thread timing. The third render makes the check meaningful: if
// the seed were ignored, it would be equal as well.
TEST(Fxhost, SameSeedSamePixelsOtherSeedOthers) {
    auto render = [](const char* seed) {
        ran_t ran = runfxhost(
            {"render", "--frames", "40", "--size", "96x54", "--seed", seed, "--quiet", "-o", "-"});
        EXPECT_EQ(ran.code, 0) << ran.err;
        return ran.out;
    };
    std::string a = render("7"), b = render("7"), c = render("8");
    ppm_t p = parseppm(a);
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.frames, 40);
    EXPECT_EQ(p.size, ivec2(96, 54));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

// Checks first how many frames --frames, --seconds and --fps amount to, then that --start moves
// the time at which a take begins without changing what a given time looks like.
TEST(Fxhost, TheTakeHasTheFramesAndTimesAsked) {
    auto render = [](std::vector<std::string> take) {
        std::vector<std::string> args = {"render", "--size", "32x18", "--jobs", "1", "--quiet",
                                         "-o",     "-"};
        args.insert(args.end(), take.begin(), take.end());
        ran_t ran = runfxhost(args);
        EXPECT_EQ(ran.code, 0) << ran.err;
        return ran.out;
    };
    struct row {
        std::vector<std::string> take;
        int frames;
    };
    // The number of frames is seconds times rate, rounded: 0.5 s at 24 is 12, and 0.29 s at 100
    // has to be 29, where cutting off the fraction would give 28. --start does not shorten the
    // take: 2 s at 5 from 3 s on is still 10 frames.
    const row rows[] = {
        {{"--frames", "3"}, 3},
        {{"--seconds", "1", "--fps", "10"}, 10},
        {{"--seconds", "0.5", "--fps", "24"}, 12},
        {{"--seconds", "0.29", "--fps", "100"}, 29}, // 28.999999999999996 frames in doubles
        {{"--seconds", "2", "--fps", "5", "--start", "3"}, 10},
        {{"--frames", "4", "--fps", "10"}, 4},
    };
    for (const row& r : rows) {
        ppm_t p = parseppm(render(r.take));
        EXPECT_TRUE(p.valid) << r.take.at(1);
        EXPECT_EQ(p.frames, r.frames) << r.take.at(0) << " " << r.take.at(1);
    }
    // a take from 1 s on starts with the frame that a take from 0 shows at 1 s
    std::string whole = render({"--frames", "3", "--fps", "2"});
    std::string late = render({"--frames", "1", "--fps", "2", "--start", "1"});
    // The frames have equal length because their headers are the same: 13 bytes of header and 32 x
    // 18 x 3 = 1728 of pixels make 1741 bytes each.
    std::string frame = whole.substr(0, whole.size() / 3);
    ASSERT_EQ(late.size(), frame.size());
    // Shows that the picture changed between 0 and 1 s. If it had not, the comparison below would
    // hold even with --start ignored.
    EXPECT_NE(late, frame) << "--start 1 is not the first frame";
    EXPECT_EQ(late, whole.substr(2 * frame.size())) << "--start 1 is the frame at 1 s";
}

// The bar redraws its line with a carriage return, which suits a terminal and would clutter a log.
// So it is looked for with a terminal on standard error, then with --quiet, then with standard
// error captured, where the summary stays and the bar goes.
TEST(Fxhost, TheProgressBarShowsOnATerminalOnly) {
    const std::string take = " render --frames 30 --size 64x36 --jobs 1 -o null";
    // `script` gives fxhost a terminal for its standard error
    auto onterminal = [](const std::string& command) {
        // -e passes on the exit code of the command and -c gives the command; the recording goes
        // to /dev/null. Whatever fxhost writes to its terminal comes out on the standard output of
        // `script`, hence the use of `out`.
        ran_t ran = runprogram({"script", "-qec", command, "/dev/null"});
        EXPECT_EQ(ran.code, 0) << command << "\n" << ran.out;
        return ran.out;
    };
    std::string bar = onterminal(FXHOST + take);
    EXPECT_NE(bar.find("\r[#"), std::string::npos) << bar;
    EXPECT_NE(bar.find("/30 "), std::string::npos) << "frames done of the take: " << bar;
    EXPECT_NE(bar.find("30 frames in"), std::string::npos) << "the summary: " << bar;
    std::string quiet = onterminal(FXHOST + take + " --quiet");
    // A bracket is enough to look for, as the bar begins with one.
    EXPECT_EQ(quiet.find('['), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("frames in"), std::string::npos) << quiet;
    ran_t piped = runfxhost({"render", "--frames", "30", "--size", "64x36", "--jobs", "1", "-o",
                             "null"});
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << "no bar into a file: " << piped.err;
    EXPECT_NE(piped.err.find("30 frames in"), std::string::npos) << piped.err;
}

// Each file is decoded and not merely found, so an empty or cut file fails. The sheet and the
// statistics are asked for in the same run, to show that they do not disturb the sequence.
TEST(Fxhost, PngSequenceHasTheFramesAtTheSize) {
    std::string dir = scratchdir("pngs");
    ran_t ran =
        runfxhost({"render", "--frames", "5", "--size", "50x30", "-o", dir + "/shot_%03d.png",
                   "--contact-sheet", dir + "/sheet.png", "--stats"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    for (int i = 0; i < 5; ++i) {
        char name[32];
        // Builds the name with the same pattern that fxhost was given, so the padding to three
        // digits is checked too.
        snprintf(name, sizeof name, "/shot_%03d.png", i);
        std::vector<unsigned char> rgba;
        ivec2 size;
        std::string error;
        ASSERT_TRUE(png_read((dir + name).c_str(), rgba, size, error)) << error;
        EXPECT_EQ(size, ivec2(50, 30));
    }
    // Numbering starts at 0, so 5 frames end at 004 and a file 005 would be one too many.
    EXPECT_FALSE(std::filesystem::exists(dir + "/shot_005.png"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/sheet.png"));
    EXPECT_NE(ran.err.find("5 frames"), std::string::npos) << "the summary: " << ran.err;
    EXPECT_NE(ran.err.find("particles drawn"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("stages: module"), std::string::npos) << ran.err;
}

// The number in a file's name is the frame's place in the take that starts at 0 s, so that parts
// rendered separately fit together. The parts are compared byte for byte with a whole take
// rendered first.
TEST(Fxhost, PngFilesAreNumberedAsTheTakesFrames) {
    std::string dir = scratchdir("numbered");
    auto render = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"render", "--size", "32x18", "--fps", "10", "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        return runfxhost(args);
    };
    // The reference: frames 0 to 3, at 0, 0.1, 0.2 and 0.3 s.
    ASSERT_EQ(render({"--frames", "4", "-o", dir + "/take/"}).code, 0);
    struct row {
        std::vector<std::string> args;
        std::string folder;
        std::vector<std::string> names;
    };
    // each file as the take's frame of its number
    const row rows[] = {
        {{"--frames", "2", "--start", "0.2", "--jobs", "2", "-o", dir + "/late/"},
         "late",
         {"frame_00002.png", "frame_00003.png"}},
        {{"--frames", "2", "--start", "0.1", "-o", dir + "/chunk/c_%03d.png"},
         "chunk",
         {"c_001.png", "c_002.png"}},
        {{"--frames", "1", "--number-from", "3", "--start", "0.3", "-o", dir + "/from/f_%d.png"},
         "from",
         {"f_3.png"}},
        {{"--frames", "1", "--start", "0.3", "-o", dir + "/still/at.png"}, "still", {"at.png"}},
    };
    for (const row& r : rows) {
        ran_t ran = render(r.args);
        ASSERT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(names(dir + "/" + r.folder), r.names) << r.folder;
    }
    // The late part was asked to use two workers, so this also shows that a frame split off to
    // another process comes out the same.
    EXPECT_EQ(slurp(dir + "/late/frame_00003.png"), slurp(dir + "/take/frame_00003.png"));
    EXPECT_EQ(slurp(dir + "/chunk/c_002.png"), slurp(dir + "/take/frame_00002.png"));
    EXPECT_EQ(slurp(dir + "/still/at.png"), slurp(dir + "/take/frame_00003.png"));
    // a still is replaced whole, as a video is
    ran_t again = render({"--frames", "1", "-o", dir + "/still/at.png"});
    EXPECT_EQ(again.code, 0) << again.err;
    // Without --start the still shows 0 s, so its bytes have to change from those of frame 3 to
    // those of frame 0.
    EXPECT_EQ(slurp(dir + "/still/at.png"), slurp(dir + "/take/frame_00000.png"));
}

TEST(Fxhost, APictureIsNamedForTheEffectTimeItShows) {
    // The expected names hold a local time, so the zone is fixed first; tzset makes the C library
    // take up the changed variable. The setting stays for the rest of this process.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string dir = scratchdir("shottimes");
    // The nanoseconds are just short of the next millisecond, so the .123 in the names shows that
    // they are cut off and not rounded to .124.
    const timespec when{1798046102, 123999999}; // 2026-12-23 17:15:02.123999999
    const std::string stem = dir + "/fxhost-20261223-171502.123";
    struct row {
        double time;
        std::string name;
    };
    // The order matters: the second row repeats the first and expects "-2", because the name is
    // taken by then. The effect time is rounded to hundredths, 12345.678 to 12345.68, and filled
    // with zeros to four digits before the point, with longer numbers kept whole.
    const row rows[] = {
        {12.5, stem + "-t0012.50.png"},
        {12.5, stem + "-t0012.50-2.png"},
        {0, stem + "-t0000.00.png"},
        {12345.678, stem + "-t12345.68.png"},
    };
    std::string error;
    // `when` is the same for each call, so the names can differ by the effect time or the counter
    // alone.
    for (const row& r : rows)
        EXPECT_EQ(play_shotfile(dir, when, error, r.time), r.name) << error;
}

// Reads the operations of a frame instead of its pixels: the overlay is on exactly when the
// texture "distex" is bound as u_distex.
TEST(Fxhost, TimelineAndSetReachTheModule) {
    // the overlay darkens the middle of the frame: on from 0.5 s by the timeline, and by --set
    std::string dir = scratchdir("timeline");
    std::string timeline = writefile(dir, "t.txt",
                                     "# overlay for the second half\n"
                                     "0.0 showdis 0\n"
                                     "0.5 showdis 1 step\n");
    // Two frames at 2 a second show 0 and 0.5 s, so frame 1 falls right on the key that turns the
    // overlay on.
    ran_t keyed = runfxhost({"render", "--frames", "2", "--fps", "2", "--size", "64x36", "--quiet",
                             "--params", timeline, "--dump-ops", "1", "-o", "null"});
    ASSERT_EQ(keyed.code, 0) << keyed.err;
    EXPECT_NE(keyed.out.find("op_tex \"u_distex\" \"distex\""), std::string::npos) << keyed.out;
    ran_t first = runfxhost({"render", "--frames", "2", "--fps", "2", "--size", "64x36", "--quiet",
                             "--params", timeline, "--dump-ops", "0", "-o", "null"});
    ASSERT_EQ(first.code, 0) << first.err;
    // Without this line, an empty dump would also pass the check that the overlay is missing.
    EXPECT_NE(first.out.find("op_target2 \"polys\""), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("op_tex \"u_distex\""), std::string::npos) << first.out;
    // --set takes whole numbers, floats and pairs; each reaches the module as it reads it
    for (const char* value : {"showdis=1", "showdis=1.0", "showdis=1,0"}) {
        ran_t set = runfxhost({"render", "--frames", "1", "--size", "64x36", "--quiet", "--set",
                               value, "--dump-ops", "0", "-o", "null"});
        ASSERT_EQ(set.code, 0) << value << ": " << set.err;
        EXPECT_NE(set.out.find("op_tex \"u_distex\" \"distex\""), std::string::npos)
            << value << ": " << set.out;
    }
}

// One change, the overlay turned on at 1 s, is written in each form that --params takes, and the
// frames have to equal those of the plain form in seconds. A wrong conversion of beats, bars or
// rows moves the change away from 1 s and shows in one of the two frames.
TEST(Fxhost, EveryTimelineFormKeysTheSameFrames) {
    // the overlay on at 1 s: row 16 at 120 beats a minute and 8 rows a beat, beat 2
    std::string dir = scratchdir("forms");
    std::string seconds = writefile(dir, "seconds.txt", "0 showdis 0\n1 showdis 1\n");
    std::string beats = writefile(dir, "beats.txt", "0 showdis 0\n2b showdis 1\n");
    // Written as bar:beat. With the 2 beats a bar that its row asks for, 1:0 is beat 2, which is 1
    // s at 120 beats a minute.
    std::string bars = writefile(dir, "bars.txt", "0:0 showdis 0\n1:0 showdis 1\n");
    // Row 16 is 1 s at the tempo assumed for a project: 120 beats a minute at 8 rows a beat are 16
    // rows a second.
    std::string project = writefile(dir, "p.rocket",
                                    "<sync rows=\"64\"><tracks><track name=\"showdis\">"
                                    "<key row=\"0\" value=\"0\" interpolation=\"0\"/>"
                                    "<key row=\"16\" value=\"1\" interpolation=\"0\"/>"
                                    "</track></tracks></sync>");
    std::string exported = dir + "/export";
    timeline_t timeline;
    std::string error;
    ASSERT_TRUE(timeline_read(seconds, timeline, error)) << error;
    // Base names may hold an underscore themselves. This one does on purpose, for the last check
    // of the test.
    ASSERT_TRUE(timeline_write_tracker(exported + "/my_demo", timeline, 120.0, 8.0, error))
        << error;
    std::string slower = dir + "/slower";
    // 90 beats a minute at 4 rows a beat are 6 rows a second, so the key at 1 s lands on row 6.
    // Reading it back at the default tempo would put the change at another time, which is why its
    // row gives both values.
    ASSERT_TRUE(timeline_write_tracker(slower + "/demo", timeline, 90.0, 4.0, error)) << error;
    auto render = [](const std::vector<std::string>& params) {
        // Starting at 0.5 s with 2 frames a second gives the frames at 0.5 and 1 s, one on either
        // side of the change.
        std::vector<std::string> args = {"render",  "--frames", "2",      "--fps", "2",
                                         "--start", "0.5",      "--size", "64x36", "--jobs",
                                         "1",       "--quiet",  "-o",     "-"};
        args.insert(args.end(), params.begin(), params.end());
        ran_t ran = runfxhost(args);
        EXPECT_EQ(ran.code, 0) << params.at(1) << ": " << ran.err;
        return ran;
    };
    std::string keyed = render({"--params", seconds}).out;
    struct row {
        std::vector<std::string> params;
        bool bydefault; // at --bpm's default, said in one line
    };
    // `bydefault` marks the rows where a tempo is needed and none is given. A file in beats, a
    // project and exported tracks each need one; the rows that pass --bpm must run without a word.
    const row rows[] = {
        {{"--params", beats, "--bpm", "120"}, false},
        {{"--params", beats}, true},
        {{"--params", bars, "--bpm", "120", "--beats-per-bar", "2"}, false},
        {{"--params", project}, true},
        {{"--params", exported}, true},
        {{"--params", exported + "/my_demo", "--bpm", "120"}, false},
        {{"--params", slower, "--bpm", "90", "--rows-per-beat", "4"}, false},
    };
    for (const row& r : rows) {
        ran_t ran = render(r.params);
        EXPECT_EQ(ran.out, keyed) << r.params.at(1);
        std::string said = "fxhost: --params " + r.params.at(1) +
                           ": at 120 beats a minute, without --bpm\n";
        // Compares the whole of standard error, so the note has to come once, with nothing beside
        // it, and in spite of --quiet.
        EXPECT_EQ(ran.err, r.bydefault ? said : "") << r.params.at(1);
    }
    // The same file read with the shorter base: what follows "my_" becomes the key, so showdis
    // itself is not keyed and the overlay does not follow the timeline.
    EXPECT_NE(render({"--params", exported + "/my"}).out, keyed) << "base my: key demo_showdis";
}

// The frame counts from --start, in one process and in the worker that renders it.
TEST(Fxhost, DumpOpsPrintsTheFramesOperations) {
    // Each start is tried with one process and with two, because the frame asked for may be
    // rendered by a worker, whose dump still has to reach the standard output of the run.
    for (const char* start : {"0", "1"})
        for (const char* jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string("--start ") + start + " --jobs " + jobs);
            ran_t ran = runfxhost({"render", "--frames", "3", "--size", "64x36", "--quiet",
                                   "--start", start, "--jobs", jobs, "--dump-ops", "2", "-o",
                                   "null"});
            ASSERT_EQ(ran.code, 0) << ran.err;
            EXPECT_NE(ran.out.find("op_target2 \"polys\" 64x36 0\n"), std::string::npos) << ran.out;
            EXPECT_NE(ran.out.find("op_target2 \"polysAA\" 64x36 8\n"), std::string::npos);
            EXPECT_NE(ran.out.find("op_target2 \"backdrop\" 64x36 0\n"), std::string::npos);
            // The search goes on one byte into the first match, so it finds only a further one.
            // The quote after "polys" keeps "polysAA" from counting as a repeat.
            EXPECT_EQ(ran.out.find("op_target2 \"polys\"", ran.out.find("polys\"") + 1),
                      std::string::npos)
                << "one frame only";
        }
    // started by name from PATH, fxhost still names its own functions
    std::string folder = std::filesystem::path(FXHOST).parent_path().string();
    ran_t named = runprogram({"env", "PATH=" + folder + ":" + getenv("PATH"), "fxhost", "render",
                              "--frames", "1", "--size", "64x36", "--quiet", "--dump-ops", "0",
                              "-o", "null"});
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_NE(named.out.find("op_func (anonymous namespace)::fillbackdrop()\n"), std::string::npos)
        << named.out;
    // with the frames on standard output, the dump goes to standard error
    ran_t stream = runfxhost({"render", "--frames", "3", "--size", "64x36", "--quiet", "--jobs",
                              "1", "--dump-ops", "2", "-o", "-"});
    ASSERT_EQ(stream.code, 0) << stream.err;
    ppm_t p = parseppm(stream.out);
    EXPECT_TRUE(p.valid) << "the stream holds frames only";
    EXPECT_EQ(p.frames, 3);
    EXPECT_NE(stream.err.find("op_target2 \"polys\" 64x36 0\n"), std::string::npos) << stream.err;
}

// The codes for a run that failed and for one without an OpenGL context differ from the one for
// bad input, so a script can tell a wrong command from a machine that could not carry it out.
TEST(Fxhost, ExitCodesOtherThanBadInput) {
    // frames to a full disk: the run failed, whatever the exit path
    std::string dir = scratchdir("exits");
    // Writes to /dev/full fail with "No space left on device", which stands for a full disk
    // without filling one.
    int pid = startfxhost({"render", "--frames", "5", "--size", "64x36", "--jobs", "1", "-o", "-"},
                          "/dev/full", dir + "/full.err");
    // Waits before reading the error file, as the message is complete only when the program has
    // ended.
    int code = waitprogram(pid);
    std::string err = slurp(dir + "/full.err");
    EXPECT_EQ(code, exit_failed) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    // no display: no window, and no OpenGL context for it
    ran_t play = runfxhost({"play", "--frames", "1"}, "", {"DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(play.code, exit_nocontext) << play.err;
    EXPECT_NE(play.err.find("cannot open a window: no display"), std::string::npos) << play.err;
}

namespace {

// width,height,avg_frame_rate,nb_read_frames of a video's first stream, as ffprobe reads it.
std::string probe(const std::string& path) {
    // -count_frames decodes the stream and counts, so the number is what a player would get and
    // not what the file's header claims. The path stands between single quotes for the shell and
    // so must not hold one itself.
    std::string out = shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=width,height,avg_frame_rate,nb_read_frames -of csv=p=0 '" +
                            path + "'");
    // The csv line ends in a newline and may end in a comma; both are taken off so the tests can
    // compare with plain values.
    while (!out.empty() && (out.back() == '\n' || out.back() == ','))
        out.pop_back();
    return out;
}

} // namespace

// The rows cover two containers, a square picture, an unusual rate and a fraction. 30000/1001 has
// to come back as that very fraction: a rate rounded to 29.97 would drift from the sound over a
// long take.
TEST(FxhostVideo, VideoHasTheFramesSizeAndRate) {
    std::string dir = scratchdir("video");
    struct row {
        std::string file, size, fps, frames, probed;
    };
    const row rows[] = {
        {"a.mp4", "320x180", "60", "30", "320,180,60/1,30"},
        {"b.mp4", "1000x1000", "37", "12", "1000,1000,37/1,12"},
        {"c.webm", "160x90", "25", "10", "160,90,25/1,10"},
        {"d.mp4", "64x36", "30000/1001", "6", "64,36,30000/1001,6"},
    };
    for (const row& r : rows) {
        std::string path = dir + "/" + r.file;
        ran_t ran = runfxhost({"render", "--size", r.size, "--fps", r.fps, "--frames", r.frames,
                               "--quiet", "-o", path});
        ASSERT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(probe(path), r.probed) << r.file;
    }
}

// Runs in a folder of its own, given to runfxhost as the working folder, because the default
// output is relative to it. The exact list of names shows that no temporary file is left beside
// the video, and the probe shows the default rate of 60.
TEST(FxhostVideo, ABareRenderWritesOneVideoIntoOut) {
    std::string dir = scratchdir("bare");
    ran_t ran = runfxhost({"render", "--size", "32x18", "--frames", "3", "--jobs", "1"}, dir);
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(names(dir + "/out"), std::vector<std::string>{"take.mp4"});
    EXPECT_EQ(probe(dir + "/out/take.mp4"), "32,18,60/1,3");
}

TEST(FxhostVideo, ColoursAreTaggedBt709AndOddSidesPadded) {
    // a flat backdrop, nothing drawn over it; a side 4:2:0 cannot hold padded, said once, by
    // the parent of workers too
    std::string dir = scratchdir("colours");
    struct row {
        std::string file, size, jobs, said;
        ivec2 stored;
    };
    // 4:2:0 stores one colour sample for each 2x2 pixels, so an odd side is raised to the next
    // even one: 65x37 becomes 66x38, and 64x35 only grows in height. The even size has to pass
    // without a message.
    const row rows[] = {
        {"flat.mp4", "64x36", "1", "", {64, 36}},
        {"odd.mkv", "65x37", "2", "fxhost: 65x37 padded to 66x38 for yuv420p\n", {66, 38}},
        {"odd.webm", "64x35", "1", "fxhost: 64x35 padded to 64x36 for yuv420p\n", {64, 36}},
    };
    const glm::ivec3 backdrop(0x80, 0x40, 0xc0);
    for (const row& r : rows) {
        std::string path = dir + "/" + r.file;
        ran_t ran =
            runfxhost({"render", "--size", r.size, "--frames", "3", "--jobs", r.jobs, "--backdrop",
                       "#8040c0", "--set", "do.todnak=254", "--quiet", "-o", path});
        ASSERT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(ran.err, r.said) << r.file;
        // Size, pixel format and the four colour tags are compared as one line. Without the tags a
        // player has to guess the conversion, and the colours would shift with its guess.
        EXPECT_EQ(shell("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,"
                        "pix_fmt,color_range,color_space,color_transfer,color_primaries -of "
                        "csv=p=0 '" +
                        path + "'"),
                  std::to_string(r.stored.x) + "," + std::to_string(r.stored.y) +
                      ",yuv420p,tv,bt709,bt709,bt709\n")
            << r.file;
        // decoded as a player that reads the tags does: the backdrop's colour
        ran_t frame =
            runprogram({"ffmpeg", "-v", "error", "-i", "file:" + path, "-frames:v", "1", "-vf",
                        "crop=2:2:8:8", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(frame.out.size(), 12u) << frame.err;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(static_cast<unsigned char>(frame.out[c]), backdrop[c], 4) << r.file;
    }
}

// A stopped render still has to close its video properly and to say truthfully how many frames it
// holds; the file is decoded to compare the two.
TEST(FxhostVideo, InterruptedRenderLeavesAPlayableVideo) {
    // fxhost in the background of a shell, stopped by a signal once it reports its first
    // progress line (off a terminal, one every few seconds): Ctrl-C's, or a request to end
    struct row {
        const char* signal;
        const char* code;
    };
    // 130 is 128 + 2 for SIGINT and 143 is 128 + 15 for SIGTERM. SIGHUP is treated as a request to
    // end as well, so it gives 143 and not its own 129.
    const row rows[] = {{"INT", "130\n"}, {"TERM", "143\n"}, {"HUP", "143\n"}};
    for (const row& r : rows) {
        std::string dir = scratchdir("interrupt");
        std::string path = dir + "/cut.mp4";
        // Polls for up to 30 s (300 times 0.1 s) for the first progress line, so that frames are
        // in the video before the signal. The take is far too long to finish by itself. A shell
        // without job control starts background programs with SIGINT ignored, so the INT row also
        // needs fxhost to set its own handler. The code echoed last is the whole output.
        std::string log = shell(
            std::string("( '") + FXHOST + "' render --size 160x90 --frames 100000 --jobs 1 -o '" +
            path + "' 2>'" + dir + "/err' & pid=$!; for i in $(seq 1 300); do grep -q " +
            "'fxhost: frame' '" + dir + "/err' && break; sleep 0.1; done; " + "kill -" + r.signal +
            " $pid; wait $pid; echo $? )");
        std::string err = slurp(dir + "/err");
        EXPECT_EQ(log, r.code) << r.signal << "\n" << err;
        size_t at = err.find("interrupted; " + path + " holds ");
        ASSERT_NE(at, std::string::npos) << err;
        // std::stol stops at the first character that is no digit, so the words after the number
        // do no harm.
        long frames = std::stol(err.substr(at + ("interrupted; " + path + " holds ").size()));
        EXPECT_GT(frames, 0);
        EXPECT_EQ(probe(path), "160,90,60/1," + std::to_string(frames)) << r.signal;
    }
}

TEST(FxhostVideo, AnEncoderThatDidNotFinishTheFileFailsTheRun) {
    // ffmpeg exits 0 after "Error writing trailer" on a full disk: what it says counts, not
    // only how it exits. The video that was there stays, and nothing is left beside it.
    struct row {
        const char* what;
        std::string script; // for a stand-in ffmpeg; empty: the real one, on a full disk
    };
    const row rows[] = {
        {"says an error, exits 0",
         "cat >/dev/null; echo 'Error writing trailer of file:x: No space left on device' >&2"},
        {"exits 1", "cat >/dev/null; exit 1"},
        {"a full disk", ""},
    };
    for (const row& r : rows) {
        std::string dir = scratchdir("unfinished"), out = dir + "/out";
        std::filesystem::create_directories(out);
        std::vector<std::string> env;
        if (!r.script.empty()) {
            // Only a row with a script changes PATH. The last row runs the real ffmpeg and instead
            // mounts a file system of 48 KiB over the output folder, too small for the video.
            env.push_back(fakeffmpeg(dir, r.script));
        } else if (shell("mount -t tmpfs -o size=48k tmpfs '" + out + "' 2>&1 && echo ok") !=
                   "ok\n") {
            continue; // mounting takes root; CI runs as root
        }
        // Written after the mount, since the mount would hide a file that was put into the folder
        // before.
        std::ofstream(out + "/take.mp4") << "the take that was there";
        ran_t ran = runfxhost({"render", "--frames", "60", "--size", "320x180", "--quiet", "--jobs",
                               "1", "-o", out + "/take.mp4"},
                              "", env);
        // Both are read before the unmount below, which takes the small file system away along
        // with its files.
        std::string kept = slurp(out + "/take.mp4");
        std::vector<std::string> left = names(out);
        if (r.script.empty()) shell("umount '" + out + "'");
        EXPECT_EQ(ran.code, exit_failed) << r.what << "\n" << ran.err;
        EXPECT_NE(ran.err.find("ffmpeg failed"), std::string::npos) << r.what << "\n" << ran.err;
        EXPECT_EQ(kept, "the take that was there") << r.what;
        // The list has to match exactly, so a half-written file under another name would fail the
        // row too.
        EXPECT_EQ(left, std::vector<std::string>{"take.mp4"}) << r.what;
    }
}

TEST(FxhostVideo, AHungFfmpegDoesNotKeepAStoppedRenderFromEnding) {
    // an ffmpeg that takes no frame (stopped, or hung), or that never ends checking the
    // soundtrack: the stop is heard, ffmpeg is given up and killed, the target stays as it was
    struct row {
        const char* signal;
        const char* code;
        bool audio;       // the ffmpeg that hangs is the soundtrack's check, not the encoder
        std::string said; // before " left as it was"
    };
    const std::string unstarted = "interrupted before the first frame; nothing written";
    // Each signal is tried in both places where fxhost can be stuck: while feeding frames to the
    // encoder, and while the soundtrack is checked. In the second case no frame exists yet, so the
    // message differs.
    const row rows[] = {{"INT", "130\n", false, "given up"},
                        {"TERM", "143\n", false, "given up"},
                        {"INT", "130\n", true, unstarted},
                        {"TERM", "143\n", true, unstarted}};
    for (const row& r : rows) {
        std::string dir = scratchdir("stuck");
        std::string path = dir + "/take.mp4";
        std::ofstream(path) << "the take that was there";
        // The contents need not be sound, as the ffmpeg that would read them only sleeps.
        std::string audio =
            r.audio ? "--audio '" + writefile(dir, "music.wav", "never decoded") + "' " : "";
        // the stop comes once fxhost waits on the hung ffmpeg: its soundtrack check started, or
        // a frame on its way to the encoder (whose first byte it takes; the rest fills the pipe)
        std::string fed = dir + (r.audio ? "/ffmpeg.pid" : "/fed");
        // Shows that a frame has been sent: the script takes one byte and then writes the file
        // that the shell below waits for. For the soundtrack there is nothing to read, and
        // ffmpeg.pid, written at the start, serves as the sign.
        std::string taken = r.audio ? "" : "head -c 1 >/dev/null; echo 1 >'" + fed + "'\n";
        // With `exec` the sleep takes over the process whose id the script has written down.
        // Without it that id would be the shell's, and the check at the end would miss a sleep
        // left running.
        std::string env = fakeffmpeg(dir, taken + "exec sleep 600");
        // Waits up to 30 s for the sign and then one more second, time for the pipe to fill and
        // for fxhost to block on it. The signal so arrives during the wait, which is the case in
        // question.
        std::string log = shell(
            "( export " + env + "; '" + FXHOST + "' render --size 320x180 --frames 1000 --jobs " +
            "1 " + audio + "-o '" + path + "' 2>'" + dir + "/err' & pid=$!; for i in $(seq 1 " +
            "300); do [ -s '" + fed + "' ] && break; sleep 0.1; done; sleep 1; kill -" + r.signal +
            " $pid; wait $pid; echo $? )");
        std::string err = slurp(dir + "/err");
        std::string what = std::string(r.signal) + (r.audio ? " --audio" : "");
        EXPECT_EQ(log, r.code) << what << "\n" << err;
        EXPECT_NE(err.find(r.said), std::string::npos) << what << "\n" << err;
        EXPECT_EQ(slurp(path), "the take that was there") << what;
        int ffmpeg = std::atoi(slurp(dir + "/ffmpeg.pid").c_str());
        // Has to come first: with id 0, kill addresses the caller's own process group, and the
        // check below would say nothing about ffmpeg.
        ASSERT_GT(ffmpeg, 0);
        // Signal 0 delivers nothing and only asks whether the process exists. A process that has
        // ended but was not waited for still counts as existing, so it has to be reaped as well as
        // killed.
        EXPECT_NE(kill(ffmpeg, 0), 0) << what << ": the hung ffmpeg is gone";
    }
}

TEST(Fxhost, BackdropIsAColourOrAnImage) {
    std::string dir = scratchdir("backdrop");
    // Four pixels of opaque green, each as red, green, blue and alpha.
    const unsigned char green[16] = {0, 255, 0, 255, 0, 255, 0, 255,
                                     0, 255, 0, 255, 0, 255, 0, 255};
    std::string image = dir + "/green.png", error;
    ASSERT_TRUE(png_write(image.c_str(), green, ivec2(2), error)) << error;
    struct row {
        std::string backdrop;
        glm::ivec3 corner;
    };
    // The three ways to write a colour, then an image. Short hex digits are doubled, so #0f8 is 00
    // ff 88, and the form with commas runs from 0 to 1, so 0,0,1 is full blue.
    const row rows[] = {{"#ff0000", {255, 0, 0}},
                        {"#0f8", {0, 255, 0x88}},
                        {"0,0,1", {0, 0, 255}},
                        {image, {0, 255, 0}}};
    for (const row& r : rows) {
        ran_t ran = runfxhost({"render", "--frames", "1", "--size", "40x20", "--quiet",
                               "--backdrop", r.backdrop, "-o", "-"});
        ASSERT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(ran.err, "") << r.backdrop;
        ASSERT_TRUE(parseppm(ran.out).valid);
        // the top left pixel, after the header
        const unsigned char* p =
            reinterpret_cast<const unsigned char*>(ran.out.data()) + strlen("P6\n40 20\n255\n");
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], r.corner[c], 2) << r.backdrop;
    }
}

// An image backdrop is read and checked before the module loads: one that cannot be drawn
// stops the run with nothing rendered or written.
TEST(Fxhost, BadBackdropImagesExitTwoBeforeAnythingIsWritten) {
    const std::string dir = scratchdir("badbackdrop");
    const std::string good = png_blackgrey(ivec2(64, 32));
    std::string corrupt = good;
    // A PNG ends in a closing chunk of 12 bytes with the image data's 4-byte checksum before it,
    // so 20 from the end falls just inside the data. The exclusive or with a mask other than zero
    // changes the byte whatever its value was.
    corrupt[good.size() - 20] ^= 0x5a; // inside the image data: its checksum fails
    const std::string huge = writefile(dir, "huge.png", "");
    // One byte past the limit, as a hole in the file, so neither the disk nor the test has to
    // handle its contents.
    std::filesystem::resize_file(huge, png_maxbytes + 1);
    const std::string folder = dir + "/folder.png";
    std::filesystem::create_directory(folder);
    struct row {
        std::string path;
        std::string reason;
    };
    // Two limits are told apart: 20000 is past the longest side allowed, while 16384 x 16384 keeps
    // to that but needs 16384 x 16384 x 4 bytes = 1024 MiB when decoded. An empty reason means
    // that only the path in front of it is checked.
    const row rows[] = {
        {writefile(dir, "empty.png", ""), "empty file"},
        {writefile(dir, "text.png", "no image here"), "not a PNG image"},
        {writefile(dir, "truncated.png", good.substr(0, good.size() / 2)), ""},
        {writefile(dir, "corrupt.png", corrupt), ""},
        {writefile(dir, "bomb.png", png_blackgrey(ivec2(20000))), "20000x20000 pixels, larger"},
        {writefile(dir, "within.png", png_blackgrey(ivec2(png_maxside))),
         "16384x16384 pixels, 1024 MiB decoded, more than the limit of 256 MiB"},
        {huge, "larger than " + std::to_string(png_maxbytes) + " bytes"},
        {folder, "cannot read: Is a directory"},
        {"/dev/zero", "cannot read: not a regular file"},
    };
    for (const row& r : rows) {
        // A folder apart from the one with the images, so that it can be checked for being empty.
        // Both the frames and the contact sheet are pointed into it, and not even the folder for
        // the frames may appear.
        const std::string out = scratchdir("badbackdropout");
        ran_t ran = runfxhost({"render", "--frames", "1", "--size", "32x18", "--jobs", "1",
                               "--quiet", "--backdrop", r.path, "-o", out + "/frames/",
                               "--contact-sheet", out + "/sheet.png"});
        EXPECT_EQ(ran.code, exit_badinput) << r.path << "\n" << ran.err;
        EXPECT_NE(ran.err.find("--backdrop: " + r.path + ": " + r.reason), std::string::npos)
            << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << "one line: " << ran.err;
        EXPECT_TRUE(std::filesystem::is_empty(out)) << r.path << ": something was written";
    }
}

// The automatic number of workers depends on how much memory each would take, including its own
// decoded copy of the images. First the estimate for a single file is checked, then the choice
// made from it.
TEST(Fxhost, JobsAutoCountsTheImagesInTheMemoryBudget) {
    // the images' decoded bytes come from their headers, nothing else read
    const std::string dir = scratchdir("imagebytes");
    const std::string fifo = dir + "/fifo.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Four bytes for each pixel, whatever the file's own format: 300 x 200 x 4 = 240000.
    EXPECT_EQ(png_decodedbytes(writefile(dir, "a.png", png_blackgrey(ivec2(300, 200)))),
              uint64_t(300) * 200 * 4);
    EXPECT_EQ(png_decodedbytes(writefile(dir, "bomb.png", png_blackgrey(ivec2(png_maxside)))),
              uint64_t(png_maxside) * png_maxside * 4);
    // A file that gives no size counts as 0 and not as an error. The pipe has no writer, so the
    // call must not wait for one either.
    EXPECT_EQ(png_decodedbytes(writefile(dir, "text.png", "no image here")), 0u);
    EXPECT_EQ(png_decodedbytes(fifo), 0u);
    EXPECT_EQ(png_decodedbytes(dir + "/missing.png"), 0u);
    // images each worker would hold past the memory there is: one process renders
    int64_t memory = memoryavailable();
    ASSERT_GT(memory, 0);
    // Starts at a value that is not expected back, so the 0 checked below must have been set by
    // the call.
    int threads = -1;
    // The images alone are as large as the memory available, so there is no room for a second
    // process, however many frames there are to share out.
    EXPECT_EQ(workers_auto(ivec2(64, 36), 1000, uint64_t(memory), threads), 1);
    EXPECT_EQ(threads, 0);
}

// AddressSanitizer reserves terabytes of address space: its builds cannot run under RLIMIT_AS.
#if defined(__SANITIZE_ADDRESS__)
#define FX_ADDRESSSANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FX_ADDRESSSANITIZER
#endif
#endif

TEST(Fxhost, ABombBackdropIsRefusedBeforeItsPixelsAreAllocated) {
#ifdef FX_ADDRESSSANITIZER
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    // 1 GiB of address space holds a run of one llvmpipe thread, not the bomb's 1.6 GB of RGBA
    const std::string limit = "--as=" + std::to_string(size_t(1) << 30);
    const std::string dir = scratchdir("bomb");
    struct row {
        std::string path;
        int code;
    };
    // The small image is the control: it shows that a normal run fits into the limit. The others
    // then have to end as bad input, a different code from a run that fails for want of memory.
    // The third image would need the whole 1 GiB for its pixels.
    const row rows[] = {
        {writefile(dir, "small.png", png_blackgrey(ivec2(64, 32))), 0},
        {writefile(dir, "bomb.png", png_blackgrey(ivec2(20000))), exit_badinput},
        {writefile(dir, "within.png", png_blackgrey(ivec2(png_maxside))), exit_badinput},
    };
    for (const row& r : rows) {
        // prlimit sets the limit and then becomes fxhost, so the test program itself is not
        // restricted. One thread for llvmpipe keeps the address space needed from growing with the
        // number of processors.
        ran_t ran =
            runprogram({"prlimit", limit, "--", FXHOST, "render", "--frames", "1", "--size",
                        "32x18", "--jobs", "1", "--quiet", "--backdrop", r.path, "-o", "null"},
                       "", {"LP_NUM_THREADS=1"});
        EXPECT_EQ(ran.code, r.code) << r.path << "\n" << ran.err;
    }
}

namespace {

// The names in `dir` that start with "fxhost-".
std::vector<std::string> fxhostfiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the start of the name, so a name
        // with "fxhost-" further in is left out.
        if (name.rfind("fxhost-", 0) == 0) names.push_back(name);
    }
    return names;
}

} // namespace

TEST(FxhostFaults, TheModuleIsLoadedWithoutAFileInTheTempFolder) {
    using names = std::vector<std::string>;
    std::string tmp = scratchdir("tmpdir"), work = scratchdir("work");
    // a finished render, alone or with workers; an unusable TMPDIR puts nothing in the working
    // folder either
    struct row {
        const char* jobs;
        std::string tmpdir;
    };
    // With and without workers, then with a TMPDIR that does not exist, where falling back to the
    // working folder would be the likely slip; both folders are looked at after each run.
    const row rows[] = {{"1", tmp}, {"2", tmp}, {"1", work + "/no/such"}};
    for (const row& r : rows) {
        ran_t ran = runfxhost({"render", "--frames", "3", "--size", "64x36", "--quiet", "--jobs",
                               r.jobs, "-o", "null"},
                              work, {"TMPDIR=" + r.tmpdir});
        EXPECT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(fxhostfiles(tmp), names{}) << "--jobs " << r.jobs;
        EXPECT_EQ(fxhostfiles(work), names{}) << "TMPDIR " << r.tmpdir;
    }
    // a render that is running, then killed
    std::string err = work + "/err";
    // Standard output and error go to files in `work`, so that the progress can be read while the
    // program runs. Their names do not begin with "fxhost-".
    int pid = startfxhost(
        {"render", "--frames", "100000", "--size", "64x36", "--jobs", "1", "-o", "null"},
        work + "/out", err, "", {"TMPDIR=" + tmp});
    ASSERT_GT(pid, 0);
    // Waits up to 30 s, 300 times 0.1 s, for the first progress line. By then the module is loaded
    // and rendering, so a temporary copy kept for as long as it runs would be found.
    for (int tries = 0; tries < 300 && slurp(err).find("fxhost: frame") == std::string::npos;
         ++tries)
        usleep(100000);
    ASSERT_NE(slurp(err).find("fxhost: frame"), std::string::npos) << slurp(err);
    EXPECT_EQ(fxhostfiles(tmp), names{}) << "while it runs";
    // SIGKILL cannot be caught, so no clean-up can run: a file removed only at a normal end would
    // be left behind and found below.
    kill(pid, SIGKILL);
    // Reports the signal in the way a shell does, 128 + 9 = 137. The wait also makes sure that the
    // process is gone before the folder is looked at again.
    EXPECT_EQ(waitprogram(pid), 128 + SIGKILL);
    EXPECT_EQ(fxhostfiles(tmp), names{}) << "after SIGKILL";
}
