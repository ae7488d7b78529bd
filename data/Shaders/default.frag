#version 150 compatibility
// The sun (light 0, directional) per pixel, the local point and spot lights of the
// fragment's cluster, one texture, and exponential-squared fog whose density follows the
// visibility: exp(-(d * z)^2) is 0.01 at z = visibility when
// d = sqrt(-ln 0.01) / visibility = 2.145966 / visibility.
// With shadows on, the sun's diffuse and specular light is taken away where the sun's
// shadow map (unit 10, written by the compositor's sun_shadow pass) holds something nearer
// the sun. av_LightMatrix_sun_shadow maps eye coordinates to the map's texture
// coordinates; it is all zeros while no shadow pass has set it.
// Local lights come from a scene pass with clustered shading: the light grid (unit 11)
// holds, for each screen tile and depth slice, where the cluster's run in the index list
// (unit 12) starts and how many point and then spot lights it holds; the indices point
// into the two light blocks (bindings 5 and 6), whose records are in eye coordinates.
// Without such a pass the grid reads empty and av_ClusteredTileSize is 0.

uniform sampler2D texture;
uniform bool textured;
uniform int colorMode;      // 0: the material's colours; 1, 2: the vertex colour drives them
uniform float visibility;   // metres
uniform bool shadows;
uniform sampler2DShadow av_ShadowMap;
uniform mat4 av_LightMatrix_sun_shadow;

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

varying vec3 eyePosition;
varying vec3 eyeNormal;
varying vec4 vertexColour;

/// 1 where the sun reaches the fragment at `position` with the normal `n` facing the sun,
/// 0 in shadow, in between along a shadow's edge.
float sunlight(vec3 position, vec3 n)
{
    if (!shadows || av_LightMatrix_sun_shadow[3][3] == 0.0)
        return 1.0;
    const float mapSize = 2048.0;
    // Looked up a texel and a half off the surface, towards the sun: the map's own texels
    // of this surface (and of an edge beside it) are then behind the lookup, not in front.
    vec3 perMetre = vec3(av_LightMatrix_sun_shadow[0][0], av_LightMatrix_sun_shadow[1][0],
                         av_LightMatrix_sun_shadow[2][0]);
    float texel = 1.0 / (mapSize * max(length(perMetre), 1e-9));
    vec3 c = (av_LightMatrix_sun_shadow * vec4(position + n * (1.5 * texel), 1.0)).xyz;
    if (c.z >= 1.0 || any(lessThan(c.xy, vec2(0.0))) || any(greaterThan(c.xy, vec2(1.0))))
        return 1.0;
    // Four taps half a texel apart, each filtered by the comparison: soft edges.
    vec2 d = vec2(0.5 / mapSize);
    float sum = shadow2D(av_ShadowMap, vec3(c.xy + vec2(-d.x, -d.y), c.z)).r
              + shadow2D(av_ShadowMap, vec3(c.xy + vec2(d.x, -d.y), c.z)).r
              + shadow2D(av_ShadowMap, vec3(c.xy + vec2(-d.x, d.y), c.z)).r
              + shadow2D(av_ShadowMap, vec3(c.xy + vec2(d.x, d.y), c.z)).r;
    return 0.25 * sum;
}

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

/// Adds one local light's ambient, diffuse and specular light at this fragment.
void addLight(vec3 lightPosition, float strength, vec4 lightAmbient, vec4 lightDiffuse, vec4 lightSpecular,
              vec3 n, vec3 toEye, float shininess, inout vec3 ambient, inout vec3 diffuse, inout vec3 specular)
{
    vec3 toLight = normalize(lightPosition - eyePosition);
    float lambert = max(dot(n, toLight), 0.0);
    ambient += lightAmbient.rgb * strength;
    diffuse += lightDiffuse.rgb * (lambert * strength);
    if (lambert > 0.0)
        specular += lightSpecular.rgb * (strength * pow(max(dot(n, normalize(toLight + toEye)), 0.0), shininess));
}

/// The local lights of this fragment's cluster, summed.
void localLights(vec3 n, vec3 toEye, float shininess, out vec3 ambient, out vec3 diffuse, out vec3 specular)
{
    ambient = vec3(0.0);
    diffuse = vec3(0.0);
    specular = vec3(0.0);
    if (av_ClusteredTileSize <= 0)
        return;
    ivec3 size = textureSize(av_ClusteredLightGrid, 0);
    float depth = max(-eyePosition.z, 1e-6);
    int slice = int(floor(log2(depth) * av_ClusteredSliceScale + av_ClusteredSliceBias));
    ivec3 cluster = clamp(ivec3(ivec2(gl_FragCoord.xy) / av_ClusteredTileSize, slice), ivec3(0), size - 1);
    uvec3 run = texelFetch(av_ClusteredLightGrid, cluster, 0).xyz;
    int first = int(run.x);
    for (int i = 0; i < int(run.y); ++i) {
        PointLight light = pointLights[texelFetch(av_ClusteredLightIndices, first + i).x];
        float strength = falloff(light.attenuation, distance(light.position.xyz, eyePosition));
        if (strength > 0.0)
            addLight(light.position.xyz, strength, light.ambient, light.diffuse, light.specular, n, toEye,
                     shininess, ambient, diffuse, specular);
    }
    first += int(run.y);
    for (int i = 0; i < int(run.z); ++i) {
        SpotLight light = spotLights[texelFetch(av_ClusteredLightIndices, first + i).x];
        vec3 fromLight = eyePosition - light.position.xyz;
        float d = length(fromLight);
        float cosAngle = dot(fromLight / max(d, 1e-6), normalize(light.direction.xyz));
        if (cosAngle < light.cone.x)
            continue;
        float strength = falloff(light.attenuation, d) * pow(cosAngle, light.cone.y);
        if (strength > 0.0)
            addLight(light.position.xyz, strength, light.ambient, light.diffuse, light.specular, n, toEye,
                     shininess, ambient, diffuse, specular);
    }
}

void main()
{
    vec3 n = normalize(eyeNormal);
    if (!gl_FrontFacing)
        n = -n;
    vec3 toSun = normalize(gl_LightSource[0].position.xyz);
    vec3 toEye = normalize(-eyePosition);
    float lambert = max(dot(n, toSun), 0.0);
    float sun = lambert > 0.0 ? sunlight(eyePosition, n) : 1.0;
    lambert *= sun;
    float highlight = 0.0;
    if (lambert > 0.0)
        highlight = sun * pow(max(dot(n, normalize(toSun + toEye)), 0.0), max(gl_FrontMaterial.shininess, 1.0));


    vec4 diffuse = colorMode == 0 ? gl_FrontMaterial.diffuse : vertexColour;
    vec4 ambient = colorMode == 1 ? vertexColour : gl_FrontMaterial.ambient;
    vec4 base = vec4(1.0);
    if (textured)
        base = texture2D(texture, gl_TexCoord[0].st);

    float shininess = max(gl_FrontMaterial.shininess, 1.0);
    vec3 localAmbient, localDiffuse, localSpecular;
    localLights(n, toEye, shininess, localAmbient, localDiffuse, localSpecular);

    vec3 colour = base.rgb * (gl_FrontMaterial.emission.rgb
                              + ambient.rgb * (gl_LightModel.ambient.rgb + gl_LightSource[0].ambient.rgb + localAmbient)
                              + diffuse.rgb * (gl_LightSource[0].diffuse.rgb * lambert + localDiffuse))
                  + gl_FrontMaterial.specular.rgb * (gl_LightSource[0].specular.rgb * highlight + localSpecular);

    float density = 2.145966 / max(visibility, 1.0);
    float z = density * length(eyePosition);
    float fog = clamp(exp(-z * z), 0.0, 1.0);
    gl_FragColor = vec4(mix(gl_Fog.color.rgb, colour, fog), base.a * diffuse.a);
}
