// texture_t: texels made on the CPU, uploaded by the next update.
#include "fxhost/runtime/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Replaces the texture's texels with `size` RGBA8 texels copied from `rgba`.
void settexels(texture_t& t, ivec2 size, const unsigned char* rgba) {
    // The old texels are freed before the copy, so `rgba` must not point into them.
    free(t.pixels);
    // The cast comes first so that the product is computed in size_t rather than int.
    size_t bytes = static_cast<size_t>(size.x) * size.y * 4;
    t.pixels = static_cast<unsigned char*>(malloc(bytes));
    memcpy(t.pixels, rgba, bytes);
    t.size = size;
    t.dirty = true;
}

} // namespace

texture_t::~texture_t() {
    if (host_ondestroy) host_ondestroy("texture_t", this);
}

bool texture_load(texture_t& texture, const char* path, bool mipmaps, std::string& error) {
    std::vector<unsigned char> rgba;
    ivec2 imagesize;
    // Nothing of the texture changes before the read succeeds, so a failure leaves its texels and
    // filter as they were.
    if (!png_read(path, rgba, imagesize, error, maxtexturesize())) return false;
    texture.filter = mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
    settexels(texture, imagesize, rgba.data());
    return true;
}

void texture_t::gen_fromfile(const char* path, bool mipmaps) {
    std::string error;
    if (texture_load(*this, path, mipmaps, error)) return;
    fprintf(stderr, "fxhost: cannot load image %s; using a 1x1 black texture\n", error.c_str());
    filter = mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
    const unsigned char black[4] = {0, 0, 0, 255};
    settexels(*this, ivec2(1), black);
}

void texture_t::gen_noise(ivec2 noisesize) {
    // A zero or negative side becomes 1: (0, 8) gives a 1x8 texture.
    ivec2 n = glm::max(noisesize, ivec2(1));
    std::vector<unsigned char> rgba(static_cast<size_t>(n.x) * n.y * 4);
    // Alpha is random as well, and the sequence follows the seed given to srand.
    for (unsigned char& c : rgba)
        c = static_cast<unsigned char>(rand());
    filter = GL_LINEAR;
    settexels(*this, n, rgba.data());
}

void texture_t::update() {
    if (!dirty || !pixels) return;
    // The caller's 2D binding on the active unit is put back at the end, so an update between
    // draws does not disturb it.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (!id) glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Mipmaps come after level 0 is uploaded, since they are computed from it; with this filter
    // the texture would be incomplete without them.
    if (filter == GL_LINEAR_MIPMAP_LINEAR) glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, bound);
    // GL has its own copy by now. With `pixels` null, further updates return at once until new
    // texels are set.
    free(pixels);
    pixels = nullptr;
    dirty = false;
}

// Releases what the destructor leaves alone, and needs the GL context current. Zeroed fields make
// a second call harmless, and a later update can create a new texture.
void texture_t::cleanup() {
    if (id) glDeleteTextures(1, &id);
    id = 0;
    free(pixels);
    pixels = nullptr;
    free(name);
    name = nullptr;
}
