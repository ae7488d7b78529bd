#version 120
// Chrome: sphere-mapped reflection coordinates from the eye-space normal.
varying vec2 reflection;

void main()
{
    vec3 eye = normalize(vec3(gl_ModelViewMatrix * gl_Vertex));
    vec3 n = normalize(gl_NormalMatrix * gl_Normal);
    vec3 r = reflect(eye, n);
    float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));
    reflection = r.xy / m + 0.5;
    gl_FrontColor = gl_Color;
    gl_Position = ftransform();
}
