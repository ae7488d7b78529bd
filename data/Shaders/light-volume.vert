#version 120
// Light volumes: the fragment shaders need the point in the model's frame.
varying vec3 modelPosition;

void main()
{
    modelPosition = gl_Vertex.xyz;
    gl_Position = ftransform();
}
