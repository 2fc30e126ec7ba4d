// Particle program, fragment stage: shades a point sprite as a turning, striped hexagon that
// glows at its rim when the particle is bright and fades out over its outer pixels.

const float PI = 3.14159;
const int HEXSIDES = 6;
const vec2 CENTRE = vec2(0.5);
// sprite rim in point coordinates, where alpha reaches 0; must match the particle vertex stage
const float SPRITEEDGE = 0.5;
// fragments nearer the centre than the fade start minus this are discarded
const float CUTMARGIN = 1.2;

// body: darkens toward the rim as (SHADESLOPE * d)^SHADEPOW, the less the more the particle glows
const float BODYGAIN = 2.0;
const float SHADESLOPE = 5.0;
const float SHADEPOW = 1.5;
const float BRIGHTNESS = 0.09;

// rim highlight: (RIMSLOPE * d)^RIMPOW * RIMGAIN, weighted by the glow
const float RIMSLOPE = 3.0;
const float RIMPOW = 3.5;
const float RIMGAIN = 0.004;

in vec4 v_col;
in float v_dopo;
in vec2 v_id;
in float v_apang;

layout(location = 0) out vec4 FragColor;

void main() {
    vec2 p = gl_PointCoord - CENTRE;

    // hexagon distance: its lines of equal value are hexagons turned by v_apang; never negative
    float d = 0.0;
    for (int i = 0; i < HEXSIDES; i++) {
        float a = float(i) * PI * 2.0 / float(HEXSIDES) + v_apang;
        d = max(d, dot(vec2(sin(a), cos(a)), p));
    }

    // cut-off
    if (d < v_dopo - CUTMARGIN) {
        discard;
    }

    // body shading
    float glow = v_col.a * v_col.a;
    vec3 c = v_col.rgb * (BODYGAIN - pow(SHADESLOPE * d, SHADEPOW) * (1.0 - glow));
    c *= BRIGHTNESS;

    // stripes across the sprite, direction and spacing from v_id
    c *= fract(dot(p, v_id)) * 0.5 + 0.5;

    // rim highlight
    c += pow(RIMSLOPE * d, RIMPOW) * RIMGAIN * glow;

    // edge fade: 1 up to v_dopo, 0 from the rim on
    float alpha = 1.0 - smoothstep(v_dopo, SPRITEEDGE, d);

    FragColor = vec4(c, alpha);
}
