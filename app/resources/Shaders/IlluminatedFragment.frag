#version 330 core
// Lit relief, fragment stage: lighting, glow, two-colour sheen and
// fluorescence over each layer's predicted colour.
in vec3 position;
in vec4 vColor;
in float worldZ;
in float selected;
in float transparency;
in vec3 normal;
in float target;

uniform sampler2D colors;
uniform int color_space;
uniform int useLighting;
uniform float layer_height;
uniform float first_layer_height;
uniform float time;
uniform vec3 viewPos;
uniform vec3 lightPos;
uniform vec3 lightColor;
// Set while the view draws into its own buffers: the colour is written
// without the pulse, and pulseMark tells where the pulse goes (the view
// applies it for each animation step without drawing the relief again).
uniform bool deferPulse = false;

layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 pulseMark;

vec4 layerColor(int row)
{
    int layer = int(floor((worldZ - first_layer_height) / layer_height + 0.5)) + 1;
    ivec2 size = textureSize(colors, 0);
    return texelFetch(colors, ivec2(clamp(layer, 0, size.x - 1), clamp(row, 0, size.y - 1)), 0);
}

vec3 pulse(vec3 c)
{
    if (target < 0.35)
        return c;
    if (deferPulse) {
        pulseMark = vec4(1.0);
        return c;
    }
    float m = max(c.r, max(c.g, c.b));
    float p = (sin(2.0 * time) + 1.0) / 2.0;
    if (m < 0.2)
        return c + vec3(0.35 * p);
    float t = m > 0.65 ? m - 0.5 : m + 0.35;
    return c * mix(1.0, t / max(m, 0.001), p);
}

void main()
{
    pulseMark = vec4(0.0);
    vec4 base = layerColor(color_space);
    if (transparency >= 0.95)
        base = vColor;
    vec4 material = vec4(0.0);
    if (color_space == 3) {
        material = layerColor(4);
        if (material.y <= 0.01)
            base = vec4(layerColor(2).rgb * 0.2, 0.0);
    }

    if ((useLighting & 1) == 0) {
        fragColor = transparency >= 0.95 ? vColor : vec4(pulse(base.rgb), 1.0);
        return;
    }

    vec3 n = normalize(normal);
    vec3 L = normalize(lightPos - position);
    vec3 V = normalize(viewPos - position);
    vec3 R = reflect(-L, n);
    vec3 S = layerColor(3).rgb;

    if ((useLighting & 2) != 0) {
        vec3 ambient = 0.1 * lightColor;
        float g = material.y;
        if (g < 0.01) {
            g = 0.0;
            base = vec4(layerColor(2).rgb, 0.0);
        }
        vec3 diffuse = g * base.rgb;
        vec3 specular = 0.1 * pow(max(dot(V, R), 0.0), 16.0) * lightColor;
        vec3 result = (ambient + diffuse + specular) * base.rgb;
        fragColor = vec4(pulse(result), 1.0);
        return;
    }

    material = layerColor(4);
    vec3 ambient = 0.2 * lightColor;
    vec3 diffuse = 0.9 * max(dot(n, L), 0.0) * lightColor;
    float a = 1.0 - base.a;
    float G = max(length(cross(dFdx(n), dFdy(n))),
                  length(cross(normalize(dFdx(position)), normalize(dFdy(position)))));
    float q = clamp(mix(a, a * (1.0 + G), 0.35), 0.0, 1.0);
    vec3 specular = (1.0 - q) * pow(max(dot(V, R), 0.0), 16.0) * lightColor;
    vec3 result = (ambient + diffuse + specular) * base.rgb;

    if (material.x > 0.0) {
        float f = pow(1.0 - clamp(abs(dot(n, V)) - 0.4, 0.0, 1.0), 3.0) * material.x;
        result = mix(mix(result, S, f), result * mix(base.rgb, S, f), f);
    }
    if ((useLighting & 4) != 0 && (material.z > 0.0 || material.y > 0.0)) {
        vec3 E = mix(S * material.z, S * material.y, clamp(1.0 - material.z, 0.0, 1.0));
        result = mix(result, E, 0.8);
        result = result + E * (1.0 - dot(result, vec3(0.299, 0.587, 0.114)));
        result = clamp(result, 0.0, 1.0);
    }
    fragColor = vec4(pulse(result), 1.0);
}
