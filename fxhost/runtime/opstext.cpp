// The recording as text, one operation per line.
#include "fxhost/runtime/runtime.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

struct enumname_t {
    GLenum value;
    const char* name;
};

// The GL enums that operations carry.
constexpr enumname_t enumnames[] = {
    {GL_COLOR_ATTACHMENT0, "GL_COLOR_ATTACHMENT0"},
    {GL_TEXTURE_2D, "GL_TEXTURE_2D"},
    {GL_TEXTURE_2D_MULTISAMPLE, "GL_TEXTURE_2D_MULTISAMPLE"},
    {GL_R11F_G11F_B10F, "GL_R11F_G11F_B10F"},
    {GL_RGB10_A2, "GL_RGB10_A2"},
    {GL_RGBA8, "GL_RGBA8"},
    {GL_RGBA16F, "GL_RGBA16F"},
    {GL_RGBA32F, "GL_RGBA32F"},
};

// A value outside the table is printed in hex, padded to four digits: 0x81A6 comes out as
// "0x81A6", 0x1 as "0x0001".
std::string glenum(GLenum value) {
    for (const enumname_t& e : enumnames)
        if (e.value == value) return e.name;
    char buf[16];
    snprintf(buf, sizeof buf, "0x%04X", value);
    return buf;
}

// A name that is not a mangled C++ one, such as a C function's, gives a nonzero status and a null
// result; the name is then kept as it is, and free does nothing on null. Otherwise the buffer
// comes from malloc and is freed here once copied.
std::string demangle(const char* name) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string text = status == 0 ? demangled : name;
    free(demangled);
    return text;
}

// The name of the symbol at an address, demangled, or the address itself.
std::string symbol(const void* address) {
    // Symbol tables already read, by object file, kept until the program ends. A file that yields
    // no symbols is kept as an empty table, so it is not read again for the next address.
    static std::map<std::string, symbols_t> files;
    Dl_info info{};
    // dladdr gives the nearest exported symbol at or below the address, so without the exact match
    // a static function would be printed under its neighbour's name.
    if (dladdr(address, &info) && info.dli_sname && info.dli_saddr == address)
        return demangle(info.dli_sname);
    uintptr_t base = 0;
    std::string object = elf_objectfile(address, base);
    if (!object.empty()) {
        auto file = files.find(object);
        if (file == files.end()) file = files.emplace(object, elf_symbols(object.c_str())).first;
        // The table is keyed by the symbols' values in the file, so the load base comes off first:
        // address 0x7f0000001234 in an object loaded at 0x7f0000000000 is looked up as 0x1234.
        auto named = file->second.find(reinterpret_cast<uintptr_t>(address) - base);
        if (named != file->second.end()) return demangle(named->second.c_str());
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%p", address);
    return buf;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

std::string line(const op_t& op) {
    switch (op.kind) {
    case opkind_t::attachment:
        return "op_attachment " + glenum(op.enums[0]) + " " + glenum(op.enums[1]) + " " +
               glenum(op.enums[2]);
    case opkind_t::target2:
        return "op_target2 " + quoted(op.name) + " " + sizetext(op.size) + " " +
               std::to_string(op.samples);
    case opkind_t::blitfb:
        return "op_blitfb " + quoted(op.name);
    case opkind_t::shader:
        // The shader is named by the address of its object, a data symbol, which is why
        // elf_symbols keeps objects as well as functions.
        return "op_shader " + symbol(op.shader) + " (program " +
               std::to_string(op.shader->program) + ")";
    case opkind_t::render:
        return "op_render " + std::to_string(op.render[0]) + " " + std::to_string(op.render[1]) +
               " " + std::to_string(op.render[2]);
    case opkind_t::func:
        return "op_func " + symbol(reinterpret_cast<const void*>(op.func));
    case opkind_t::tex:
        return "op_tex " + quoted(op.name) + " " + quoted(op.name2);
    case opkind_t::blit:
        return "op_blit";
    case opkind_t::texsrc:
        // A texture's name may be null, from which no std::string can be built; it prints as "".
        return "op_texsrc " + quoted(op.texture->name ? op.texture->name : "");
    case opkind_t::ret:
        return "op_return";
    }
    // Reached only by a kind that has no case above; dumpops then prints an empty line for it.
    return "";
}

} // namespace

std::string dumpops(const ordersolver_t& rec) {
    std::string text;
    for (const op_t& op : rec.ops)
        text += line(op) + "\n";
    return text;
}
