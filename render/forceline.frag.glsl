// Force-line program, fragment stage: shades a force-line quad across its width (v_widi 0 to 1)
// with soft long edges and a bright core that grows with the red of the line.

// width of the soft ramp at each long edge
const float EDGERAMP = 0.3;
const vec3 COREGAIN = vec3(2.0, 2.0, 2.0);
const float COREPOW = 4.0;
const float BRIGHTNESS = 0.1;

in vec4 v_col;
in float v_widi;

layout(location = 0) out vec4 FragColor;

void main() {
    // soft long edges
    float pop = smoothstep(0.0, EDGERAMP, v_widi) * (1.0 - smoothstep(1.0 - EDGERAMP, 1.0, v_widi));

    // core along the middle
    float m = 1.0 - abs(v_widi - 0.5) * 2.0;
    float mid = m * m;
    vec3 c = v_col.rgb + COREGAIN * mid * pow(v_col.r, COREPOW);
    c *= BRIGHTNESS;

    FragColor = vec4(c, pop * v_col.a);
}
