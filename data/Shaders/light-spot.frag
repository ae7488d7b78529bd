#version 120
// A spot light's volume: as a point light within the cone about its direction, sharpened
// by the spot exponent, dark outside.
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
    float fade = spot / max(Attenuation.x + Attenuation.y * d + Attenuation.z * d * d, 1e-3);
    gl_FragColor = vec4((Ambient.rgb + Diffuse.rgb) * min(fade, 1.0), Diffuse.a * min(fade, 1.0));
}
