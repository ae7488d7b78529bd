#version 120
// Models in the sun's shadow map: depth only, and none where the surface is drawn cut out
// (the alpha Shaders/default.frag gives it below one half), so that fences, grilles and
// leaves cast their own outline rather than their quad's.

uniform sampler2D texture;
uniform bool textured;
uniform int colorMode;      // as in Shaders/default.frag

varying vec4 vertexColour;

void main()
{
    float alpha = colorMode == 0 ? gl_FrontMaterial.diffuse.a : vertexColour.a;
    if (textured)
        alpha *= texture2D(texture, gl_TexCoord[0].st).a;
    if (alpha < 0.5)
        discard;
    gl_FragColor = vec4(1.0);
}
