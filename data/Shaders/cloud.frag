#version 120
// A cloud sprite: its texture times the colour the cloud layer gives it.

uniform sampler2D texture;

varying vec4 vertexColour;

void main()
{
    gl_FragColor = texture2D(texture, gl_TexCoord[0].st) * vertexColour;
}
