#version 120
// Surface lights: the round glow of the point sprite in the light's colour.
uniform sampler2D texture;

void main()
{
    gl_FragColor = gl_Color * texture2D(texture, gl_PointCoord);
}
