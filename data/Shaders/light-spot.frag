#version 120
// A spot light's volume: as a point light within the cone about its direction, sharpened
// by the spot exponent, dark outside. The beam fades out over the cone's outer fifth and
// the last quarter of its range, so its patch on the ground has soft edges.
uniform vec4 Position;
uniform vec4 Direction;
uniform vec4 Ambient;
uniform vec4 Diffuse;
uniform vec3 Attenuation;
uniform float Exponent;
uniform float CosCutoff;
uniform float Near;
uniform float Far;
varying vec3 modelPosition;

void main()
{
    vec3 toPoint = modelPosition - Position.xyz;
    float d = length(toPoint);
    if (d < Near || d > Far)
        discard;
    float cosAngle = d > 0.0 ? dot(toPoint / d, normalize(Direction.xyz + vec3(0.0, 0.0, 1e-9))) : 1.0;
    if (cosAngle < CosCutoff)
        discard;
    float spot = pow(max(cosAngle, 0.0), Exponent);
    float angle = acos(clamp(cosAngle, -1.0, 1.0)), cutoff = acos(clamp(CosCutoff, -1.0, 1.0));
    spot *= 1.0 - smoothstep(0.8 * cutoff, cutoff, angle);
    spot *= 1.0 - smoothstep(0.75 * Far, Far, d);
    float fade = spot / max(Attenuation.x + Attenuation.y * d + Attenuation.z * d * d, 1e-3);
    gl_FragColor = vec4((Ambient.rgb + Diffuse.rgb) * min(fade, 1.0), Diffuse.a * min(fade, 1.0));
}
