#version 120
// The dome's vertex colours as they are: the sky is its own fog.

varying vec4 vertexColour;

void main()
{
    gl_FragColor = vertexColour;
}
