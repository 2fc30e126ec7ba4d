// Hot reload: a rebuilt module file replaces the running module only when it loads and its
// first frame builds every shader program; otherwise the running module starts again and the
// reason names the file. A file cut short, as one read while it is linked, is told apart before
// it is mapped.
#include "tests/tests.h"

#include <elf.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

const ivec2 framesize(32, 18);
constexpr int64_t shownstep = 10; // every slot arms in every step: particles by then

struct reloadcase_t {
    const char* name;
    std::string bytes; // what the watched file holds when it is reloaded
    bool reloaded;
    std::string says; // in the reason, when the running module is kept
};

using Reload = GLTest;

TEST_F(Reload, ReplacesTheRunningModuleOnlyWithOneWhoseFirstFrameBuilds) {
    std::string good = slurp(PARTICLE_MODULE);
    ASSERT_FALSE(good.empty());
    const reloadcase_t cases[] = {
        {"a good rebuild", good, true, ""},
        {"a shader program that does not build", slurp(BADSHADER_MODULE), false,
         ": kept the running module: a shader program of the new one did not build"},
        {"no entry points", slurp(NOENTRY_MODULE), false,
         "has no entry point 'first'; kept the running module"},
        // cut short, as a file read in the middle of a link: dlopen would map it past its end
        {"cut in the program headers", good.substr(0, 200), false, "cut short"},
        {"cut in a loadable segment", good.substr(0, 4096), false, "cut short"},
    };
    for (const reloadcase_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = scratchdir("reload") + "/mod.so";
        std::string error;
        ASSERT_TRUE(file_write(path, good, error)) << error;
        effect_t e;
        e.path = path;
        e.size = framesize;
        e.base.set("do.todnak", -1);
        ASSERT_TRUE(effect_start(e, error)) << error;
        ASSERT_TRUE(effect_seek(e, shownstep, nullptr, error)) << error;

        ASSERT_TRUE(file_write(path, c.bytes, error)) << error;
        EXPECT_EQ(effect_reload(e, error), c.reloaded) << error;
        if (!c.reloaded) {
            EXPECT_NE(error.find(path), std::string::npos) << error;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
        // either way the particle module runs, from the start: a new one past its first
        // step, the one kept before step 0
        ASSERT_NE(e.module.handle, nullptr);
        EXPECT_TRUE(e.loaded == good) << "the particle module's bytes are kept";
        EXPECT_EQ(e.steps, c.reloaded ? 1 : 0);
        frametimes_t times;
        ASSERT_TRUE(effect_seek(e, shownstep, &times, error)) << error;
        EXPECT_GT(times.drawn, 0) << "particles drawn";
        effect_stop(e);
    }
}

// The particle module with its program header `index` changed by `change`.
std::string withsegment(std::string file, int index,
                        const std::function<void(Elf64_Phdr&)>& change) {
    Elf64_Ehdr header;
    memcpy(&header, file.data(), sizeof header);
    Elf64_Phdr segment;
    char* at = &file[header.e_phoff + index * sizeof segment];
    memcpy(&segment, at, sizeof segment);
    change(segment);
    memcpy(at, &segment, sizeof segment);
    return file;
}

// The end of the file part of the loadable segment that ends last, and that segment's index.
uint64_t loadedend(const std::string& file, int& last) {
    Elf64_Ehdr header;
    memcpy(&header, file.data(), sizeof header);
    uint64_t end = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        memcpy(&segment, file.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz > end) {
            end = segment.p_offset + segment.p_filesz;
            last = i;
        }
    }
    return end;
}

TEST(ElfSegments, AFileCutShortOrPointingPastItsEndIsToldApart) {
    std::string good = slurp(PARTICLE_MODULE);
    ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
    int last = -1;
    uint64_t end = loadedend(good, last);
    ASSERT_GE(last, 0);
    struct segmentcase_t {
        const char* name;
        std::string file;
        bool inside;
    };
    const segmentcase_t cases[] = {
        {"the whole module", good, true},
        {"cut in the program headers", good.substr(0, sizeof(Elf64_Ehdr) + 8), false},
        {"one byte short of its last segment", good.substr(0, end - 1), false},
        {"a segment's offset that wraps past 2^64",
         withsegment(good, last, [](Elf64_Phdr& s) { s.p_offset = UINT64_MAX - 8; }), false},
        {"a segment's size that wraps past 2^64",
         withsegment(good, last, [](Elf64_Phdr& s) { s.p_filesz = UINT64_MAX; }), false},
        {"no ELF file: dlopen says why", "not a shared object\n", true},
    };
    for (const segmentcase_t& c : cases)
        EXPECT_EQ(elf_segmentsinside(c.file), c.inside) << c.name;
}

} // namespace
