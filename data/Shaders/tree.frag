#version 120
// Trees: the sprite's texel, cut out where its alpha is low, in the sun's light (less its
// diffuse part in the sun's shadow) and the local lights of the cluster (both from the
// lighting shader linked beside this one). The shadow set is the outline in translucent
// black; where the sun's shadow map covers the ground the map draws the tree's shadow and
// the outline gives way.

uniform sampler2D texture;

varying vec2 spriteCoord;
varying vec3 eyePosition;
varying float ambientBrightness;
varying float sunBrightness;
varying float fog;
varying float shadow;

float sunlight(vec3 position, vec3 n);
bool sunShadowCovers(vec3 position);
void localLights(vec3 position, vec3 n, vec3 toEye, float shininess, out vec3 ambient, out vec3 diffuse,
                 out vec3 specular);

void main()
{
    vec4 texel = texture2D(texture, spriteCoord);
    if (texel.a < 0.5)
        discard;
    if (shadow > 0.5) {
        if (sunShadowCovers(eyePosition))
            discard;
        gl_FragColor = vec4(0.0, 0.0, 0.0, 0.35 * fog);
        return;
    }
    // The crown has no surface of its own: it faces the sun for the shadow lookup and the
    // eye for the local lights.
    vec3 toSun = normalize(gl_LightSource[0].position.xyz);
    vec3 toEye = normalize(-eyePosition);
    float brightness = clamp(ambientBrightness + sunBrightness * sunlight(eyePosition, toSun), 0.05, 1.0);
    vec3 localAmbient, localDiffuse, localSpecular;
    localLights(eyePosition, toEye, toEye, 1.0, localAmbient, localDiffuse, localSpecular);
    vec3 colour = texel.rgb * (vec3(brightness) + localAmbient + localDiffuse);
    gl_FragColor = vec4(mix(gl_Fog.color.rgb, colour, fog), 1.0);
}
