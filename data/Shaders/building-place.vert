#version 120
// Random buildings. The template is a unit box: x from 0 to -1 (across the width), y from
// -0.5 to 0.5 (along the depth), z from -1 (the footing under the ground line) through 0
// (the ground) to 1 (the eaves). Vertex colours mark the parts: red walls, alpha the side
// walls that take the depth gain, green the roof slopes, blue the ridge vertices that rise
// by the pitch and draw in by the roof factors A (across) and B (along).
// Per instance: instancePosition; instanceSize = (depth, width, height); instanceWalls =
// (pack(rotation, wall offset), pitch, pack(wall gain, roof offset x)); instanceRoof =
// (pack(roof offset y, depth gain, A), B, 0). pack(p, q, s) = p' + 129 q' + 129^2 s' with
// each value in 1/128 steps. Shared by the drawn buildings (Shaders/building.vert) and their
// shadow casters (Shaders/building-shadow.vert).

attribute vec3 instancePosition;
attribute vec3 instanceSize;
attribute vec3 instanceWalls;
attribute vec3 instanceRoof;

vec3 unpack(float v)
{
    float s = floor(v / 16641.0);
    float q = floor((v - s * 16641.0) / 129.0);
    float p = v - s * 16641.0 - q * 129.0;
    return vec3(p, q, s) / 128.0;
}

/// The vertex in the model's coordinates; its normal there and its texture coordinate in
/// the facade atlas.
vec3 placeBuilding(out vec3 normal, out vec2 facadeCoord)
{
    vec3 walls = unpack(instanceWalls.x);   // rotation, wall offset x, y
    vec3 gains = unpack(instanceWalls.z);   // wall gain x, y, roof offset x
    vec3 roof = unpack(instanceRoof.x);     // roof offset y, depth gain, roof factor A
    float pitch = instanceWalls.y;
    float roofA = roof.z;
    float roofB = instanceRoof.y;
    float depth = instanceSize.x;
    float width = instanceSize.y;
    float height = instanceSize.z;

    vec3 v = gl_Vertex.xyz;
    bool ridge = gl_Color.b > 0.5;
    bool slope = gl_Color.g > 0.5;
    if (ridge) {
        v.x = -0.5 + (v.x + 0.5) * roofA;
        v.y = v.y * roofB;
    }
    vec3 local = vec3(v.x * width, v.y * depth, v.z < 0.0 ? v.z * 3.0 : v.z * height);
    if (ridge)
        local.z += pitch;

    float turn = walls.x * 6.2831853;
    float c = cos(turn);
    float s = sin(turn);
    vec3 placed = vec3(c * local.x - s * local.y, s * local.x + c * local.y, local.z) + instancePosition;
    vec3 n = gl_Normal;
    n.z = abs(n.z);
    normal = vec3(c * n.x - s * n.y, s * n.x + c * n.y, n.z);

    vec2 t = gl_MultiTexCoord0.xy;
    if (slope) {
        facadeCoord = vec2(0.5 + gains.z + abs(t.x) * 0.125, roof.x + t.y * 0.046875);
    } else {
        float across = gl_Color.a > 0.5 ? roof.y : gains.x;
        facadeCoord = vec2(walls.y + t.x * across, walls.z + t.y * gains.y);
    }
    return placed;
}
