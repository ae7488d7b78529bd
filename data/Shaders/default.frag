#version 120
// The sun (light 0, directional) per pixel, one texture, and exponential-squared fog whose
// density follows the visibility: exp(-(d * z)^2) is 0.01 at z = visibility when
// d = sqrt(-ln 0.01) / visibility = 2.145966 / visibility.
// With shadows on, the sun's diffuse and specular light is taken away where the sun's
// shadow map (unit 10, written by the compositor's sun_shadow pass) holds something nearer
// the sun. av_LightMatrix_sun_shadow maps eye coordinates to the map's texture
// coordinates; it is all zeros while no shadow pass has set it.

uniform sampler2D texture;
uniform bool textured;
uniform int colorMode;      // 0: the material's colours; 1, 2: the vertex colour drives them
uniform float visibility;   // metres
uniform bool shadows;
uniform sampler2DShadow av_ShadowMap;
uniform mat4 av_LightMatrix_sun_shadow;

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

    vec3 colour = base.rgb * (gl_FrontMaterial.emission.rgb
                              + ambient.rgb * (gl_LightModel.ambient.rgb + gl_LightSource[0].ambient.rgb)
                              + diffuse.rgb * gl_LightSource[0].diffuse.rgb * lambert)
                  + gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb * highlight;

    float density = 2.145966 / max(visibility, 1.0);
    float z = density * length(eyePosition);
    float fog = clamp(exp(-z * z), 0.0, 1.0);
    gl_FragColor = vec4(mix(gl_Fog.color.rgb, colour, fog), base.a * diffuse.a);
}
