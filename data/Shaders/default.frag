#version 150 compatibility
// The sun (light 0, directional) per pixel, past the sun's shadow map, the local point and
// spot lights of the fragment's cluster (both from Shaders/lighting.frag, linked beside
// this one), one texture, and exponential-squared fog whose density follows the
// visibility: exp(-(d * z)^2) is 0.01 at z = visibility when
// d = sqrt(-ln 0.01) / visibility = 2.145966 / visibility.
// In shadow a surface loses the sun's diffuse and specular light and keeps its ambient.
// A reflective surface (water) takes the horizon's colour by the Fresnel term of its angle.

uniform sampler2D texture;
uniform bool textured;
uniform int colorMode;      // 0: the material's colours; 1, 2: the vertex colour drives them
uniform float visibility;   // metres
uniform float reflectance;  // how much of the sky a surface mirrors at grazing angles (water), else 0

varying vec3 eyePosition;
varying vec3 eyeNormal;
varying vec4 vertexColour;

float sunlight(vec3 position, vec3 n);
void localLights(vec3 position, vec3 n, vec3 toEye, float shininess, out vec3 ambient, out vec3 diffuse,
                 out vec3 specular);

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
    float shininess = max(gl_FrontMaterial.shininess, 1.0);
    float highlight = 0.0;
    if (lambert > 0.0)
        highlight = sun * pow(max(dot(n, normalize(toSun + toEye)), 0.0), shininess);

    vec4 diffuse = colorMode == 0 ? gl_FrontMaterial.diffuse : vertexColour;
    vec4 ambient = colorMode == 1 ? vertexColour : gl_FrontMaterial.ambient;
    vec4 base = vec4(1.0);
    if (textured)
        base = texture2D(texture, gl_TexCoord[0].st);

    vec3 localAmbient, localDiffuse, localSpecular;
    localLights(eyePosition, n, toEye, shininess, localAmbient, localDiffuse, localSpecular);

    vec3 colour = base.rgb * (gl_FrontMaterial.emission.rgb
                              + ambient.rgb * (gl_LightModel.ambient.rgb + gl_LightSource[0].ambient.rgb + localAmbient)
                              + diffuse.rgb * (gl_LightSource[0].diffuse.rgb * lambert + localDiffuse))
                  + gl_FrontMaterial.specular.rgb * (gl_LightSource[0].specular.rgb * highlight + localSpecular);

    // Water mirrors the sky at its horizon, more the flatter it is seen (Schlick's Fresnel term).
    if (reflectance > 0.0) {
        float facing = clamp(dot(n, toEye), 0.0, 1.0);
        colour = mix(colour, gl_Fog.color.rgb, reflectance * (0.02 + 0.98 * pow(1.0 - facing, 5.0)));
    }

    float density = 2.145966 / max(visibility, 1.0);
    float z = density * length(eyePosition);
    float fog = clamp(exp(-z * z), 0.0, 1.0);
    gl_FragColor = vec4(mix(gl_Fog.color.rgb, colour, fog), base.a * diffuse.a);
}
