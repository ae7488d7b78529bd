#version 120
// Trees: the sprite's texel, cut out where its alpha is low; shadows are its outline in
// translucent black.

uniform sampler2D texture;

varying vec2 spriteCoord;
varying float brightness;
varying float fog;
varying float shadow;

void main()
{
    vec4 texel = texture2D(texture, spriteCoord);
    if (texel.a < 0.5)
        discard;
    if (shadow > 0.5) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 0.35 * fog);
        return;
    }
    gl_FragColor = vec4(mix(gl_Fog.color.rgb, texel.rgb * brightness, fog), 1.0);
}
