#version 150 compatibility
#pragma import_defines(AV_SUN_SHADOWS, AV_LOCAL_LIGHTS)
// The scene's light at a fragment, shared by the effects' fragment shaders (linked beside
// them): how much of the sun reaches it past the compositor's sun shadow map, and the
// local point and spot lights of its cluster. Positions and normals are in eye coordinates.
//
// Each part is compiled in only while the scene pass has it: AV_SUN_SHADOWS while a shadow
// pass casts for it, AV_LOCAL_LIGHTS while some cluster holds a light. Without them the
// sun is never shadowed and there are no local lights; a renderer that shades a block of
// pixels together would otherwise run every lookup for every fragment.
//
// Shadows: the map on unit 10 (written by the sun_shadow pass); av_LightMatrix_sun_shadow
// maps eye coordinates to its texture coordinates and is all zeros until a shadow pass has
// set it; `shadows` follows /sim/rendering/shadows/enabled, so turning shadows on live
// never darkens the scene before the pass exists.
// Local lights: the light grid (unit 11) holds, for each screen tile and depth slice, where
// the cluster's run in the index list (unit 12) starts and how many point and then spot
// lights it holds; the indices point into the two light blocks (bindings 5 and 6), whose
// records are in eye coordinates.

#ifdef AV_SUN_SHADOWS
uniform bool shadows;
uniform sampler2DShadow av_ShadowMap;
uniform mat4 av_LightMatrix_sun_shadow;

const float kShadowMapSize = 2048.0;

bool shadowMapSet()
{
    return shadows && av_LightMatrix_sun_shadow[3][3] != 0.0;
}

/// The map's texture coordinates and depth of `position` pushed `texels` map texels along `n`.
vec3 shadowCoord(vec3 position, vec3 n, float texels)
{
    vec3 perMetre = vec3(av_LightMatrix_sun_shadow[0][0], av_LightMatrix_sun_shadow[1][0],
                         av_LightMatrix_sun_shadow[2][0]);
    float texel = 1.0 / (kShadowMapSize * max(length(perMetre), 1e-9));
    return (av_LightMatrix_sun_shadow * vec4(position + n * (texels * texel), 1.0)).xyz;
}

bool insideMap(vec3 c)
{
    return c.z < 1.0 && all(greaterThanEqual(c.xy, vec2(0.0))) && all(lessThanEqual(c.xy, vec2(1.0)));
}
#endif

/// 1 where the sun reaches `position` (normal `n`, facing the sun), 0 in shadow, in between
/// along a shadow's edge.
float sunlight(vec3 position, vec3 n)
{
#ifdef AV_SUN_SHADOWS
    if (!shadowMapSet())
        return 1.0;
    // Looked up a texel and a half off the surface, towards the sun: the map's own texels
    // of this surface (and of an edge beside it) are then behind the lookup, not in front.
    vec3 c = shadowCoord(position, n, 1.5);
    if (!insideMap(c))
        return 1.0;
    // Four taps half a texel apart, each filtered by the comparison: soft edges.
    vec2 d = vec2(0.5 / kShadowMapSize);
    float sum = shadow2D(av_ShadowMap, vec3(c.xy + vec2(-d.x, -d.y), c.z)).r
              + shadow2D(av_ShadowMap, vec3(c.xy + vec2(d.x, -d.y), c.z)).r
              + shadow2D(av_ShadowMap, vec3(c.xy + vec2(-d.x, d.y), c.z)).r
              + shadow2D(av_ShadowMap, vec3(c.xy + vec2(d.x, d.y), c.z)).r;
    return 0.25 * sum;
#else
    return 1.0;
#endif
}

/// Whether the sun's shadow map covers `position`: there the shadows of casters are drawn
/// from it, and drawn-on shadows of their own give way.
bool sunShadowCovers(vec3 position)
{
#ifdef AV_SUN_SHADOWS
    return shadowMapSet() && insideMap(shadowCoord(position, vec3(0.0), 0.0));
#else
    return false;
#endif
}

#ifdef AV_LOCAL_LIGHTS
uniform int av_ClusteredTileSize;
uniform float av_ClusteredSliceScale;
uniform float av_ClusteredSliceBias;
uniform usampler3D av_ClusteredLightGrid;
uniform usamplerBuffer av_ClusteredLightIndices;

struct PointLight {
    vec4 position;
    vec4 ambient;
    vec4 diffuse;
    vec4 specular;
    vec4 attenuation;   // constant, linear, quadratic, range
};

struct SpotLight {
    vec4 position;
    vec4 direction;
    vec4 ambient;
    vec4 diffuse;
    vec4 specular;
    vec4 attenuation;   // constant, linear, quadratic, range
    vec2 cone;          // cosine of the cutoff, exponent; the record is padded to 28 floats
};

layout(std140) uniform PointLightBlock {
    PointLight pointLights[256];
};

layout(std140) uniform SpotLightBlock {
    SpotLight spotLights[256];
};

/// How much of a local light reaches distance `d`: its own attenuation, faded out smoothly
/// to nothing at its range.
float falloff(vec4 attenuation, float d)
{
    float range = attenuation.w;
    if (d >= range)
        return 0.0;
    float x = d / range;
    float window = clamp(1.0 - x * x * x * x, 0.0, 1.0);
    return window * window / max(attenuation.x + attenuation.y * d + attenuation.z * d * d, 1e-4);
}

/// Adds one local light's ambient, diffuse and specular light at `position`.
void addLight(vec3 position, vec3 lightPosition, float strength, vec4 lightAmbient, vec4 lightDiffuse,
              vec4 lightSpecular, vec3 n, vec3 toEye, float shininess, inout vec3 ambient, inout vec3 diffuse,
              inout vec3 specular)
{
    vec3 toLight = normalize(lightPosition - position);
    float lambert = max(dot(n, toLight), 0.0);
    ambient += lightAmbient.rgb * strength;
    diffuse += lightDiffuse.rgb * (lambert * strength);
    if (lambert > 0.0)
        specular += lightSpecular.rgb * (strength * pow(max(dot(n, normalize(toLight + toEye)), 0.0), shininess));
}
#endif

/// The local lights of the cluster of the fragment at `position`, summed.
void localLights(vec3 position, vec3 n, vec3 toEye, float shininess, out vec3 ambient, out vec3 diffuse,
                 out vec3 specular)
{
    ambient = vec3(0.0);
    diffuse = vec3(0.0);
    specular = vec3(0.0);
#ifdef AV_LOCAL_LIGHTS
    if (av_ClusteredTileSize <= 0)
        return;
    ivec3 size = textureSize(av_ClusteredLightGrid, 0);
    float depth = max(-position.z, 1e-6);
    int slice = int(floor(log2(depth) * av_ClusteredSliceScale + av_ClusteredSliceBias));
    ivec3 cluster = clamp(ivec3(ivec2(gl_FragCoord.xy) / av_ClusteredTileSize, slice), ivec3(0), size - 1);
    uvec3 run = texelFetch(av_ClusteredLightGrid, cluster, 0).xyz;
    int first = int(run.x);
    for (int i = 0; i < int(run.y); ++i) {
        PointLight light = pointLights[texelFetch(av_ClusteredLightIndices, first + i).x];
        float strength = falloff(light.attenuation, distance(light.position.xyz, position));
        if (strength > 0.0)
            addLight(position, light.position.xyz, strength, light.ambient, light.diffuse, light.specular, n, toEye,
                     shininess, ambient, diffuse, specular);
    }
    first += int(run.y);
    for (int i = 0; i < int(run.z); ++i) {
        SpotLight light = spotLights[texelFetch(av_ClusteredLightIndices, first + i).x];
        vec3 fromLight = position - light.position.xyz;
        float d = length(fromLight);
        float cosAngle = dot(fromLight / max(d, 1e-6), normalize(light.direction.xyz));
        if (cosAngle < light.cone.x)
            continue;
        float strength = falloff(light.attenuation, d) * pow(cosAngle, light.cone.y);
        if (strength > 0.0)
            addLight(position, light.position.xyz, strength, light.ambient, light.diffuse, light.specular, n, toEye,
                     shininess, ambient, diffuse, specular);
    }
#endif
}
