#version 120
// A point light's volume: the light's colour, fading with distance as its attenuation says
// and ending at the far distance.
uniform vec4 Position;
uniform vec4 Ambient;
uniform vec4 Diffuse;
uniform vec3 Attenuation;
uniform float Near;
uniform float Far;
varying vec3 modelPosition;

void main()
{
    float d = length(modelPosition - Position.xyz);
    if (d < Near || d > Far)
        discard;
    float fade = 1.0 / max(Attenuation.x + Attenuation.y * d + Attenuation.z * d * d, 1e-3);
    gl_FragColor = vec4((Ambient.rgb + Diffuse.rgb) * min(fade, 1.0), Diffuse.a * min(fade, 1.0));
}
