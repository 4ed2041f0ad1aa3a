#version 330 core
// For every pixel, the printed layer whose predicted colour is nearest by
// the chosen method. Output: red and blue hold layer x step (high and low
// byte), green the absolute layer number, alpha the pixel's alpha.
in vec2 TexCoord;
out vec4 fragColor;

uniform sampler2D imageTex;
uniform sampler2D colors;      // 2000 x 3: plain colours, blend, blend with secondary
uniform usampler2D layer_mask; // 2000 x 1: bit 0 disabled for matching, bit 1 transparent
uniform usampler2D depthMap;   // kept up to date by the pass; read only with depthTest

uniform int color_space = 1;
uniform int max_layers = 1;
uniform int max_slider = 1;
uniform int first_mesh_layer = 1;
uniform bool depthTest = false;
uniform int median_level = 0;
uniform int grayscale_tolerance = 8;
uniform int match_method = 0;
uniform bool legacyLab = false;
uniform bool reverse = false;
uniform float gs_thresh = 0.05;
uniform float cm_thresh = 0.0;

uniform float hueFactor = 5.0;
uniform float satFactor = 1.0;
uniform float valFactor = 2.0;
uniform float redFactor = 1.0;
uniform float greenFactor = 1.0;
uniform float blueFactor = 1.0;
uniform float u_penaltyDist = 1000.0;
uniform float median_falloff = 1.0;

// A program built for one method and median level has MATCH_METHOD and
// MEDIAN_LEVEL defined: the compiler then keeps only that method's distance
// and, without a median, none of the neighbourhood code.
#ifdef MATCH_METHOD
#define matchMethod MATCH_METHOD
#else
#define matchMethod match_method
#endif
#ifdef MEDIAN_LEVEL
#define medianLevel MEDIAN_LEVEL
#else
#define medianLevel median_level
#endif

const int TableSize = 2000;
const int MaxSamples = 49;
const float Huge = 3.402823e38;

uint maskOf(int layer)
{
    if (layer < 0 || layer >= TableSize)
        return 0u;
    return texelFetch(layer_mask, ivec2(layer, 0), 0).r;
}

vec3 tableColour(int layer, int row)
{
    return texelFetch(colors, ivec2(clamp(layer, 0, TableSize - 1), row), 0).rgb;
}

// Hue in degrees from the largest channel, -1 without chroma.
float hueOf(vec3 c, float maxc, float delta)
{
    if (delta == 0.0)
        return -1.0;
    if (maxc == c.r)
        return 60.0 * mod((c.g - c.b) / delta, 6.0);
    if (maxc == c.g)
        return 60.0 * ((c.b - c.r) / delta + 2.0);
    return 60.0 * ((c.r - c.g) / delta + 4.0);
}

// (H, S, V)
vec3 hsvOf(vec3 c)
{
    float mx = max(c.r, max(c.g, c.b));
    float mn = min(c.r, min(c.g, c.b));
    float d = mx - mn;
    float s = mx == 0.0 ? 0.0 : d / mx;
    return vec3(hueOf(c, mx, d), s, mx);
}

// (H, S, L); H is -1 unless the saturation passes the grey tolerance.
vec3 hslOf(vec3 c)
{
    float mx = max(c.r, max(c.g, c.b));
    float mn = min(c.r, min(c.g, c.b));
    float l = (mn + mx) / 2.0;
    float s = l <= 0.5 ? mx - mn : (mx - mn) / (2.0 - mx - mn);
    float h = -1.0;
    if (s > float(grayscale_tolerance) / 255.0)
        h = hueOf(c, mx, mx - mn);
    return vec3(h, s, l);
}

vec2 alphaBeta(vec3 c)
{
    return vec2(c.r - 0.5 * (c.g + c.b), 0.86602540378443864676 * (c.g - c.b));
}

float linearOf(float v)
{
    return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
}

float labF(float t)
{
    return t < 0.008856 ? pow(t, 1.0 / 3.0) : t * 7.787 + 4.0 / 29.0;
}

vec3 labOf(vec3 c)
{
    vec3 l = vec3(linearOf(c.r), linearOf(c.g), linearOf(c.b));
    float x = (0.4124 * l.r + 0.3576 * l.g + 0.1805 * l.b) * 100.0;
    float y = (0.2126 * l.r + 0.7152 * l.g + 0.0772 * l.b) * 100.0;
    float z = (0.0193 * l.r + 0.1192 * l.g + 0.9505 * l.b) * 100.0;
    float fx = labF(x / 95.0489);
    float fy = labF(y / 100.0);
    float fz = labF(z / 108.8840);
    float L = legacyLab ? 116.0 * fx - 16.0 : 116.0 * fy - 16.0;
    return vec3(L, 500.0 * (fx - fy), 200.0 * (fy - fz));
}

float hueAngle(float b, float a)
{
    if (a == 0.0 && b == 0.0)
        return 0.0;
    float h = degrees(atan(b, a));
    return h < 0.0 ? h + 360.0 : h;
}

// CIEDE2000 with kL = kC = kH = 1; each colour's G from its own chroma.
float ciede2000(vec3 lab1, vec3 lab2)
{
    const float pow25_7 = 6103515625.0;
    float c1 = length(lab1.yz);
    float c2 = length(lab2.yz);
    float c1p7 = pow(c1, 7.0);
    float c2p7 = pow(c2, 7.0);
    float g1 = 0.5 * (1.0 - sqrt(c1p7 / (c1p7 + pow25_7)));
    float g2 = 0.5 * (1.0 - sqrt(c2p7 / (c2p7 + pow25_7)));
    float a1 = lab1.y * (1.0 + g1);
    float a2 = lab2.y * (1.0 + g2);
    float cp1 = sqrt(a1 * a1 + lab1.z * lab1.z);
    float cp2 = sqrt(a2 * a2 + lab2.z * lab2.z);
    float h1 = hueAngle(lab1.z, a1);
    float h2 = hueAngle(lab2.z, a2);

    float dL = lab2.x - lab1.x;
    float dC = cp2 - cp1;
    float dh = 0.0;
    if (cp1 * cp2 != 0.0) {
        dh = h2 - h1;
        if (dh > 180.0)
            dh -= 360.0;
        else if (dh < -180.0)
            dh += 360.0;
    }
    float dH = 2.0 * sqrt(cp1 * cp2) * sin(radians(dh / 2.0));

    float lMean = (lab1.x + lab2.x) / 2.0;
    float cMean = (cp1 + cp2) / 2.0;
    float hMean = h1 + h2;
    if (cp1 * cp2 != 0.0) {
        if (abs(h1 - h2) <= 180.0)
            hMean = (h1 + h2) / 2.0;
        else if (h1 + h2 < 360.0)
            hMean = (h1 + h2 + 360.0) / 2.0;
        else
            hMean = (h1 + h2 - 360.0) / 2.0;
    }
    float T = 1.0 - 0.17 * cos(radians(hMean - 30.0)) + 0.24 * cos(radians(2.0 * hMean))
              + 0.32 * cos(radians(3.0 * hMean + 6.0)) - 0.20 * cos(radians(4.0 * hMean - 63.0));
    float dTheta = 30.0 * exp(-((hMean - 275.0) / 25.0) * ((hMean - 275.0) / 25.0));
    float cMean7 = pow(cMean, 7.0);
    float rC = 2.0 * sqrt(cMean7 / (cMean7 + pow25_7));
    float lm50 = (lMean - 50.0) * (lMean - 50.0);
    float sL = 1.0 + 0.015 * lm50 / sqrt(20.0 + lm50);
    float sC = 1.0 + 0.045 * cMean;
    float sH = 1.0 + 0.015 * cMean * T;
    float rT = -sin(radians(2.0 * dTheta)) * rC;
    float tl = dL / sL;
    float tc = dC / sC;
    float th = dH / sH;
    return sqrt(tl * tl + tc * tc + th * th + rT * tc * th);
}

// What a method needs of the pixel colour, computed once per search.
struct Pixel
{
    vec3 rgb;
    vec3 hsl;      // method 0, of rgb x alpha
    vec2 ab;       // method 0
    vec3 lab;      // methods 0, 2, 3
    vec3 hsv;      // method 1, of rgb x alpha
    vec3 centre;   // method 4
    vec3 v;        // method 4
};

float redmean(vec3 p, vec3 t, float rf, float gf, float bf)
{
    float rmean = (p.r + t.r) / 2.0;
    vec3 d = p - t;
    return (2.0 + rmean) * d.r * d.r * rf + 4.0 * d.g * d.g * gf + (3.0 - rmean) * d.b * d.b * bf;
}

float projectedCosine(vec2 a, vec2 b)
{
    return dot(a, b) / (length(a) * length(b) + 1e-6);
}

float distanceTo(Pixel p, vec3 t)
{
    if (matchMethod == 0) {
        vec3 th = hslOf(t);
        vec2 tab = alphaBeta(t);
        vec3 tlab = labOf(t);
        float adjustment = max(p.lab.x, tlab.x) / min(p.lab.x, tlab.x);
        float abDist = distance(p.lab.yz, tlab.yz);
        float sumP = p.rgb.r + p.rgb.g + p.rgb.b;
        float sumT = t.r + t.g + t.b;
        float abDot;
        if (p.hsl.x == -1.0 || th.x == -1.0 || sumP < 0.37 || sumP > 2.64 || sumT < 0.37 || sumT > 2.64) {
            float k = 1.0 + abs(th.z - p.hsl.z);
            abDot = k * k;
        } else {
            abDot = 2.0 - dot(p.ab, tab) / (length(p.ab) * length(tab));
        }
        return redmean(p.rgb, t, redFactor, greenFactor, blueFactor) * abDist * adjustment * adjustment * abDot;
    }
    if (matchMethod == 1) {
        vec3 th = hsvOf(t);
        float hd = abs(p.hsv.x - th.x);
        if (hd > 180.0)
            hd = 360.0 - hd;
        hd = min(hd, u_penaltyDist);
        return hd / 180.0 * min(p.hsv.y, th.y) * hueFactor + abs(p.hsv.z - th.z) * valFactor
               + abs(p.hsv.y - th.y) * satFactor;
    }
    if (matchMethod == 2 || matchMethod == 3) {
        vec3 tlab = labOf(t);
        float scale = matchMethod == 2 ? 200.0 : 400.0;
        return ciede2000(p.lab, tlab) * (1.0 + abs(tlab.x - p.lab.x) / scale);
    }
    // method 4: direction from the centre, its projections and their spread
    vec3 w = t - p.centre;
    vec3 v = p.v;
    float full = dot(v, w) / (length(v) * length(w));
    float cxy = projectedCosine(v.xy, w.xy);
    float cxz = projectedCosine(v.xz, w.xz);
    float cyz = projectedCosine(v.yz, w.yz);
    float mean = (cxy + cxz + cyz) / 3.0;
    float variance = ((cxy - mean) * (cxy - mean) + (cxz - mean) * (cxz - mean) + (cyz - mean) * (cyz - mean)) / 3.0;
    float dp = (1.0 - full) * (1.0 + variance);
    float adjustment = 1.0 + length(v - w);
    return redmean(p.rgb, t, 1.0, 1.0, 1.0) * dp * adjustment;
}

// The nearest enabled layer between lo and hi; the lowest wins ties, and lo
// is the answer when every layer is skipped.
int bestLayer(vec4 colour, int lo, int hi)
{
    int row = matchMethod == 0 ? color_space : 2;
    Pixel p;
    p.rgb = colour.rgb;
    if (matchMethod == 0) {
        p.hsl = hslOf(colour.rgb * colour.a);
        p.ab = alphaBeta(colour.rgb);
        p.lab = labOf(colour.rgb);
    } else if (matchMethod == 1) {
        p.hsv = hsvOf(colour.rgb * colour.a);
    } else if (matchMethod == 2 || matchMethod == 3) {
        p.lab = labOf(colour.rgb);
    } else {
        p.centre = vec3(0.5);
        p.v = colour.rgb - p.centre;
        if (length(p.v) < 0.02) {
            vec3 sum = vec3(0.0);
            int count = 0;
            for (int i = lo; i <= hi; ++i) {
                if ((maskOf(i) & 1u) != 0u)
                    continue;
                sum += tableColour(i, row);
                ++count;
            }
            p.centre = count > 0 ? sum / float(count) : vec3(0.5);
        }
    }
    bool thresholded = (matchMethod == 2 || matchMethod == 3) && cm_thresh != 0.0;

    int best = lo;
    float bestDistance = Huge;
    for (int i = lo; i <= hi; ++i) {
        if ((maskOf(i) & 1u) != 0u)
            continue;
        float d = distanceTo(p, tableColour(i, row));
        if (thresholded && d > cm_thresh)
            continue;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Weighted median: weights 1 / (1 + w), normalised; a stable insertion sort
// by value; the first value where the running weight reaches one half.
float weightedMedian(float values[MaxSamples], float w[MaxSamples], int n)
{
    float weights[MaxSamples];
    float total = 0.0;
    for (int i = 0; i < n; ++i) {
        weights[i] = 1.0 / (1.0 + w[i]);
        total += weights[i];
    }
    for (int i = 0; i < n; ++i)
        weights[i] /= total;
    for (int i = 1; i < n; ++i) {
        float value = values[i];
        float weight = weights[i];
        int j = i - 1;
        while (j >= 0) {
            if (values[j] <= value)
                break;
            values[j + 1] = values[j];
            weights[j + 1] = weights[j];
            --j;
        }
        values[j + 1] = value;
        weights[j + 1] = weight;
    }
    float running = 0.0;
    for (int i = 0; i < n; ++i) {
        running += weights[i];
        if (running >= 0.5)
            return values[i];
    }
    return values[n - 1];
}

vec3 hsvToRgb(float h, float s, float v)
{
    float k = v * s;
    float x = k * (1.0 - abs(mod(h / 60.0, 2.0) - 1.0));
    float o = v - k;
    vec3 c;
    if (h < 60.0)
        c = vec3(k, x, 0.0);
    else if (h < 120.0)
        c = vec3(x, k, 0.0);
    else if (h < 180.0)
        c = vec3(0.0, k, x);
    else if (h < 240.0)
        c = vec3(0.0, x, k);
    else if (h < 300.0)
        c = vec3(x, 0.0, k);
    else
        c = vec3(k, 0.0, x);
    return c + vec3(o);
}

// The texel at t, or with a median level its neighbourhood's weighted median
// of hue, saturation and value.
vec3 medianColour(ivec2 t, ivec2 size)
{
    vec3 centre = texelFetch(imageTex, t, 0).rgb;
    if (medianLevel <= 0)
        return centre;
    int r = min(medianLevel, 3);
    float sat[MaxSamples];
    float val[MaxSamples];
    float hue[MaxSamples];
    float dist[MaxSamples];
    int n = 0;
    int k = 0;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            ivec2 at = clamp(t + ivec2(dx, dy), ivec2(0), size - 1);
            vec3 c = texelFetch(imageTex, at, 0).rgb;
            vec3 hsv = hsvOf(c);
            sat[n] = hsv.y;
            val[n] = hsv.z;
            dist[n] = float(dx * dx + dy * dy) * median_falloff;
            if (hsv.y > 0.1 && hsv.x >= 0.0) {
                hue[k] = hsv.x;
                ++k;
            }
            ++n;
        }
    }
    float s = weightedMedian(sat, dist, n);
    float v = weightedMedian(val, dist, n);
    float h;
    if (k > 0) {
        // The hue weights are those of the first k samples in scan order.
        float hueWeights[MaxSamples];
        float total = 0.0;
        for (int i = 0; i < k; ++i) {
            hueWeights[i] = 1.0 / (1.0 + dist[i]);
            total += hueWeights[i];
        }
        for (int i = 0; i < k; ++i)
            hueWeights[i] /= total;
        h = weightedMedian(hue, hueWeights, k);
    } else {
        h = max(hsvOf(centre).x, 0.0);
    }
    return hsvToRgb(h, s, v);
}

// The median of the best layers of the opaque texels around t.
int medianLayer(ivec2 t, ivec2 size)
{
    int r = medianLevel == 1 ? 1 : 2;
    int layers[25];
    int count = 0;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            ivec2 at = t + ivec2(dx, dy);
            if (at.x < 0 || at.y < 0 || at.x >= size.x || at.y >= size.y)
                continue;
            vec4 c = texelFetch(imageTex, at, 0);
            if (c.a == 0.0)
                continue;
            int layer = bestLayer(c, first_mesh_layer, max_slider);
            int j = count - 1;
            while (j >= 0) {
                if (layers[j] <= layer)
                    break;
                layers[j + 1] = layers[j];
                --j;
            }
            layers[j + 1] = layer;
            ++count;
        }
    }
    if (count == 0)
        return -1;
    int index = (count + 1) / 2;
    return layers[min(index, count - 1)];
}

int pickLayer(vec4 colour, ivec2 t, ivec2 size)
{
    if (colour.a == 0.0)
        return 0;
    int n = bestLayer(colour, first_mesh_layer, max_slider);
    if (medianLevel > 0) {
        int m = medianLayer(t, size);
        if (m >= 0 && (n - m >= 4 || n - m <= -5))
            n = bestLayer(colour, max(m - 2, first_mesh_layer), min(m + 2, max_slider));
    }
    return n - first_mesh_layer;
}

void main()
{
    ivec2 size = textureSize(imageTex, 0);
    ivec2 t = clamp(ivec2(TexCoord * vec2(size)), ivec2(0), size - 1);
    vec4 texel = texelFetch(imageTex, t, 0);
    vec4 filtered = vec4(medianColour(t, size), texel.a);
    int layer = pickLayer(filtered * texel.a, t, size);
    if (layer > 0 && (maskOf(layer - 1) & 2u) != 0u)
        layer = 0;
    // One layer span or none: every pixel sits on the first layer.
    int span = max_layers - first_mesh_layer;
    int step = 0;
    if (span > 0)
        step = int(floor((1.0 / float(span)) * 65535.0));
    else
        layer = 0;
    int v = layer * step;
    fragColor = vec4(float(v >> 8) / 255.0, float(layer + first_mesh_layer) / 255.0, float(v & 255) / 255.0,
                     texel.a);
}
