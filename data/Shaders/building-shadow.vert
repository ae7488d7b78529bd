#version 120
// Random buildings in the sun's shadow map: the drawn buildings' places
// (Shaders/building-place.vert), depth only.

vec3 placeBuilding(out vec3 normal, out vec2 facadeCoord);

void main()
{
    vec3 n;
    vec2 facadeCoord;
    gl_Position = gl_ModelViewProjectionMatrix * vec4(placeBuilding(n, facadeCoord), 1.0);
}
