#version 120
// The sky dome and clouds: colour and first texture coordinate only, no lighting.

varying vec4 vertexColour;

void main()
{
    vertexColour = gl_Color;
    gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
    gl_Position = ftransform();
}
