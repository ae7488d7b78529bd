#version 120
// Trees: each vertex is a corner of a unit template quad standing on the origin in the y-z
// plane. gl_Normal carries (width, height, varieties) of the bin, gl_Color the position of
// the tree that owns the vertex, gl_FogCoord the turn of this draw set about the vertical
// (negative: the shadow set, laid on the ground) and the texture coordinate s = u or u + 1,
// whose fraction picks the variety and whose whole part the side of the sprite.

uniform float visibility;   // metres

varying vec2 spriteCoord;
varying float brightness;
varying float fog;
varying float shadow;

void main()
{
    float width = gl_Normal.x;
    float height = gl_Normal.y;
    float varieties = max(gl_Normal.z, 1.0);
    float angle = gl_FogCoord;
    vec3 corner = gl_Vertex.xyz * vec3(width, width, height);
    float c = cos(angle);
    float s = sin(angle);
    vec3 turned = vec3(c * corner.x - s * corner.y, s * corner.x + c * corner.y, corner.z);
    shadow = angle < 0.0 ? 1.0 : 0.0;
    if (angle < 0.0)
        turned = vec3(turned.x + corner.z * 0.6, turned.y, 0.05);
    vec4 eye = gl_ModelViewMatrix * vec4(gl_Color.xyz + turned, 1.0);

    float side = floor(gl_MultiTexCoord0.x);
    float variety = floor(fract(gl_MultiTexCoord0.x) * varieties);
    spriteCoord = vec2((variety + side) / varieties, gl_MultiTexCoord0.y / 0.234);

    // Lit as a whole: the sun's ambient and diffuse light on an upright crown.
    vec3 light = gl_LightModel.ambient.rgb + gl_LightSource[0].ambient.rgb + 0.6 * gl_LightSource[0].diffuse.rgb;
    brightness = clamp(dot(light, vec3(0.3333)), 0.05, 1.0);

    float density = 2.145966 / max(visibility, 1.0);
    float z = density * length(eye.xyz);
    fog = clamp(exp(-z * z), 0.0, 1.0);
    gl_Position = gl_ProjectionMatrix * eye;
}
