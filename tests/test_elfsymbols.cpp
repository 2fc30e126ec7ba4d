// The ELF symbol reader behind the op dump's names, on a small ELF file made here and on broken
// copies of it whose offsets and sizes point outside the file or wrap around 2^64.
#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>

namespace {

// Sections of the made file, by index.
constexpr int symtabsection = 1;
constexpr int strtabsection = 2;
constexpr int sectioncount = 3;
// Symbols, by index (0 is the null symbol).
constexpr int alpha = 1;
constexpr int beta = 2;
constexpr int symbolcount = 3;
constexpr char strings[] = "\0alpha\0beta"; // with its final '\0', 12 bytes
// Distinct values, so a name paired with the wrong symbol shows up in the comparison.
constexpr uint64_t alphaat = 0x1000, betaat = 0x2000;

// The file, laid out in order with no gaps: header, section headers, symbols, strings.
struct image_t {
    Elf64_Ehdr header;
    Elf64_Shdr sections[sectioncount];
    Elf64_Sym symbols[symbolcount];
    char strings[sizeof ::strings];
};
// Ends at the last string byte: 64 + 3 * 64 + 3 * 24 + 12 = 340. sizeof(image_t) is larger, as it
// is padded to a multiple of 8.
constexpr size_t imagebytes = offsetof(image_t, strings) + sizeof ::strings;

// `name` is a byte offset into the string table, not an index. The section index stays 0, which
// ELF calls undefined, so the whole-file case also needs a reader that does not skip such symbols.
Elf64_Sym function(uint32_t name, uint64_t value) {
    Elf64_Sym s{};
    s.st_name = name;
    s.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
    s.st_value = value;
    return s;
}

// The struct is written to disk as it lies in memory, so its member offsets serve as file offsets.
// Section 0 and symbol 0 stay all zero, as ELF reserves them.
image_t wholeimage() {
    image_t image{};
    Elf64_Ehdr& h = image.header;
    memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = ELFCLASS64;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = ET_DYN;
    h.e_machine = EM_X86_64;
    h.e_version = EV_CURRENT;
    h.e_ehsize = sizeof(Elf64_Ehdr);
    h.e_shoff = offsetof(image_t, sections);
    h.e_shentsize = sizeof(Elf64_Shdr);
    h.e_shnum = sectioncount;
    Elf64_Shdr& symtab = image.sections[symtabsection];
    symtab.sh_type = SHT_SYMTAB;
    symtab.sh_offset = offsetof(image_t, symbols);
    symtab.sh_size = sizeof image.symbols;
    // Symbol names are found through this link; two of the cases break it.
    symtab.sh_link = strtabsection;
    symtab.sh_entsize = sizeof(Elf64_Sym);
    Elf64_Shdr& strtab = image.sections[strtabsection];
    strtab.sh_type = SHT_STRTAB;
    strtab.sh_offset = offsetof(image_t, strings);
    strtab.sh_size = sizeof image.strings;
    // In the string table "alpha" starts at offset 1, after the leading '\0', and "beta" at 7,
    // after alpha's own '\0'.
    image.symbols[alpha] = function(1, alphaat);
    image.symbols[beta] = function(7, betaat);
    memcpy(image.strings, strings, sizeof image.strings);
    return image;
}

Elf64_Shdr& symtab(image_t& i) {
    return i.sections[symtabsection];
}
Elf64_Shdr& strtab(image_t& i) {
    return i.sections[strtabsection];
}

const symbols_t both = {{alphaat, "alpha"}, {betaat, "beta"}};
// A broken header or table is expected to give no symbols at all, while a bad name costs only the
// symbol that bears it.
const symbols_t alphaonly = {{alphaat, "alpha"}};
const symbols_t none = {};

struct elfcase_t {
    const char* what;
    // Applied to a fresh whole image, so cases do not affect each other.
    std::function<void(image_t&)> corrupt;
    // At most sizeof(image_t), as the write reads this many bytes from the struct.
    size_t keep; // bytes of the file written
    symbols_t expected;
};

const elfcase_t elfcases[] = {
    {"whole", [](image_t&) {}, imagebytes, both},
    {"empty file", [](image_t&) {}, 0, none},
    {"cut inside the header", [](image_t&) {}, sizeof(Elf64_Ehdr) - 1, none},
    {"cut inside the symbols", [](image_t&) {}, offsetof(image_t, symbols) + 8, none},
    {"not 64-bit", [](image_t& i) { i.header.e_ident[EI_CLASS] = ELFCLASS32; }, imagebytes, none},
    {"section headers past the end", [](image_t& i) { i.header.e_shoff = imagebytes; }, imagebytes,
     none},
    {"section header offset wraps",
     [](image_t& i) { i.header.e_shoff = 0 - uint64_t(sectioncount) * sizeof(Elf64_Shdr); },
     imagebytes, none},
    {"section count past the end", [](image_t& i) { i.header.e_shnum = 0xffff; }, imagebytes, none},
    {"section header size", [](image_t& i) { i.header.e_shentsize = 32; }, imagebytes, none},
    {"symbols past the end", [](image_t& i) { symtab(i).sh_offset = imagebytes; }, imagebytes,
     none},
    {"symbol table size wraps", [](image_t& i) { symtab(i).sh_size = 0 - symtab(i).sh_offset; },
     imagebytes, none},
    {"symbol table offset wraps",
     [](image_t& i) {
         // The end wraps to a small number: (2^64 - 64) + 64 + 72 = 72, which lies inside the 340
         // bytes. A check of offset plus size alone would accept it.
         symtab(i).sh_offset = 0 - uint64_t(64);
         symtab(i).sh_size = 64 + sizeof i.symbols;
     },
     imagebytes, none},
    {"symbol size", [](image_t& i) { symtab(i).sh_entsize = 16; }, imagebytes, none},
    {"string table index past the sections", [](image_t& i) { symtab(i).sh_link = sectioncount; },
     imagebytes, none},
    {"string table index not a string table", [](image_t& i) { symtab(i).sh_link = symtabsection; },
     imagebytes, none},
    {"string table size wraps",
     [](image_t& i) {
         // Offset 328 plus this size wraps to exactly 0, yet the size itself is huge.
         strtab(i).sh_size = 0 - strtab(i).sh_offset;
         // An offset of 1048576 is below that huge size but far outside the file, so checking the
         // name against the table size alone would not stop the read.
         i.symbols[beta].st_name = 1 << 20;
     },
     imagebytes, none},
    {"string table offset wraps",
     [](image_t& i) {
         // Same wrap as for the symbols: the end comes to 64 + 12 - 64 = 12, inside the file,
         // while the start is far outside it.
         strtab(i).sh_offset = 0 - uint64_t(64);
         strtab(i).sh_size = 64 + sizeof i.strings;
     },
     imagebytes, none},
    {"name past its table", [](image_t& i) { i.symbols[beta].st_name = sizeof i.strings; },
     imagebytes, alphaonly},
    {"name offset at its largest", [](image_t& i) { i.symbols[beta].st_name = UINT32_MAX; },
     imagebytes, alphaonly},
    {"name without its end", [](image_t& i) { i.strings[sizeof i.strings - 1] = 'x'; }, imagebytes,
     alphaonly},
};

std::string writeimage(const std::string& dir, const elfcase_t& c) {
    image_t image = wholeimage();
    c.corrupt(image);
    std::string path = dir + "/module.so";
    // The stream is a temporary, so the file is closed and complete before the path is returned. A
    // `keep` of 0 still creates an empty file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(&image), c.keep);
    return path;
}

// Shown in test output: what is broken.
void PrintTo(const elfcase_t& c, std::ostream* os) {
    *os << c.what;
}

// The case's name as a test name: its words joined by '_'.
std::string testname(const ::testing::TestParamInfo<elfcase_t>& info) {
    std::string name = info.param.what;
    std::replace(name.begin(), name.end(), ' ', '_');
    // Test names may hold only letters, digits and '_', so "not 64-bit" becomes "not_64bit". Names
    // must also stay unique across the cases.
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
}

class ElfSymbolsBroken : public ::testing::TestWithParam<elfcase_t> {};

} // namespace

TEST_P(ElfSymbolsBroken, GivesOnlyTheSymbolsItHolds) {
    const elfcase_t& c = GetParam();
    EXPECT_EQ(elf_symbols(writeimage(scratchdir("elfsymbols"), c).c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ElfSymbolsBroken, ::testing::ValuesIn(elfcases), testname);

// A directory and a character device give an empty result rather than an error.
TEST(ElfSymbols, OnlyRegularFiles) {
    EXPECT_EQ(elf_symbols(scratchdir("elfdir").c_str()), none);
    EXPECT_EQ(elf_symbols("/dev/null"), none);
}

// The made file holds function symbols only; here a variable, `particles`, must be found by name
// in the built module.
TEST(ElfSymbols, TheModuleNamesItsObjects) {
    symbols_t symbols = elf_symbols(PARTICLE_MODULE);
    EXPECT_TRUE(std::any_of(symbols.begin(), symbols.end(),
                            [](const auto& s) { return s.second == "particles"; }));
}
