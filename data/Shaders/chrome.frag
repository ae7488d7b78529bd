#version 120
// Chrome: the environment image mirrored over the surface.
uniform sampler2D texture;
varying vec2 reflection;

void main()
{
    gl_FragColor = vec4(texture2D(texture, reflection).rgb, 1.0);
}
