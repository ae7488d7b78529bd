#version 120
// Random buildings: the facade or roof texel in the sun's light (less its diffuse part in
// the sun's shadow) and the local lights of the cluster (both from the lighting shader
// linked beside this one), and the light map's lit windows as the daylight fades.

uniform sampler2D facades;
uniform sampler2D lightMap;

varying vec2 facadeCoord;
varying vec3 eyePosition;
varying vec3 eyeNormal;
varying float ambientBrightness;
varying float sunBrightness;
varying float fog;

float sunlight(vec3 position, vec3 n);
void localLights(vec3 position, vec3 n, vec3 toEye, float shininess, out vec3 ambient, out vec3 diffuse,
                 out vec3 specular);

void main()
{
    vec3 texel = texture2D(facades, facadeCoord).rgb;
    vec3 glow = texture2D(lightMap, facadeCoord).rgb;
    vec3 n = normalize(eyeNormal);
    // The windows glow by how dark the day is, not by the shade the wall stands in.
    float daylight = clamp(ambientBrightness + sunBrightness, 0.05, 1.0);
    float night = clamp(1.0 - daylight * 2.0, 0.0, 1.0);
    float sun = sunBrightness > 0.0 ? sunlight(eyePosition, n) : 1.0;
    float brightness = clamp(ambientBrightness + sunBrightness * sun, 0.05, 1.0);
    vec3 localAmbient, localDiffuse, localSpecular;
    localLights(eyePosition, n, normalize(-eyePosition), 1.0, localAmbient, localDiffuse, localSpecular);
    vec3 colour = texel * (vec3(brightness) + localAmbient + localDiffuse) + glow * night;
    gl_FragColor = vec4(mix(gl_Fog.color.rgb, colour, fog), 1.0);
}
