#version 120
// Surface lights: the light's colour; the point size and attenuation come from the pass.
void main()
{
    gl_FrontColor = gl_Color;
    gl_Position = ftransform();
}
