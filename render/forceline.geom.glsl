// Force-line program, geometry stage: turns the line between two particles into a quad that
// glows toward its second particle, and fades it by its age, read from the birth times that
// the frame stores per line.

// birth times the storage block holds, one per line; must match the size of ssbo_forcelines
// (262144 bytes) and the number of birth times the frame writes
const int FLCAPACITY = 65536;
layout(std430, binding = 3) buffer forcelines {
    float fldata[FLCAPACITY];
};

// half width of the quad: HALFWIDTH per unit of the particle point scale, in clip units
const float HALFWIDTH = 0.000005;
// must match the particle vertex stage
const float HACKpointscale = 1500.0;

// age at which a line has faded out; must match the frame's carry-over of lines
const float LIFETIME = 2.5;

const vec3 GLOWCOL = vec3(1.0, 0.6, 0.3);
// colour gain at the first particle
const float TAILGAIN = 0.1 * 3.0;
// lowest colour gain at the second particle, reached at age 0.9
const float HEADFLOOR = 0.1;

layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;

uniform vec2 u_myaspect;
uniform float u_effutime;

out vec4 v_col;
out float v_widi;

// Emits one corner. Every output is set again here, as each EmitVertex leaves them undefined.
void corner(vec2 pos, float widi, vec3 rgb, float alpha) {
    gl_Position = vec4(pos, 0.0, 1.0);
    gl_PrimitiveID = gl_PrimitiveIDIn;
    v_col = vec4(rgb, alpha);
    v_widi = widi;
    EmitVertex();
}

void main() {
    // ends
    vec2 p1 = gl_in[0].gl_Position.xy;
    vec2 p2 = gl_in[1].gl_Position.xy;

    // direction: two ends on one spot give no direction, and any side vector would collapse the
    // quad to a zero-area strip, so such a line emits nothing
    vec2 dir = p2 - p1;
    if (dot(dir, dir) == 0.0) {
        return;
    }
    vec2 n = normalize(dir);
    vec2 side = vec2(-n.y, n.x);

    // corner offset
    vec2 o = side * HALFWIDTH * HACKpointscale / u_myaspect;

    // age: a line from FLCAPACITY on has no birth time in the block, so it counts as fully
    // faded (alpha 0) rather than reading past the block or borrowing another line's time
    float age = LIFETIME;
    if (gl_PrimitiveIDIn < FLCAPACITY) {
        age = u_effutime - fldata[gl_PrimitiveIDIn];
    }

    // fading and colour
    float fade = (LIFETIME - age) / LIFETIME;
    float alpha = fade * fade;
    vec3 tail = GLOWCOL * TAILGAIN;
    vec3 head = GLOWCOL * max(HEADFLOOR, 1.0 - age);

    // quad
    corner(p1 - o, 0.0, tail, alpha);
    corner(p1 + o, 1.0, tail, alpha);
    corner(p2 - o, 0.0, head, alpha);
    corner(p2 + o, 1.0, head, alpha);
    EndPrimitive();
}
