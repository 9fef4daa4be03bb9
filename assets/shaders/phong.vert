#version 120
// Everything arrives through the fixed-function attributes and matrices.

uniform float uTime;
uniform float uSway;    // 1 for foliage, 0 otherwise

varying vec3 vNormal;   // object space, see phong.frag
varying vec3 vEyePos;
varying vec2 vUV;

void main() {
    vec4 p = gl_Vertex;
    // Leaves drift sideways; the phase follows height and position so the
    // top and bottom of a block and the two blocks move out of step.
    float a = 1.7 * uTime + 1.3 * p.y + 0.4 * p.x;
    float b = 1.3 * uTime + 0.9 * p.y + 0.5 * p.z;
    p.x += uSway * 0.12 * sin(a);
    p.z += uSway * 0.08 * sin(b);

    vNormal = gl_Normal;
    vEyePos = (gl_ModelViewMatrix * p).xyz;
    vUV = gl_MultiTexCoord0.st;
    gl_FrontColor = gl_Color;
    gl_Position = gl_ModelViewProjectionMatrix * p;
}
