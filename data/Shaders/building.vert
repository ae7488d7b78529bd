#version 120
// Random buildings, placed by Shaders/building-place.vert, in the sun's ambient and diffuse
// light; the diffuse part goes to the fragment shader apart, which takes it away in the
// sun's shadow.

uniform float visibility;   // metres

varying vec2 facadeCoord;
varying vec3 eyePosition;
varying vec3 eyeNormal;
varying float ambientBrightness;
varying float sunBrightness;
varying float fog;

vec3 placeBuilding(out vec3 normal, out vec2 facadeCoord);

void main()
{
    vec3 n;
    vec4 eye = gl_ModelViewMatrix * vec4(placeBuilding(n, facadeCoord), 1.0);
    eyePosition = eye.xyz;
    eyeNormal = normalize(gl_NormalMatrix * n);
    vec3 toSun = normalize(gl_LightSource[0].position.xyz);
    float lambert = max(dot(eyeNormal, toSun), 0.0);
    const vec3 third = vec3(0.3333);
    ambientBrightness = dot(gl_LightModel.ambient.rgb + gl_LightSource[0].ambient.rgb, third);
    sunBrightness = dot(gl_LightSource[0].diffuse.rgb * lambert, third);

    float density = 2.145966 / max(visibility, 1.0);
    float z = density * length(eye.xyz);
    fog = clamp(exp(-z * z), 0.0, 1.0);
    gl_Position = gl_ProjectionMatrix * eye;
}
