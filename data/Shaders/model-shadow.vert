#version 120
// Models in the sun's shadow map: the position, and the first texture coordinate for the
// fragment shader's cut-out.

varying vec4 vertexColour;

void main()
{
    vertexColour = gl_Color;
    gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
    gl_Position = ftransform();
}
