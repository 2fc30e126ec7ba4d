// Copy program, fragment stage: the texel of u_inputtex under this fragment, alpha set to 0.

uniform sampler2D u_inputtex;

layout(location = 0) out vec4 fragColor;

void main() {
    vec3 texel = texelFetch(u_inputtex, ivec2(gl_FragCoord.xy), 0).rgb;
    fragColor = vec4(texel, 0.0);
}
