#version 120
// The sun (light 0, directional) per pixel, one texture, and exponential-squared fog whose
// density follows the visibility: exp(-(d * z)^2) is 0.01 at z = visibility when
// d = sqrt(-ln 0.01) / visibility = 2.145966 / visibility.

uniform sampler2D texture;
uniform bool textured;
uniform int colorMode;      // 0: the material's colours; 1, 2: the vertex colour drives them
uniform float visibility;   // metres

varying vec3 eyePosition;
varying vec3 eyeNormal;
varying vec4 vertexColour;

void main()
{
    vec3 n = normalize(eyeNormal);
    if (!gl_FrontFacing)
        n = -n;
    vec3 toSun = normalize(gl_LightSource[0].position.xyz);
    vec3 toEye = normalize(-eyePosition);
    float lambert = max(dot(n, toSun), 0.0);
    float highlight = 0.0;
    if (lambert > 0.0)
        highlight = pow(max(dot(n, normalize(toSun + toEye)), 0.0), max(gl_FrontMaterial.shininess, 1.0));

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
