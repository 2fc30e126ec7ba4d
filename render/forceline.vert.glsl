// Force-line program, vertex stage: places a particle vertex; the geometry stage builds the quad.

layout(location = 0) in vec2 a_pos;

uniform vec2 u_myaspect;

void main() {
    gl_Position = vec4(a_pos / u_myaspect, 0.0, 1.0);
}
