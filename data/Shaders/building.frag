#version 120
// Random buildings: the facade or roof texel in the sun's light, and the light map's lit
// windows as the daylight fades.

uniform sampler2D facades;
uniform sampler2D lightMap;

varying vec2 facadeCoord;
varying float brightness;
varying float fog;

void main()
{
    vec3 texel = texture2D(facades, facadeCoord).rgb;
    vec3 glow = texture2D(lightMap, facadeCoord).rgb;
    float night = clamp(1.0 - brightness * 2.0, 0.0, 1.0);
    vec3 colour = texel * brightness + glow * night;
    gl_FragColor = vec4(mix(gl_Fog.color.rgb, colour, fog), 1.0);
}
