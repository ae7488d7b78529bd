#version 120
// Depth only: the position, nothing else.

void main()
{
    gl_Position = ftransform();
}
