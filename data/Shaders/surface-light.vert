#version 120
// Surface lights: the light's colour; the point size and attenuation come from the pass. The
// texture coordinate is the glow's centre, which a point sprite replaces.
void main()
{
    gl_FrontColor = gl_Color;
    gl_TexCoord[0] = vec4(0.5, 0.5, 0.0, 1.0);
    gl_Position = ftransform();
}
