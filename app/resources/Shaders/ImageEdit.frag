#version 330 core
// Shows the picture as the relief treats it: brightness offset, a
// compensation curve on the luminance, channel removal and shift.
in vec2 TexCoord;
out vec4 fragColor;

uniform sampler2D imageTex;
uniform float power;
uniform bool ignore_red;
uniform bool ignore_green;
uniform bool ignore_blue;
uniform int red_shift;
uniform int green_shift;
uniform int blue_shift;
uniform float bright_adjust;
uniform int comp_method;
uniform bool alt_edit;

const float PI = 3.1415927;

// pow without NaN or infinity at a zero base, so a power of 0 (clamped to a
// small positive value) still gives finite colours.
float spow(float b, float e)
{
    if (b > 0.0)
        return min(pow(b, e), 1.0e6);
    if (e > 0.0)
        return 0.0;
    if (e == 0.0)
        return 1.0;
    return 1.0e6;
}

float StandardComp(float x) { return 1.0 - x; }
float BrightEnhance1Comp(float x, float p) { return 1.0 - spow(x, 1.0 / p); }
float BrightEnhance2Comp(float x, float p) { return spow(1.0 - x, p); }
float BrightEnhance3Comp(float x, float p) { return ((1.0 - x) + (1.0 - spow(x, 1.0 / p))) * 0.5; }
float BrightEnhance4Comp(float x, float p) { return 1.0 - spow((x + spow(x, 1.0 / p)) * 0.5, 1.0 / p); }
float BrightEnhance5Comp(float x, float p) { return (1.0 - x) * (1.0 - spow(x, 1.0 / p)); }
float BrightEnhance6Comp(float x, float p) { return spow(1.0 - spow(x, 1.0 / p), p); }
float Dim1Comp(float x, float p) { return 1.0 - spow(x, p); }
float Dim2Comp(float x, float p) { return spow(1.0 - x, 1.0 / p); }
float DimWave(float x, float p, float k)
{
    float t = spow(x, p - 0.9);
    float w = 1.0 - (cos(k * PI * t) + 1.0) * 0.5;
    float d = 0.2 + (w + (x - 0.5)) / (2.5 - x);
    return 1.0 - x * d / 1.2;
}
float Dim3Comp(float x, float p) { return DimWave(x, p, 1.0); }
float Dim4Comp(float x, float p) { return spow(((1.0 - x) + spow(1.0 - x, 1.0 / p)) * 0.5, 1.0 / p); }
float MidtoneEnhance1(float x, float p)
{
    if (x > 0.5)
        return 1.0 - (spow(2.0 * x - 1.0, 1.0 / p) + 1.0) * 0.5;
    return 1.0 - (1.0 - spow(1.0 - 2.0 * x, 1.0 / p)) * 0.5;
}
float MidtoneEnhance2(float x, float p)
{
    if (x < 0.5)
        return 1.0 - spow(2.0 * x, p) / 2.0;
    return spow(2.0 - 2.0 * x, p) / 2.0;
}
float MidtoneSuppress1(float x, float p)
{
    if (x > 0.5)
        return 1.0 - (spow(2.0 * x - 1.0, p) + 1.0) * 0.5;
    return 1.0 - (1.0 - spow(1.0 - 2.0 * x, p)) * 0.5;
}
float MidtoneSuppress2(float x, float p)
{
    if (x < 0.5)
        return 1.0 - spow(2.0 * x, 1.0 / p) / 2.0;
    return spow(2.0 - 2.0 * x, 1.0 / p) / 2.0;
}
float CosineEnhance1(float x, float p) { return spow((cos(PI * x) + 1.0) * 0.5, p); }
float CosineEnhance2(float x, float p) { return (cos(PI * spow(x, 1.0 / p)) + 1.0) * 0.5; }
float CosineEnhance3(float x, float p) { return (cos(PI * spow(x, p)) + 1.0) * 0.5; }
float CosineEnhance5(float x, float p) { return 1.0 - spow(1.0 - acos(2.0 * x - 1.0) / PI, 1.0 / p); }
float CosineEnhance4(float x, float p) { return spow((cos(PI * x) + 1.0) * 0.5, 1.0 / p); }
float Crazy1Comp(float x, float p) { return DimWave(x, p, 3.0); }
float CrazyWave(float x, float p, float k)
{
    float w = 1.0 - (cos(k * PI * spow(x, p - 0.9)) + 1.0) * 0.5;
    float d = 0.2 + (w + (x - 0.5)) / (2.5 - x);
    return 1.0 - d / 1.2;
}
float Crazy2Comp(float x, float p) { return CrazyWave(x, p, 3.0); }
float Crazy3Comp(float x, float p) { return DimWave(x, p, 5.0); }
float Crazy4Comp(float x, float p) { return CrazyWave(x, p, 5.0); }
float SnakeComp(float x, float p)
{
    float w = 1.0 - (cos(3.0 * PI * spow(abs(1.0 - 2.0 * x), p - 0.9)) + 1.0) * 0.5;
    float d = (w + (x - 0.5)) / (2.5 - x);
    return 1.0 - (0.2 + d) / 1.2;
}
float Snake2Comp(float x, float p)
{
    float q = p * 0.333333;
    float w = 1.0 - (cos(3.0 * PI * spow(2.0 - x, q)) + 1.0) * 0.5;
    float d = (w + (x - 0.5)) / (2.5 - x);
    return 1.0 - spow((0.2 + d) / 1.2, 1.0 / q);
}
float StairStep(float x, float p)
{
    float n = max(floor(p + 0.5), 1.0);
    float s = n / 10.0;
    float k = floor(10.0 * x * s);
    return 1.0 - (1.0 / n + k / (10.0 * s));
}

float curve(int index, float x, float p)
{
    switch (index) {
    case 1: return BrightEnhance1Comp(x, p);
    case 2: return BrightEnhance2Comp(x, p);
    case 3: return BrightEnhance3Comp(x, p);
    case 4: return BrightEnhance4Comp(x, p);
    case 5: return BrightEnhance5Comp(x, p);
    case 6: return BrightEnhance6Comp(x, p);
    case 7: return Dim1Comp(x, p);
    case 8: return Dim2Comp(x, p);
    case 9: return Dim3Comp(x, p);
    case 10: return Dim4Comp(x, p);
    case 11: return MidtoneEnhance1(x, p);
    case 12: return MidtoneEnhance2(x, p);
    case 13: return MidtoneSuppress1(x, p);
    case 14: return MidtoneSuppress2(x, p);
    case 15: return CosineEnhance1(x, p);
    case 16: return CosineEnhance2(x, p);
    case 17: return CosineEnhance3(x, p);
    case 18: return CosineEnhance5(x, p);
    case 19: return CosineEnhance4(x, p);
    case 20: return Crazy1Comp(x, p);
    case 21: return Crazy2Comp(x, p);
    case 22: return Crazy3Comp(x, p);
    case 23: return Crazy4Comp(x, p);
    case 24: return SnakeComp(x, p);
    case 25: return Snake2Comp(x, p);
    case 26: return StairStep(x, p);
    }
    return StandardComp(x);
}

void main()
{
    vec4 texel = texture(imageTex, TexCoord);
    vec3 c = clamp(texel.rgb + vec3(bright_adjust), 0.0, 1.0);
    float s = min(1.0, 0.3 * c.r + 0.55 * c.g + 0.15 * c.b);
    float p = max(power, 0.01);
    // A program built for one curve has COMP_METHOD defined: the compiler
    // then keeps that curve alone instead of all of them.
#ifdef COMP_METHOD
    const int method = COMP_METHOD;
#else
    int method = comp_method;
#endif
    float L = s;
    if (method >= 1 && method <= 26)
        L = 1.0 - curve(method, s, p);
    bool replaceMode = method == 26;

    c.r = ignore_red ? 0.0 : clamp(c.r + float(red_shift) / 255.0, 0.0, 1.0);
    c.g = ignore_green ? 0.0 : clamp(c.g + float(green_shift) / 255.0, 0.0, 1.0);
    c.b = ignore_blue ? 0.0 : clamp(c.b + float(blue_shift) / 255.0, 0.0, 1.0);

    if (replaceMode) {
        if (alt_edit)
            c *= L;
        else
            c = vec3(L);
    } else {
        float d = 2.0 * (L - s);
        if (abs(d) > 0.001) {
            if (alt_edit)
                c = clamp(c + c * d, 0.0, 1.0);
            else
                c = clamp(c + vec3(d), 0.0, 1.0);
        }
    }
    fragColor = vec4(c, texel.a) * texel.a;
}
