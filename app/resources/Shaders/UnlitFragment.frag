#version 330 core
// Unlit relief: each printed layer in its predicted colour, the layer at the
// highlight height pulsing.
in vec3 position;
in vec4 vColor;
in float worldZ;
in float selected;
in float transparency;

uniform sampler2D colors;
uniform int color_space;
uniform float layer_height;
uniform float first_layer_height;
uniform float time;
uniform float targetHeight = 0.0;
uniform float heightTolerance = 0.04;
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
    if (worldZ <= 0.5 * first_layer_height) {
        fragColor = vColor;
        return;
    }
    vec4 base = layerColor(color_space);
    if (transparency >= 0.95)
        base = vColor;
    if (color_space == 3) {
        vec4 material = layerColor(4);
        if (material.y <= 0.01)
            base = vec4(layerColor(2).rgb * 0.2, 0.0);
    }
    vec3 rgb = base.rgb;
    if (abs(worldZ - targetHeight) <= heightTolerance) {
        if (deferPulse)
            pulseMark = vec4(1.0);
        else
            rgb = pulse(rgb);
    }
    fragColor = vec4(rgb, 1.0);
}
