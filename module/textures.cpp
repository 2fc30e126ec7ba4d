// The texture registry: named textures, refreshed and published on `gr` every frame.
#include "module/module.h"

#include <cstring>

namespace {

// Registers a texture made by `generate`: the local object is copied into the registry and
// then destroyed, which the host's texture_t allows.
template <typename generate_t> void registertexture(const char* name, generate_t generate) {
    texture_t texture;
    generate(texture);
    texture.name = strdup(name);
    textures.push_back(texture);
}

} // namespace

void loadtex(const char* path, const char* name) {
    registertexture(name, [path](texture_t& t) { t.gen_fromfile(path, false); });
}

void gentex(int, ivec2 size, const char* name) {
    registertexture(name, [size](texture_t& t) { t.gen_noise(size); });
}

void dotexturemagic() {
    for (texture_t& t : textures) {
        t.update();
        gr.op_texsrc(&t);
        gr.op_return();
    }
}

void unsetuptex() {
    for (texture_t& t : textures)
        t.cleanup();
}
