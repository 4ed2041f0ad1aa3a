#version 330 core
// One point per picture pixel on a hexagonal hue plane; greys on a strip at
// the left ordered by lightness. Depth is minus the saturation, so the most
// saturated colour wins where points overlap.
layout(location = 0) in vec2 vertex;
layout(location = 1) in vec2 texCoords;

uniform sampler2D imageTex;
uniform bool reverse;
uniform float gs_thresh;

out vec4 pointColor;

const float HALF_SQRT3 = 0.86602540378443864676;

void main()
{
    vec4 P = texture(imageTex, texCoords);
    gl_PointSize = 4.0;
    if (P.a == 0.0) {
        pointColor = vec4(0.0);
        gl_Position = vec4(-1.0, -1.0, 0.0, 1.0);
        return;
    }
    vec3 c = P.rgb * P.a;
    pointColor = vec4(c, P.a);

    float mx = max(c.r, max(c.g, c.b));
    float mn = min(c.r, min(c.g, c.b));
    float L = (mn + mx) * 0.5;
    float chroma = mx - mn;
    float S = 0.0;
    if (chroma > 0.0)
        S = L <= 0.5 ? chroma : chroma / (2.0 - mx - mn);
    float H = 0.0;
    if (S > 0.0) {
        if (mx == c.r)
            H = 60.0 * mod((c.g - c.b) / chroma, 6.0);
        else if (mx == c.g)
            H = 60.0 * ((c.b - c.r) / chroma + 2.0);
        else
            H = 60.0 * ((c.r - c.g) / chroma + 4.0);
    }

    vec2 p = vec2(c.r - 0.5 * (c.g + c.b), 0.86602540378 * (c.g - c.b));
    if (S < gs_thresh || length(p) < gs_thresh) {
        gl_Position = vec4(p.x + gs_thresh - 1.0 + 0.05, p.y - 0.9 + 1.8 * L, 0.0, 1.0);
        return;
    }

    int k = clamp(int(H / 60.0), 0, 5);
    float angle = radians(30.0 + 60.0 * float(k));
    vec2 u = vec2(cos(angle), sin(angle));
    vec2 n = p / length(p);
    vec2 q = u;
    float correction = 1.0 / dot(q, n);
    float s = HALF_SQRT3;

    bool inside = reverse ? (L >= 0.5) : (L < 0.5);
    vec2 placed;
    if (inside) {
        float f = reverse ? 1.0 - 2.0 * (L - 0.5) : 2.0 * L;
        placed = n * s * f * correction;
    } else {
        float f = reverse ? 2.0 * L : 1.0 - 2.0 * (L - 0.5);
        vec2 outer = n * s * f * correction;
        vec2 d = outer - dot(outer, u) * u;
        placed = q * s * (1.0 - f) + d + q * s;
    }
    gl_Position = vec4(0.5 * placed, -S, 1.0);
}
