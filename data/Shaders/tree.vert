#version 120
// Trees, placed by Shaders/tree-place.vert; lit as a whole: the sun's ambient and diffuse
// light on an upright crown, the diffuse part left to the fragment shader, which takes it
// away in the sun's shadow.

uniform float visibility;   // metres

varying vec2 spriteCoord;
varying vec3 eyePosition;
varying float ambientBrightness;
varying float sunBrightness;
varying float fog;
varying float shadow;

vec3 placeTree(out vec2 spriteCoord, out bool shadowSet);

void main()
{
    bool shadowSet;
    vec4 eye = gl_ModelViewMatrix * vec4(placeTree(spriteCoord, shadowSet), 1.0);
    shadow = shadowSet ? 1.0 : 0.0;
    eyePosition = eye.xyz;

    const vec3 third = vec3(0.3333);
    ambientBrightness = dot(gl_LightModel.ambient.rgb + gl_LightSource[0].ambient.rgb, third);
    sunBrightness = dot(0.6 * gl_LightSource[0].diffuse.rgb, third);

    float density = 2.145966 / max(visibility, 1.0);
    float z = density * length(eye.xyz);
    fog = clamp(exp(-z * z), 0.0, 1.0);
    gl_Position = gl_ProjectionMatrix * eye;
}
