// host: what the effect module compiles against.
//
// The host program owns every object declared here and implements every function; the module
// only calls them. The module is loaded with these symbols already defined by the host
// executable, so everything here is exported with default visibility.
//
// What the module may rely on:
//   - `globals`, `gr`, `g_frame` and `config::debug` exist before `first` is called.
//   - A GL context is current on the calling thread and the GL entry points are loaded.
//   - `gr` plays the recorded operations back, block by block, in recorded order within a block,
//     before the node body runs again.
//
// Set-up, per frame, tear-down (as the host drives it):
//   first -> [ set parameters, advance g_frame, run, run the graph `gr2`, play back `gr` ]*
//   -> last -> unload
#pragma once

#include "src/ordersolver2/ordersolver2"

#include <GL/glew.h>
#include <glm/glm.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#define HOST_API __attribute__((visibility("default")))

using glm::ivec2;
using glm::vec2;
using glm::vec3;

// ---- parameter store ----------------------------------------------------------------------

// Named parameters. Every value is kept as int, float and vec2 at once, so a key set one way
// reads sensibly any other way; a key never set reads as 0.
class HOST_API storage_t {
  public:
    int get(const char* key) const;       // the value as a 32-bit int (floats truncated)
    float getf(const char* key) const;    // the value as a float (a vec2 gives its x)
    vec2 getvec2(const char* key) const;  // the value as a vec2 (a scalar s gives (s, s))
    void set(const char* key, int value); // host side: write a value
    void set(const char* key, float value);
    void set(const char* key, vec2 value);

    struct value_t {
        int i;
        float f;
        vec2 v;
    };
    std::map<std::string, value_t, std::less<>> values;
};

extern HOST_API storage_t globals; // the host's one parameter store
extern HOST_API int64_t g_frame;   // frame counter, advanced by one before every run
namespace config {
extern HOST_API bool debug; // the host's debug switch
}

// ---- shader programs and textures ---------------------------------------------------------

// A GL program. No constructor: an all-zero object is a valid empty program.
class HOST_API shader_t {
  public:
    // Compiles and links the three stages. Each source comes without a version line; the host
    // prefixes a GLSL 4.30 version line and the declaration `uniform float u_time;`. A null
    // vertex source selects the host's full-screen stage, which hands the fragment stage `v_uv`
    // (0 to 1 across the target); a null geometry source means no geometry stage. A failure is
    // reported on standard error with the stage and GL's log and leaves an empty program.
    void createshaders(const char* vertex, const char* geometry, const char* fragment);
    int uniform(const char* name) const; // location of a uniform in this program, -1 if none
    ~shader_t();                         // deletes the program, if any

    GLuint program; // 0 while empty
};

// A 2-D texture. Copies are bitwise and share the GL texture and the name: the destructor
// releases nothing, `cleanup` releases both.
class HOST_API texture_t {
  public:
    texture_t() : id(0), name(nullptr), size(0, 0), pixels(nullptr), dirty(true) {}
    ~texture_t();

    // Decodes a PNG file. A missing or undecodable file is reported on standard error, naming
    // the path, and leaves a 1x1 black texture. `mipmaps` asks for a mipmapped texture.
    void gen_fromfile(const char* path, bool mipmaps);
    void gen_noise(ivec2 size); // random RGBA texels of that size, from `rand`
    void update();              // each frame: uploads texels that wait for upload
    void cleanup();             // deletes the GL texture and frees the texels and the name

    GLuint id;             // GL texture, 0 until the first update after a gen_ call
    char* name;            // name the texture is published under; set by the owner
    GLenum filter;         // minifying filter, chosen by gen_
    ivec2 size;            // texels
    unsigned char* pixels; // RGBA8 texels waiting for upload, bottom row first
    bool dirty;            // pixels wait for upload
};

// ---- render-op recorder -------------------------------------------------------------------

using opfunc_t = void (*)();

enum class opkind_t { attachment, target2, blitfb, shader, render, func, tex, blit, texsrc, ret };

// One recorded operation; which fields count depends on `kind`.
struct op_t {
    opkind_t kind;
    GLenum enums[3];          // attachment: attachment, texture target, internal format
    std::string name;         // target2, blitfb: target name; tex: sampler uniform name
    std::string name2;        // tex: texture name
    ivec2 size;               // target2: pixels
    int samples;              // target2: sample count, 0 for single-sampled
    int64_t render[3];        // render: first vertex, vertex count, vertex-array name
    const shader_t* shader;   // shader
    opfunc_t func;            // func
    const texture_t* texture; // texsrc
};

// Records drawing operations in blocks: `op_attachment` + `op_target2`, or `op_texsrc`, opens a
// block; `op_return` closes it. The host plays the recording back and then clears it.
class HOST_API ordersolver_t {
  public:
    void op_attachment(GLenum attachment, GLenum textarget, GLenum internalformat);
    void op_target2(const char* name, ivec2 size, int samples); // draw into this named target
    void op_blitfb(const char* name);       // copy (and resolve) that target into the current one
    void op_shader(const shader_t* shader); // make the program current
    void op_render(int64_t first, int64_t count, int64_t vao); // draw points; the array stays bound
    void op_func(opfunc_t func);                           // call at playback, state still bound
    void op_tex(const char* sampler, const char* texture); // bind a published texture to a sampler
    void op_blit();                           // draw the current program over the whole target
    void op_texsrc(const texture_t* texture); // publish a texture under its name
    void op_return();                         // close the block

    std::vector<op_t> ops; // the recording in call order
};

extern HOST_API ordersolver_t gr; // the host's one recorder

// ---- render graph -------------------------------------------------------------------------

// The host's one graph. The module declares its node on it in every `run`; the host runs the
// declared bodies, each after the nodes that produce what it consumes.
extern HOST_API ordersolver2_t gr2;
