#version 120
// The lighting functions of Shaders/lighting.frag for GLSL 1.20, where there is neither a
// shadow map nor a light grid to read: the sun is never shadowed and there are no local
// lights.

float sunlight(vec3 position, vec3 n)
{
    return 1.0;
}

bool sunShadowCovers(vec3 position)
{
    return false;
}

void localLights(vec3 position, vec3 n, vec3 toEye, float shininess, out vec3 ambient, out vec3 diffuse,
                 out vec3 specular)
{
    ambient = vec3(0.0);
    diffuse = vec3(0.0);
    specular = vec3(0.0);
}
