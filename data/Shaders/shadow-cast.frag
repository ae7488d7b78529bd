#version 120
// Depth only: the colour buffers are masked off, the depth is the rasteriser's.

void main()
{
    gl_FragColor = vec4(1.0);
}
