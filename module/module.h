// module: the entry points the host calls and the module's objects of static lifetime.
//
// The host loads the module, then calls `first` once, `run` once per frame and `last` once
// before it unloads the module. All module-global objects are defined in globals.cpp, in the
// order in which they must be constructed at load (and destroyed, in reverse, at unload):
// textures, m_shader, m_shader1, m_shader2, m_shader3, quadtris, particles, forcelines1,
// forcelines2, forcelines_render.
//
// Textures are registered by name in `textures` and published on `gr` every frame before the
// render-graph node is declared, so render passes can refer to them by name.
#pragma once

#include "host/host.h"

#include <cstddef>
#include <vector>

extern "C" {
void first(void* instance); // stores the pointer, then sets up the module
void run(void* instance);   // per frame: publishes textures and declares the graph node
void last(void* instance);  // releases textures and GL objects

// The state every later step depends on (store, force-line lists and which is current, event
// slots, field extents, vertices, line indices), for a host that goes back to an earlier
// step without running the steps before it. Neither touches GL, `rand` or `g_frame`, which
// are the host's.
// Copies the state into `buffer` when `size` holds it; returns the bytes it takes either way.
size_t savestate(void* buffer, size_t size);
// Puts back a state `savestate` wrote: 1 when `buffer` holds one of this build's layout, whole
// and consistent; 0, with nothing changed, otherwise.
int loadstate(const void* buffer, size_t size);
}

extern std::vector<texture_t> textures; // the texture registry, in registration order
extern void* m_instancedata;            // the pointer handed to `first`

// Per frame: declares on `gr2` the node "do_particle", which produces "do_particle", consumes
// "sequence" and has `doparticle` as its body.
void mod_run();

// ---- texture registry: filled in `first`, published every `run`, released in `last` ----

// Loads an image file as a texture and registers it under a copy of `name`.
void loadtex(const char* path, const char* name);
// Makes a noise texture of `size` texels and registers it under a copy of `name`.
void gentex(int unused, ivec2 size, const char* name);
// Per frame: updates every registered texture and publishes it on `gr` (op_texsrc, op_return).
void dotexturemagic();
// Releases every registered texture; the entries stay in `textures` until unload.
void unsetuptex();
