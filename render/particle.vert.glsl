// Particle program, vertex stage: sizes, places and tints one hexagonal point sprite per
// particle slot, and hands the fragment stage its edge fade, rotation and stripe vector.

// sprite size in pixels per unit of particle radius; must match the force-line geometry stage
const float HACKpointscale = 1500.0;
// soft edge of every sprite, in pixels
const float EDGEPIXELS = 5.0;
// sprite rim in point coordinates; must match SPRITEEDGE in the particle fragment stage
const float SPRITEEDGE = 0.5;
// a radius of 0 would put the fade's start at minus infinity and the fade itself at NaN; below
// this size the fade starts so far out that the sprite is transparent
const float MINFADESIZE = 0.000001;

// glow: how far the brightest channel rises above GLOWFLOOR, times GLOWGAIN
const float GLOWFLOOR = 0.5;
const float GLOWGAIN = 2.0;
const vec3 TINT = vec3(1.3, 0.8, 1.6);

const float PI = 3.14159;
// scatters neighbouring keys over the stripe angles
const float KEYSCATTER = 3.412139123;
// base length of the stripe vector; the key adds up to 1.0 either way
const float STRIPEBASE = 3.0;

layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec3 a_rad_id_icon; // radius, key, icon
layout(location = 2) in vec3 a_col;

uniform vec2 u_myaspect;
uniform float u_effutime;

out vec4 v_col;
out float v_dopo;
out vec2 v_id;
out float v_apang;

void main() {
    float r = a_rad_id_icon.x;
    float id = a_rad_id_icon.y;

    // position
    gl_Position = vec4(a_pos / u_myaspect, 0.0, 1.0);

    // glow from the untinted colour, then the tint
    v_col.a = max(max(max(a_col.r, a_col.g), a_col.b) - GLOWFLOOR, 0.0) * GLOWGAIN;
    v_col.rgb = a_col * TINT;

    // size and the distance from the centre at which the edge fade begins
    float size = HACKpointscale * r;
    gl_PointSize = size;
    v_dopo = SPRITEEDGE - EDGEPIXELS / max(size, MINFADESIZE);

    // rotation of the hexagon
    v_apang = u_effutime;

    // stripe direction and spacing from the key
    float ang = fract(id * KEYSCATTER) * PI + u_effutime;
    v_id = vec2(sin(ang), cos(ang)) * (STRIPEBASE + sin(id));
}
