#version 120
// Surface lights: the round glow of the point sprite in the light's colour. The vertex shader
// gives the glow's centre as texture coordinate; on a point the sprite replaces it with the
// point's own coordinates, and a light drawn as a triangle keeps the centre's full glow.
uniform sampler2D texture;

void main()
{
    gl_FragColor = gl_Color * texture2D(texture, gl_TexCoord[0].st);
}
