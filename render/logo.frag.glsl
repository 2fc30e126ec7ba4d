// Logo overlay program, fragment stage: darkens the frame where the logo image is bright, in a
// wide band across the middle that fades out at its left and right ends.

// the image is shown LOGOZOOM times larger, and STRETCH times narrower across
const vec2 STRETCH = vec2(5.0, 1.0);
const float LOGOZOOM = 0.8;
// width of the fade beyond each side of the image
const float SIDEFADE = 0.1;

in vec2 v_uv;

uniform sampler2D u_distex;

layout(location = 0) out vec4 fragColor;

void main() {
    // image coordinates
    vec2 uv = (v_uv - vec2(0.5)) * STRETCH * LOGOZOOM + vec2(0.5);

    // coverage from the image's red channel, faded out beside the image
    float a = texture(u_distex, uv).r;
    a *= smoothstep(-SIDEFADE, 0.0, uv.x) * (1.0 - smoothstep(1.0, 1.0 + SIDEFADE, uv.x));

    fragColor = vec4(0.0, 0.0, 0.0, a);
}
