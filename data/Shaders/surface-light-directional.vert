#version 120
// Directional surface lights: a light shines along its normal. Seen along that direction it has
// its full colour; it dims as the eye moves off the beam, is gone from the side and is not seen
// from behind, so the lights of a runway end facing opposite ways show one colour from either
// side. A light without a direction (a zero normal) shines all round. The texture coordinate is
// the glow's centre, which a point sprite replaces.
void main()
{
    vec4 position = gl_ModelViewMatrix * gl_Vertex;
    vec3 beam = gl_NormalMatrix * gl_Normal;
    vec3 toEye = -position.xyz;
    float facing = 1.0;
    if (dot(beam, beam) > 1e-12 && dot(toEye, toEye) > 1e-12)
        facing = smoothstep(0.0, 0.5, dot(normalize(beam), normalize(toEye)));
    gl_FrontColor = vec4(gl_Color.rgb, gl_Color.a * facing);
    gl_TexCoord[0] = vec4(0.5, 0.5, 0.0, 1.0);
    gl_Position = ftransform();
}
