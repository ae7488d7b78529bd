#version 120
uniform vec4 fill;
void main()
{
    gl_FragColor = fill;
}
