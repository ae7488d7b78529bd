#version 120
// Trees: each vertex is a corner of a unit template quad standing on the origin in the y-z
// plane. gl_Normal carries (width, height, varieties) of the bin, gl_Color the position of
// the tree that owns the vertex, gl_FogCoord the turn of this draw set about the vertical
// (negative: the shadow set, laid on the ground) and the texture coordinate s = u or u + 1,
// whose fraction picks the variety and whose whole part the side of the sprite. Shared by
// the drawn trees (Shaders/tree.vert) and their shadow casters (Shaders/tree-shadow.vert).

/// The vertex in the model's coordinates; its texture coordinate in the sprite sheet and
/// whether it belongs to the shadow set.
vec3 placeTree(out vec2 spriteCoord, out bool shadowSet)
{
    float width = gl_Normal.x;
    float height = gl_Normal.y;
    float varieties = max(gl_Normal.z, 1.0);
    float angle = gl_FogCoord;
    vec3 corner = gl_Vertex.xyz * vec3(width, width, height);
    float c = cos(angle);
    float s = sin(angle);
    vec3 turned = vec3(c * corner.x - s * corner.y, s * corner.x + c * corner.y, corner.z);
    shadowSet = angle < 0.0;
    if (shadowSet)
        turned = vec3(turned.x + corner.z * 0.6, turned.y, 0.05);

    float side = floor(gl_MultiTexCoord0.x);
    float variety = floor(fract(gl_MultiTexCoord0.x) * varieties);
    spriteCoord = vec2((variety + side) / varieties, gl_MultiTexCoord0.y / 0.234);
    return gl_Color.xyz + turned;
}
