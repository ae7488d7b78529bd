#version 150 compatibility
// Lit geometry: hands the eye-space position and normal, the colour and the first texture
// coordinate to the fragment shader, which lights per pixel.

varying vec3 eyePosition;
varying vec3 eyeNormal;
varying vec4 vertexColour;

void main()
{
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    eyePosition = eye.xyz;
    eyeNormal = gl_NormalMatrix * gl_Normal;
    vertexColour = gl_Color;
    gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
    gl_Position = gl_ProjectionMatrix * eye;
}
