#version 120
// Trees in the sun's shadow map: the drawn trees' places (Shaders/tree-place.vert); the
// shadow set casts nothing and is put outside the view.

varying vec2 spriteCoord;

vec3 placeTree(out vec2 spriteCoord, out bool shadowSet);

void main()
{
    bool shadowSet;
    vec3 placed = placeTree(spriteCoord, shadowSet);
    gl_Position = shadowSet ? vec4(2.0, 2.0, 2.0, 1.0) : gl_ModelViewProjectionMatrix * vec4(placed, 1.0);
}
