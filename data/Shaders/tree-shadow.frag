#version 120
// Trees in the sun's shadow map: the depth of the crown where the sprite is solid, so the
// shadow has the crown's outline rather than the quad's.

uniform sampler2D texture;

varying vec2 spriteCoord;

void main()
{
    if (texture2D(texture, spriteCoord).a < 0.5)
        discard;
    gl_FragColor = vec4(1.0);
}
