#version 330 core
// SpotFix mask overlay: regions tinted by category (committed, selected,
// hover) with a one-texel outline.
in vec2 uv;

uniform sampler2D maskTex;
uniform vec4 committedColor;
uniform vec4 selectedColor;
uniform vec4 hoverColor;
uniform vec4 outlineColor; // kept for the drawables' uniform set, not read
uniform float tintOpacity;
uniform vec2 texelSize;

out vec4 fragColor;

float category(vec2 at)
{
    return texture(maskTex, at).r * 255.0 + 0.5;
}

vec4 colourOf(float c, out float edgeAlpha)
{
    if (c >= 3.0) {
        edgeAlpha = 0.8;
        return hoverColor;
    }
    if (c >= 2.0) {
        edgeAlpha = 0.9;
        return selectedColor;
    }
    edgeAlpha = 0.6;
    return committedColor;
}

void main()
{
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0)
        discard;
    float c = category(uv);
    float up = category(uv + vec2(0.0, texelSize.y));
    float down = category(uv - vec2(0.0, texelSize.y));
    float left = category(uv - vec2(texelSize.x, 0.0));
    float right = category(uv + vec2(texelSize.x, 0.0));
    float edgeAlpha;
    if (c >= 1.0) {
        vec4 colour = colourOf(c, edgeAlpha);
        bool edge = up < 1.0 || down < 1.0 || left < 1.0 || right < 1.0;
        float alpha = edge ? edgeAlpha : colour.a;
        fragColor = vec4(colour.rgb, alpha * tintOpacity);
        return;
    }
    float highest = max(max(up, down), max(left, right));
    if (highest < 1.0)
        discard;
    vec4 colour = colourOf(highest, edgeAlpha);
    fragColor = vec4(colour.rgb, edgeAlpha * tintOpacity);
}
