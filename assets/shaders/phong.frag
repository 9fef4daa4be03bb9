#version 120

uniform vec3 uLightDir;     // towards the light; need not be unit length
uniform vec3 uLightColor;
uniform float uAmbient;
uniform float uFogDist;     // fully fogged from here on (world units)
uniform sampler2D uTex;
uniform float uUseTex;      // 1 = texture x colour, 0 = colour alone

varying vec3 vNormal;
varying vec3 vEyePos;
varying vec2 vUV;

// The sky the frame clears to, so far things fade into it.
const vec3 kFogColor = vec3(0.5, 0.7, 1.0);

void main() {
    vec4 base = gl_Color;
    base *= mix(vec4(1.0), texture2D(uTex, vUV), uUseTex);

    // Lit in object space: the ground, the foliage and the mesh are drawn
    // with no rotation of their own, so for them this is the world's sun.
    // A vertex without a normal is shown fully lit rather than black.
    float n = length(vNormal);
    float diffuse = 1.0;
    if (n > 1e-4)
        diffuse = max(dot(vNormal / n, normalize(uLightDir)), 0.0);
    vec3 lit = base.rgb * (vec3(uAmbient) + diffuse * uLightColor);

    // Per fragment: the ground is one huge quad, a per-vertex distance
    // would fog the player's feet.
    float dist = length(vEyePos);
    float fog = clamp((dist - 0.25 * uFogDist) / (0.75 * max(uFogDist, 1e-3)), 0.0, 1.0);
    gl_FragColor = vec4(mix(lit, kFogColor, fog), base.a);
}
