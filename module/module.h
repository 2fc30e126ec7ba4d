// module: the entry points the host calls and the module's objects of static lifetime.
//
// The host loads the module, then calls `first` once, `run` once per frame and `last` once
// before it unloads the module. All module-global objects are defined in globals.cpp, in the
// order in which they must be constructed at load (and destroyed, in reverse, at unload):
// textures, m_shader, m_shader1, m_shader2, m_shader3, quadtris, particles, forcelines1,
// forcelines2, forcelines_render.
#pragma once

#include "host/host.h"

#include <vector>

extern "C" {
void first(void* instance); // stores the pointer, then sets up the module
void run(void* instance);   // per frame: publishes textures and declares the graph node
void last(void* instance);  // releases textures and GL objects
}

extern std::vector<texture_t> textures; // the texture registry, in registration order
extern void* m_instancedata;            // the pointer handed to `first`
