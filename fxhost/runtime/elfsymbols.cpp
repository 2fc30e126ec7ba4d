// The symbol table of an ELF file, for the op dump's names. The file may be anything a user
// points --module at, so every offset, size and index it gives is checked against what was read
// before it is used, by subtraction from the file's size: no sum of its numbers can wrap.
#include "fxhost/runtime/runtime.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <cstring>

namespace {

// Whether [offset, offset + size) lies within `total` bytes.
bool within(uint64_t offset, uint64_t size, uint64_t total) {
    return offset <= total && size <= total - offset;
}

// Copies a structure out of the file at `offset` (at any alignment); false when it does not fit.
template <typename T> bool readat(const std::string& file, uint64_t offset, T& out) {
    if (!within(offset, sizeof(T), file.size())) return false;
    memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

// A regular file of at most module_maxbytes, read whole.
bool readregular(const char* path, std::string& file) {
    struct stat st {};
    std::string unreadable;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= module_maxbytes &&
           file_read(path, file, unreadable, module_maxbytes);
}

// The header of a little-endian 64-bit ELF file whose section headers lie within it.
bool readheader(const std::string& file, Elf64_Ehdr& header) {
    return readat(file, 0, header) && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
           header.e_shentsize == sizeof(Elf64_Shdr) &&
           within(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr), file.size());
}

Elf64_Shdr section(const std::string& file, const Elf64_Ehdr& header, uint64_t index) {
    Elf64_Shdr s{};
    readat(file, header.e_shoff + index * sizeof(Elf64_Shdr), s);
    return s;
}

// Whether a section's bytes lie within the file.
bool inside(const std::string& file, const Elf64_Shdr& s) {
    return within(s.sh_offset, s.sh_size, file.size());
}

// The functions and objects of one symbol table whose string table is `names`; a symbol whose
// name does not end inside that table is left out.
void addsymbols(const std::string& file, const Elf64_Shdr& table, const Elf64_Shdr& names,
                symbols_t& symbols) {
    const char* strings = file.data() + names.sh_offset;
    for (uint64_t k = 0; k < table.sh_size / sizeof(Elf64_Sym); ++k) {
        Elf64_Sym sym{};
        readat(file, table.sh_offset + k * sizeof(Elf64_Sym), sym);
        int type = ELF64_ST_TYPE(sym.st_info);
        if ((type != STT_FUNC && type != STT_OBJECT) || sym.st_name >= names.sh_size) continue;
        const char* name = strings + sym.st_name;
        const void* end = memchr(name, '\0', names.sh_size - sym.st_name);
        if (end) symbols[sym.st_value] = std::string(name, static_cast<const char*>(end));
    }
}

} // namespace

symbols_t elf_symbols(const char* path) {
    symbols_t symbols;
    std::string file;
    Elf64_Ehdr header{};
    if (!readregular(path, file) || !readheader(file, header)) return symbols;
    for (uint64_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr table = section(file, header, i);
        if (table.sh_type != SHT_SYMTAB || table.sh_entsize != sizeof(Elf64_Sym) ||
            table.sh_link >= header.e_shnum || !inside(file, table))
            continue;
        Elf64_Shdr names = section(file, header, table.sh_link);
        if (names.sh_type == SHT_STRTAB && inside(file, names))
            addsymbols(file, table, names, symbols);
    }
    return symbols;
}

bool elf_segmentsinside(const std::string& file) {
    Elf64_Ehdr header;
    // what is no 64-bit ELF file dlopen refuses, saying why
    if (!readat(file, 0, header) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
        return true;
    if (!within(header.e_phoff, uint64_t(header.e_phnum) * sizeof(Elf64_Phdr), file.size()))
        return false;
    for (uint64_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        readat(file, header.e_phoff + i * sizeof segment, segment);
        if (segment.p_type == PT_LOAD && !within(segment.p_offset, segment.p_filesz, file.size()))
            return false;
    }
    return true;
}

std::string elf_objectfile(const void* address, uintptr_t& base) {
    Dl_info info{}, own{};
    if (!dladdr(address, &info) || !info.dli_fbase) return "";
    base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    // this function lies in the program
    bool program = dladdr(reinterpret_cast<const void*>(&elf_objectfile), &own) &&
                   own.dli_fbase == info.dli_fbase;
    if (program || !info.dli_fname || !*info.dli_fname) return "/proc/self/exe";
    return info.dli_fname;
}
