/*
 * Checks ColorMatchRender, which assigns a printed layer to each picture pixel, against a CPU
 * model of its shader and against hand-made cases. The tests set up a Project, give a pass
 * colours, masks and a picture on the renderer's thread, and read the result from the ColorMatched
 * signal. waitForMatch() counts results from the start of the spy, so a test must know how many
 * renders it has caused. MatchModel recomputes the pixels from the same settings, table and mask,
 * and compareWithModel() leaves out those that rounding could tip either way.
 */
#include "../support/PostedEvents.h"
#include "ImagePassHarness.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "render/ColorMatchRender.h"
#include "startup/AppResources.h"

#include <QPointer>
#include <QSemaphore>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace {

const QString vertexPath = QStringLiteral(":/Shaders/Passthru.vert");
const QString matchPath = QStringLiteral(":/Shaders/ImageColorMatch.frag");
constexpr int Entries = ColorMatchRender::TableEntries;

// ---- CPU transcription of ImageColorMatch.frag, written from the shader's
// description, in single precision. It notes when a result hangs on a near
// tie or a branch edge, where GPU rounding may legitimately choose the other
// way; such pixels are left out of the comparison.

struct V3
{
    float x = 0, y = 0, z = 0;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot3(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float len3(V3 a) { return std::sqrt(dot3(a, a)); }
float len2(float a, float b) { return std::sqrt(a * a + b * b); }

struct Texel
{
    V3 rgb;
    float a = 0;
};

// Floor-based like GLSL's mod, so a negative x wraps upwards: -1 mod 6 is 5, where std::fmod would
// give -1.
float glslMod(float x, float y) { return x - y * std::floor(x / y); }
float radiansOf(float d) { return d * 0.017453292519943295f; }
float degreesOf(float r) { return r * 57.29577951308232f; }

// Works out one pixel at a time: medianColour() filters the colour, pickLayer() searches the layer
// table through bestLayer(), and expected() encodes the layer as the shader does. The helpers set
// `unsure` along the way when a comparison is too close to call.
class MatchModel
{
public:
    // Keeps the table pointer and a reference to the mask words, so both must outlive the model;
    // the mask needs at least Entries words. The picture is converted to one format and kept.
    MatchModel(const ColorMatchRender::Settings& settings, const float* table, const std::vector<quint32>& maskWords,
               const QImage& picture)
        : s(settings), colours(table), mask(maskWords), image(picture.convertToFormat(QImage::Format_ARGB32))
    {
    }

    // The expected output pixel at (x, y) (top row first); `uncertain` says
    // whether a near tie decided it.
    QRgb expected(int x, int y, bool* uncertain)
    {
        // Cleared for each pixel because edge() and bestLayer() only ever set it.
        unsure = false;
        // The texture's row 0 is the picture's top row and the read-back
        // delivers the top row first, so rows line up directly.
        const Texel texel = texelAt(x, y);
        V3 filtered = medianColour(x, y);
        // The filtered colour is multiplied by alpha and alpha by itself before the search:
        // half-transparent 128 gives alpha 0.502 and a search alpha of 0.252. The output alpha
        // further down is the picture's own, untouched.
        Texel m0{filtered * texel.a, texel.a * texel.a};
        int layer = pickLayer(m0, x, y);
        // The transparent bit is looked up at the relative layer minus one, while bestLayer()
        // looks up the disabled bit at the absolute layer. With first mesh layer 1, absolute layer
        // 8 is relative 7 and reads its transparent bit from entry 6. Relative layer 0 has no
        // entry before it and is left alone.
        if (layer > 0 && (maskOf(layer - 1) & 2u) != 0u)
            layer = 0;
        const int span = s.maxLayers - s.firstMeshLayer;
        int step = 0;
        if (span > 0)
            step = int(std::floor((1.0f / float(span)) * 65535.0f));
        else
            layer = 0;
        // The relative layer is spread over 16 bits, high byte in red and low byte in blue. With
        // 20 layers from 1 the step is 3449: relative layer 3 gives 10347, so red 40, green 4,
        // blue 107. Rounding the step down keeps the top layer at 65531, within 16 bits.
        const int v = layer * step;
        *uncertain = unsure;
        return qRgba(v >> 8, std::min(layer + s.firstMeshLayer, 255), v & 255, qAlpha(image.pixel(x, y)));
    }

    // Moves the weighted median's half-way mark a hair: with the weights of
    // a 3 x 3 window the running sum can land on one half exactly, where
    // rounding decides.
    void setMedianBias(float bias) { medianBias = bias; }

private:
    Texel texelAt(int x, int y) const
    {
        const QRgb p = image.pixel(x, y);
        return {{qRed(p) / 255.0f, qGreen(p) / 255.0f, qBlue(p) / 255.0f}, qAlpha(p) / 255.0f};
    }
    quint32 maskOf(int layer) const
    {
        if (layer < 0 || layer >= Entries)
            return 0u;
        return mask[size_t(layer)];
    }
    V3 tableColour(int layer, int row) const
    {
        const int i = std::clamp(layer, 0, Entries - 1);
        // Rows lie one after another, four floats to an entry: with 2000 entries a row, row 2
        // layer 3 starts at float 16012.
        const float* e = colours + (qsizetype(row) * Entries + i) * 4;
        return {e[0], e[1], e[2]};
    }
    // Marks the pixel uncertain when a branch value lies this close to its limit. The tolerance is
    // absolute for limits up to 1 and relative above, so a limit of 15 allows fifteen times as
    // much.
    void edge(float a, float b, float tolerance = 1e-5f)
    {
        if (std::abs(a - b) <= tolerance * std::max(1.0f, std::abs(b)))
            unsure = true;
    }

    // Hue in degrees, or -1 for a colour without one. Magenta (1, 0, 1) takes the red branch with
    // (0 - 1) / 1 = -1, which the wrap turns into 5 and so 300 degrees.
    static float hueOf(V3 c, float mx, float d)
    {
        if (d == 0.0f)
            return -1.0f;
        if (mx == c.x)
            return 60.0f * glslMod((c.y - c.z) / d, 6.0f);
        if (mx == c.y)
            return 60.0f * ((c.z - c.x) / d + 2.0f);
        return 60.0f * ((c.x - c.y) / d + 4.0f);
    }
    static V3 hsvOf(V3 c)
    {
        const float mx = std::max(c.x, std::max(c.y, c.z));
        const float mn = std::min(c.x, std::min(c.y, c.z));
        const float d = mx - mn;
        return {hueOf(c, mx, d), mx == 0.0f ? 0.0f : d / mx, mx};
    }
    V3 hslOf(V3 c)
    {
        const float mx = std::max(c.x, std::max(c.y, c.z));
        const float mn = std::min(c.x, std::min(c.y, c.z));
        const float l = (mn + mx) / 2.0f;
        // From mid lightness down, the channel spread itself serves as saturation; above it, the
        // spread is divided by 2 - mx - mn. A colour at or under the tolerance, 8 / 255 in the
        // project settings tested here, gets hue -1 and is treated as grey by method 0.
        const float sat = l <= 0.5f ? mx - mn : (mx - mn) / (2.0f - mx - mn);
        const float tolerance = float(s.grayscaleTolerance) / 255.0f;
        edge(sat, tolerance);
        const float h = sat > tolerance ? hueOf(c, mx, mx - mn) : -1.0f;
        return {h, sat, l};
    }
    // Places a colour on a plane with hue as direction: red lands on (1, 0), green on (-0.5,
    // 0.866), 120 degrees further round. Equal channels land on the origin.
    static std::array<float, 2> alphaBeta(V3 c)
    {
        return {c.x - 0.5f * (c.y + c.z), 0.86602540378443864676f * (c.y - c.z)};
    }
    // Undoes the sRGB transfer curve, since the XYZ sums in labOf() need linear light.
    static float linearOf(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
    // The two branches are the other way round from the CIE rule.
    static float labF(float t) { return t < 0.008856f ? std::pow(t, 1.0f / 3.0f) : t * 7.787f + 4.0f / 29.0f; }
    V3 labOf(V3 c) const
    {
        const V3 l{linearOf(c.x), linearOf(c.y), linearOf(c.z)};
        const float X = (0.4124f * l.x + 0.3576f * l.y + 0.1805f * l.z) * 100.0f;
        const float Y = (0.2126f * l.x + 0.7152f * l.y + 0.0772f * l.z) * 100.0f;
        const float Z = (0.0193f * l.x + 0.1192f * l.y + 0.9505f * l.z) * 100.0f;
        const float fx = labF(X / 95.0489f);
        const float fy = labF(Y / 100.0f);
        const float fz = labF(Z / 108.8840f);
        // The legacy setting derives lightness from X instead of Y; a and b are the same either
        // way.
        const float L = s.legacyLab ? 116.0f * fx - 16.0f : 116.0f * fy - 16.0f;
        return {L, 500.0f * (fx - fy), 200.0f * (fy - fz)};
    }
    // Angle in 0 to 360 degrees. The origin is answered first, so a colour without chroma has hue
    // 0, which the hue mean in ciede2000() relies on.
    static float hueAngle(float b, float a)
    {
        if (a == 0.0f && b == 0.0f)
            return 0.0f;
        const float h = degreesOf(std::atan2(b, a));
        return h < 0.0f ? h + 360.0f : h;
    }
    static float ciede2000(V3 p, V3 q)
    {
        const float pow25_7 = 6103515625.0f;
        const float c1 = len2(p.y, p.z);
        const float c2 = len2(q.y, q.z);
        const float c1p7 = std::pow(c1, 7.0f);
        const float c2p7 = std::pow(c2, 7.0f);
        // Each colour's G from its own chroma, not the pair's mean.
        const float g1 = 0.5f * (1.0f - std::sqrt(c1p7 / (c1p7 + pow25_7)));
        const float g2 = 0.5f * (1.0f - std::sqrt(c2p7 / (c2p7 + pow25_7)));
        const float a1 = p.y * (1.0f + g1);
        const float a2 = q.y * (1.0f + g2);
        const float cp1 = std::sqrt(a1 * a1 + p.z * p.z);
        const float cp2 = std::sqrt(a2 * a2 + q.z * q.z);
        const float h1 = hueAngle(p.z, a1);
        const float h2 = hueAngle(q.z, a2);
        const float dL = q.x - p.x;
        const float dC = cp2 - cp1;
        float dh = 0.0f;
        if (cp1 * cp2 != 0.0f) {
            // The hue difference takes the short way round: from 350 to 10 is -340, which becomes
            // 20.
            dh = h2 - h1;
            if (dh > 180.0f)
                dh -= 360.0f;
            else if (dh < -180.0f)
                dh += 360.0f;
        }
        const float dH = 2.0f * std::sqrt(cp1 * cp2) * std::sin(radiansOf(dh / 2.0f));
        const float lMean = (p.x + q.x) / 2.0f;
        const float cMean = (cp1 + cp2) / 2.0f;
        // When one colour has no chroma its hue is 0, so the plain sum is the other colour's hue.
        // Otherwise the mean must lie on the short arc: 350 and 10 sum to 360, and taking off 360
        // before halving gives 0 rather than 180.
        float hMean = h1 + h2;
        if (cp1 * cp2 != 0.0f) {
            if (std::abs(h1 - h2) <= 180.0f)
                hMean = (h1 + h2) / 2.0f;
            else if (h1 + h2 < 360.0f)
                hMean = (h1 + h2 + 360.0f) / 2.0f;
            else
                hMean = (h1 + h2 - 360.0f) / 2.0f;
        }
        const float T = 1.0f - 0.17f * std::cos(radiansOf(hMean - 30.0f)) + 0.24f * std::cos(radiansOf(2.0f * hMean))
                        + 0.32f * std::cos(radiansOf(3.0f * hMean + 6.0f))
                        - 0.20f * std::cos(radiansOf(4.0f * hMean - 63.0f));
        const float e = (hMean - 275.0f) / 25.0f;
        const float dTheta = 30.0f * std::exp(-e * e);
        const float cMean7 = std::pow(cMean, 7.0f);
        const float rC = 2.0f * std::sqrt(cMean7 / (cMean7 + pow25_7));
        const float lm50 = (lMean - 50.0f) * (lMean - 50.0f);
        const float sL = 1.0f + 0.015f * lm50 / std::sqrt(20.0f + lm50);
        const float sC = 1.0f + 0.045f * cMean;
        const float sH = 1.0f + 0.015f * cMean * T;
        // Couples the chroma and hue terms; the exponential keeps it near zero unless the mean hue
        // is close to 275 degrees.
        const float rT = -std::sin(radiansOf(2.0f * dTheta)) * rC;
        const float tl = dL / sL;
        const float tc = dC / sC;
        const float th = dH / sH;
        return std::sqrt(tl * tl + tc * tc + th * th + rT * tc * th);
    }
    // Squared distance, with no root taken, whose red weight grows from 2 to 3 and blue weight
    // falls from 3 to 2 as the mean red goes from 0 to 1. The calls here pass 1 for the three
    // extra factors.
    static float redmean(V3 p, V3 t, float rf, float gf, float bf)
    {
        const float rmean = (p.x + t.x) / 2.0f;
        const V3 d = p - t;
        return (2.0f + rmean) * d.x * d.x * rf + 4.0f * d.y * d.y * gf + (3.0f - rmean) * d.z * d.z * bf;
    }
    // Cosine between two vectors seen in one channel plane. The small term keeps the division
    // defined when a projection has no length, and the result is then 0.
    static float projectedCosine(float ax, float ay, float bx, float by)
    {
        return (ax * bx + ay * by) / (len2(ax, ay) * len2(bx, by) + 1e-6f);
    }

    // The searched pixel's values, worked out once before the loop over layers. bestLayer() fills
    // only the members the method in force reads; the others stay zero.
    struct Pixel
    {
        V3 rgb, hsl, lab, hsv, centre, v;
        std::array<float, 2> ab{};
    };

    // A score, smaller meaning closer, whose scale differs from method to method, so scores are
    // comparable only within one search.
    float distanceTo(const Pixel& p, V3 t)
    {
        switch (s.matchMethod) {
        case 0: {
            const V3 th = hslOf(t);
            const auto tab = alphaBeta(t);
            const V3 tlab = labOf(t);
            // Larger over smaller lightness, so the order of the two colours does not matter: 60
            // against 40 and 40 against 60 both give 1.5.
            const float adjustment = std::max(p.lab.x, tlab.x) / std::min(p.lab.x, tlab.x);
            const float abDist = len2(p.lab.y - tlab.y, p.lab.z - tlab.z);
            const float sumP = p.rgb.x + p.rgb.y + p.rgb.z;
            const float sumT = t.x + t.y + t.z;
            // The limits 0.37 and 2.64 on the channel sum switch the last factor to its grey form,
            // so a sum close to either makes the pixel uncertain.
            for (float sum : {sumP, sumT}) {
                edge(sum, 0.37f);
                edge(sum, 2.64f);
            }
            float abDot;
            // Near black, near white or without a hue, direction means little and the lightness
            // gap is used. Otherwise the factor is 2 minus the cosine of the hue angle: 1 for the
            // same hue, 3 for the opposite one.
            if (p.hsl.x == -1.0f || th.x == -1.0f || sumP < 0.37f || sumP > 2.64f || sumT < 0.37f || sumT > 2.64f) {
                const float k = 1.0f + std::abs(th.z - p.hsl.z);
                abDot = k * k;
            } else {
                abDot = 2.0f - (p.ab[0] * tab[0] + p.ab[1] * tab[1]) / (len2(p.ab[0], p.ab[1]) * len2(tab[0], tab[1]));
            }
            return redmean(p.rgb, t, 1, 1, 1) * abDist * adjustment * adjustment * abDot;
        }
        case 1: {
            const V3 th = hsvOf(t);
            float hd = std::abs(p.hsv.x - th.x);
            if (hd > 180.0f)
                hd = 360.0f - hd;
            hd = std::min(hd, 1000.0f);
            // The smaller saturation scales the hue term, so a grey on either side cancels it and
            // the -1 hue of greys carries no weight. Hue counts at most 5, value 2 and saturation
            // 1.
            return hd / 180.0f * std::min(p.hsv.y, th.y) * 5.0f + std::abs(p.hsv.z - th.z) * 2.0f
                   + std::abs(p.hsv.y - th.y) * 1.0f;
        }
        case 2:
        case 3: {
            const V3 tlab = labOf(t);
            // Lightness gaps are stressed more by method 2: a gap of 50 multiplies the difference
            // by 1.25, in method 3 by 1.125.
            const float scale = s.matchMethod == 2 ? 200.0f : 400.0f;
            return ciede2000(p.lab, tlab) * (1.0f + std::abs(tlab.x - p.lab.x) / scale);
        }
        default: {
            // Also taken for method numbers outside 0 to 4. Compares directions from the centre:
            // the same direction makes 1 - full zero and with it the whole score, whatever the
            // lengths.
            const V3 w = t - p.centre;
            const V3 v = p.v;
            const float full = dot3(v, w) / (len3(v) * len3(w));
            const float cxy = projectedCosine(v.x, v.y, w.x, w.y);
            const float cxz = projectedCosine(v.x, v.z, w.x, w.z);
            const float cyz = projectedCosine(v.y, v.z, w.y, w.z);
            const float mean = (cxy + cxz + cyz) / 3.0f;
            const float variance =
                ((cxy - mean) * (cxy - mean) + (cxz - mean) * (cxz - mean) + (cyz - mean) * (cyz - mean)) / 3.0f;
            const float dp = (1.0f - full) * (1.0f + variance);
            const float adjustment = 1.0f + len3(v - w);
            return redmean(p.rgb, t, 1, 1, 1) * dp * adjustment;
        }
        }
    }

    // Linear search of the absolute layers lo to hi, both included, that skips disabled ones.
    // Returns lo when the range is empty or nothing qualifies, so there is no failure value to
    // test for.
    int bestLayer(Texel colour, int lo, int hi)
    {
        const int row = s.matchMethod == 0 ? s.colorSpace : 2;
        Pixel p;
        p.rgb = colour.rgb;
        if (s.matchMethod == 0) {
            // HSL and HSV see the colour multiplied by alpha, while Lab and the alpha-beta plane
            // see it as passed in. For opaque pixels the two agree.
            p.hsl = hslOf(colour.rgb * colour.a);
            p.ab = alphaBeta(colour.rgb);
            p.lab = labOf(colour.rgb);
        } else if (s.matchMethod == 1) {
            p.hsv = hsvOf(colour.rgb * colour.a);
        } else if (s.matchMethod == 2 || s.matchMethod == 3) {
            p.lab = labOf(colour.rgb);
        } else {
            p.centre = {0.5f, 0.5f, 0.5f};
            p.v = colour.rgb - p.centre;
            edge(len3(p.v), 0.02f);
            // A pixel this near mid-grey has no dependable direction, so the mean of the enabled
            // layers becomes the centre. p.v keeps its offset from mid-grey; only the table
            // vectors in distanceTo() are measured from the new centre.
            if (len3(p.v) < 0.02f) {
                V3 sum;
                int count = 0;
                for (int i = lo; i <= hi; ++i) {
                    if ((maskOf(i) & 1u) != 0u)
                        continue;
                    sum = sum + tableColour(i, row);
                    ++count;
                }
                p.centre = count > 0 ? sum * (1.0f / float(count)) : V3{0.5f, 0.5f, 0.5f};
            }
        }
        const bool thresholded = (s.matchMethod == 2 || s.matchMethod == 3) && s.cmThresh != 0.0f;
        int best = lo;
        float bestDistance = std::numeric_limits<float>::max();
        float second = std::numeric_limits<float>::max();
        for (int i = lo; i <= hi; ++i) {
            if ((maskOf(i) & 1u) != 0u)
                continue;
            const float d = distanceTo(p, tableColour(i, row));
            if (thresholded) {
                edge(d, s.cmThresh, 1e-4f);
                if (d > s.cmThresh)
                    continue;
            }
            // Strictly less, so the lowest of several equally good layers wins. The runner-up is
            // kept to measure how clear the win was.
            if (d < bestDistance) {
                second = bestDistance;
                bestDistance = d;
                best = i;
            } else if (d < second) {
                second = d;
            }
        }
        // A gap of at most 0.02 percent of the best score counts as a tie. The 1e-3 floor keeps a
        // small allowance when the best score is zero, and a sole candidate leaves `second` at its
        // maximum and cannot tie.
        if (second < std::numeric_limits<float>::max()
            && second - bestDistance <= 2e-4f * std::max(std::abs(bestDistance), 1e-3f))
            unsure = true;
        return best;
    }

    // Median by weight, where w holds squared distances for saturation and value and a farther
    // sample counts less. `values` is a copy because it is sorted in place; it must not be empty.
    // In a 3 x 3 window the weights are 1 for the centre, 1/2 at the sides and 1/3 at the corners,
    // before division by their total of 4.33.
    float weightedMedian(std::vector<float> values, const std::vector<float>& w)
    {
        const size_t n = values.size();
        std::vector<float> weights(n);
        float total = 0;
        for (size_t i = 0; i < n; ++i) {
            weights[i] = 1.0f / (1.0f + w[i]);
            total += weights[i];
        }
        for (float& weight : weights)
            weight /= total;
        // Insertion sort that moves each weight along with its value; sorting the values alone
        // would pair them with the wrong weights.
        for (size_t i = 1; i < n; ++i) {
            const float value = values[i];
            const float weight = weights[i];
            int j = int(i) - 1;
            while (j >= 0 && values[size_t(j)] > value) {
                values[size_t(j) + 1] = values[size_t(j)];
                weights[size_t(j) + 1] = weights[size_t(j)];
                --j;
            }
            values[size_t(j + 1)] = value;
            weights[size_t(j + 1)] = weight;
        }
        float running = 0;
        for (size_t i = 0; i < n; ++i) {
            running += weights[i];
            if (running >= 0.5f + medianBias)
                return values[i];
        }
        // Reached only if rounding keeps the running sum under the mark; the largest value is then
        // the answer.
        return values[n - 1];
    }

    static V3 hsvToRgb(float h, float sat, float v)
    {
        // k is the spread between the largest and smallest channel, x the middle channel's height
        // above the smallest, and o the floor added to all three. Hue 90 gives x = k / 2 in the
        // second sextant: half red, full green.
        const float k = v * sat;
        const float x = k * (1.0f - std::abs(glslMod(h / 60.0f, 2.0f) - 1.0f));
        const float o = v - k;
        V3 c;
        if (h < 60.0f)
            c = {k, x, 0};
        else if (h < 120.0f)
            c = {x, k, 0};
        else if (h < 180.0f)
            c = {0, k, x};
        else if (h < 240.0f)
            c = {0, x, k};
        else if (h < 300.0f)
            c = {x, 0, k};
        else
            c = {k, 0, x};
        return c + V3{o, o, o};
    }

    // Takes the medians of saturation, value and hue separately, so the result can be a colour no
    // pixel in the window has. Level 0 or less returns the pixel unchanged.
    V3 medianColour(int x, int y)
    {
        const V3 centre = texelAt(x, y).rgb;
        if (s.medianLevel <= 0)
            return centre;
        const int r = std::min(s.medianLevel, 3);
        std::vector<float> sat, val, hue, dist;
        // Texture row 0 is the picture's top row: dy = +1 is the row below.
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                // Outside pixels repeat the nearest border pixel, so the window is full even in a
                // corner.
                const int ax = std::clamp(x + dx, 0, image.width() - 1);
                const int ay = std::clamp(y + dy, 0, image.height() - 1);
                const V3 hsv = hsvOf(texelAt(ax, ay).rgb);
                sat.push_back(hsv.y);
                val.push_back(hsv.z);
                dist.push_back(float(dx * dx + dy * dy));
                edge(hsv.y, 0.1f);
                // Weakly coloured neighbours say little about hue and are left out, so this list
                // can be shorter than the others.
                if (hsv.y > 0.1f && hsv.x >= 0.0f)
                    hue.push_back(hsv.x);
            }
        const float sm = weightedMedian(sat, dist);
        const float vm = weightedMedian(val, dist);
        float h;
        if (!hue.empty()) {
            std::vector<float> weights(hue.size());
            float total = 0;
            for (size_t i = 0; i < hue.size(); ++i) {
                weights[i] = 1.0f / (1.0f + dist[i]);
                total += weights[i];
            }
            for (float& w : weights)
                w /= total;
            h = weightedMedian(hue, weights);
        } else {
            // No neighbour had a usable hue: the centre's own is taken, with the -1 of a grey
            // raised to 0, as hsvToRgb() expects a hue from 0.
            h = std::max(hsvOf(centre).x, 0.0f);
        }
        return hsvToRgb(h, sm, vm);
    }

    // Median of the layers the neighbours would get, or -1 if none has any opacity. It searches
    // with the picture's own colours, not the filtered ones. The window stops at 5 x 5, also for
    // level 3, and unlike medianColour() it leaves out pixels beyond the border.
    int medianLayer(int x, int y)
    {
        const int r = s.medianLevel == 1 ? 1 : 2;
        std::vector<int> layers;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const int ax = x + dx;
                const int ay = y + dy;
                if (ax < 0 || ay < 0 || ax >= image.width() || ay >= image.height())
                    continue;
                const Texel c = texelAt(ax, ay);
                if (c.a == 0.0f)
                    continue;
                layers.push_back(bestLayer(c, s.firstMeshLayer, s.maxSlider));
            }
        if (layers.empty())
            return -1;
        std::sort(layers.begin(), layers.end());
        // For nine layers the index is 5, the sixth in order; for a single one it is 1, which the
        // limit on the next line brings back to 0.
        const size_t index = (layers.size() + 1) / 2;
        return layers[std::min(index, layers.size() - 1)];
    }

    // Returns a layer relative to the first mesh layer. When the pixel's own match strays from its
    // neighbourhood it is searched again within two layers of the median.
    int pickLayer(Texel colour, int x, int y)
    {
        if (colour.a == 0.0f)
            return 0;
        int n = bestLayer(colour, s.firstMeshLayer, s.maxSlider);
        if (s.medianLevel > 0) {
            const int m = medianLayer(x, y);
            // The limits are uneven: 4 above the median triggers a new search, 4 below does not, 5
            // below does. With the median at 1 and a match of 10 the new range is 1 to 3.
            if (m >= 0 && (n - m >= 4 || n - m <= -5))
                n = bestLayer(colour, std::max(m - 2, s.firstMeshLayer), std::min(m + 2, s.maxSlider));
        }
        return n - s.firstMeshLayer;
    }

    ColorMatchRender::Settings s;
    const float* colours;
    const std::vector<quint32>& mask;
    QImage image;
    bool unsure = false;
    float medianBias = 0.0f;
};

// ---- fixtures

// Three rows of `layers` + 1 predicted colours (entry 0 the base): a walk
// through hue and lightness that differs a little between the rows, so that
// the row a method reads matters.
std::vector<float> colourTable(int layers)
{
    std::vector<float> table(size_t(ColorMatchRender::TableRows) * Entries * 4, 0.0f);
    for (int row = 0; row < ColorMatchRender::TableRows; ++row)
        for (int i = 0; i <= layers; ++i) {
            const QColor c = QColor::fromHsvF(std::fmod(i * 0.137f + row * 0.05f, 1.0f),
                                              0.25f + 0.7f * std::fmod(i * 0.31f, 1.0f),
                                              0.3f + 0.65f * std::fmod(i * 0.53f + row * 0.1f, 1.0f));
            float* e = table.data() + (qsizetype(row) * Entries + i) * 4;
            e[0] = float(c.redF());
            e[1] = float(c.greenF());
            e[2] = float(c.blueF());
            e[3] = 1.0f;
        }
    return table;
}

QRgb tableRgb(const std::vector<float>& table, int row, int layer)
{
    const float* e = table.data() + (qsizetype(row) * Entries + layer) * 4;
    return qRgb(qRound(e[0] * 255), qRound(e[1] * 255), qRound(e[2] * 255));
}

// Table entries put back exactly as 8-bit values, so a pixel can equal one.
void roundTable(std::vector<float>& table)
{
    for (float& v : table)
        v = float(qRound(v * 255.0f)) / 255.0f;
}

// 12 x 12: table colours, a pseudo-random spread, greys, half-transparent
// and clear pixels.
QImage mixedPicture(const std::vector<float>& table, int layers)
{
    QImage image(12, 12, QImage::Format_ARGB32);
    // A fixed seed gives the same picture on each run. The multiplication wraps at 32 bits, which
    // is defined for unsigned values, and the top byte is used because the low bits of such a
    // generator repeat quickly.
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 24) & 0xff);
    };
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const int i = y * 12 + x;
            QRgb c;
            if (i % 5 == 0)
                c = tableRgb(table, 2, 1 + (i / 5) % layers);
            else if (i % 17 == 3)
                c = qRgb(i * 2, i * 2, i * 2);
            else {
                // One after the other: the order in which a call's arguments
                // are worked out differs between compilers.
                const int blue = next();
                const int green = next();
                const int red = next();
                c = qRgb(red, green, blue);
            }
            int alpha = 255;
            if (i % 23 == 7)
                alpha = 128;
            if (i % 31 == 11)
                alpha = 0;
            image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), alpha));
        }
    return image;
}

// A project of `layers` printed layers (first mesh layer 1) whose top slider
// sits at `top`.
struct Project
{
    std::shared_ptr<ProjectState> state = std::make_shared<ProjectState>();
    std::unique_ptr<LayerSliders> sliders;

    Project(int layers, int top)
    {
        state->StopRedrawTimer();
        state->layer_height = 0.12f;
        state->base_layer_height = 0.24f;
        state->min_depth = 0.24f;
        // n layers need n - 1 steps above the first: 20 layers give a maximum depth of 0.24 + 19 *
        // 0.12 = 2.52.
        state->max_depth = 0.24f + 0.12f * float(layers - 1);
        sliders = std::make_unique<LayerSliders>(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
        sliders->createSlider(0, nullptr, nullptr);
        sliders->UpdateSliderRange();
        sliders->applyValues({top});
        state->registerSliderSet(QStringLiteral("color"), sliders.get(), true);
    }
    // The state was given a plain pointer to the sliders owned here. This body runs before the
    // members are destroyed, so the pointer is withdrawn while it is still valid.
    ~Project() { state->registerSliderSet(QStringLiteral("color"), nullptr, false); }
};

// Runs fn on the pass's thread and returns when it is done, so fn may capture locals by reference
// and the pass can be read afterwards. Called from that same thread it would deadlock. An empty fn
// serves as a barrier for work queued earlier.
template <typename Fn> void onRenderer(ColorMatchRender* pass, Fn fn)
{
    QMetaObject::invokeMethod(pass, fn, Qt::BlockingQueuedConnection);
}

// `count` is the total since the spy was made, not the number still to come. Gives up after about
// 30 seconds with a null image. The image is the signal's second argument; the first is the
// input's cache key.
QImage waitForMatch(QSignalSpy& spy, int count)
{
    for (int i = 0; spy.count() < count && i < 150; ++i)
        spy.wait(200);
    if (spy.count() < count)
        return QImage();
    return spy.at(count - 1).at(1).value<QImage>();
}

// The pass with its general program: method and median level from uniforms.
class GeneralMatch : public ColorMatchRender
{
public:
    using ColorMatchRender::ColorMatchRender;
    QByteArray shaderDefines() override { return QByteArray(); }
};

void sendColours(ColorMatchRender* pass, int layers, const std::vector<float>& table)
{
    std::vector<float> copy = ColorMatchRender::copyColors(layers + 1, table.data());
    QMetaObject::invokeMethod(
        pass, [pass, layers, copy] { pass->ColorsUpdated(layers + 1, copy, 0, Entries); }, Qt::BlockingQueuedConnection);
}

void sendImage(ColorMatchRender* pass, const QImage& image)
{
    QMetaObject::invokeMethod(pass, [pass, image] { pass->ImageUpdated(image); }, Qt::QueuedConnection);
}

// The relative layer an output pixel carries (from green and the first layer).
int relativeLayer(QRgb p, int first) { return qGreen(p) - first; }

} // namespace

// The pass is given a plain pointer to the project's state, so the tests declare the Project
// before the harness and it is destroyed after it.
class TestColorMatch : public QObject
{
    Q_OBJECT

    // Compares every pixel of the pass's output with the transcription;
    // returns the number of pixels left out as near ties.
    int compareWithModel(const QImage& output, const QImage& input, const ColorMatchRender::Settings& settings,
                         const std::vector<float>& table, const std::vector<quint32>& mask, QString* failure)
    {
        MatchModel model(settings, table.data(), mask, input);
        int skipped = 0;
        for (int y = 0; y < input.height(); ++y)
            for (int x = 0; x < input.width(); ++x) {
                bool uncertain = false;
                // The bias loop below leaves its last value behind, so it is reset for each pixel.
                model.setMedianBias(0.0f);
                const QRgb want = model.expected(x, y, &uncertain);
                const QRgb got = output.pixel(x, y);
                if (uncertain) {
                    ++skipped;
                    continue;
                }
                bool ok = got == want;
                // A mismatch is forgiven if the output fits with the half-way mark moved slightly
                // to either side; what these runs say about near ties is ignored.
                for (float bias : {-1e-5f, 1e-5f}) {
                    model.setMedianBias(bias);
                    bool ignored = false;
                    ok = ok || got == model.expected(x, y, &ignored);
                }
                if (!ok && failure->isEmpty())
                    *failure = QStringLiteral("(%1,%2) got %3 want %4")
                                   .arg(x)
                                   .arg(y)
                                   .arg(got, 8, 16, QLatin1Char('0'))
                                   .arg(want, 8, 16, QLatin1Char('0'));
            }
        return skipped;
    }

private slots:
    void initTestCase()
    {
        tintaraInitResources();
        // Lets an OpenGL context be made current on a thread other than the one it belongs to,
        // which Qt otherwise refuses.
        QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
    }

    void settingsFromTheProject()
    {
        Project project(50, 30);
        ProjectState& state = *project.state;
        ColorMatchRender::Settings s = ColorMatchRender::settingsOf(state, 1.5f);
        QCOMPARE(s.maxLayers, 50);
        QCOMPARE(s.firstMeshLayer, 1);
        QCOMPARE(s.maxSlider, 30);
        QCOMPARE(s.colorSpace, 1);
        QCOMPARE(s.cmThresh, 1.5f);
        QCOMPARE(s.grayscaleTolerance, 8);
        state.reverse_litho = true;
        state.min_depth = 0.60f; // floor((0.60 - 0.24) / 0.12 + 0.5) + 1
        project.sliders->sortedSliders.front()->colorSlider->setMaximum(80);
        project.sliders->sortedSliders.front()->colorSlider->setValue(70);
        s = ColorMatchRender::settingsOf(state, 0);
        QCOMPARE(s.colorSpace, 2);
        QCOMPARE(s.firstMeshLayer, 4);
        QCOMPARE(s.maxSlider, 50); // the top slider never reaches past the top layer
    }

    // ---- the pass against the transcription

    void matchesTranscription_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("median");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<int>("threshold"); // tenths, as the slider sends it
        for (int method = 0; method <= 4; ++method)
            for (int median = 0; median <= 3; ++median)
                QTest::addRow("method %d median %d", method, median) << method << median << false << false << 0;
        QTest::addRow("method 0 reverse litho") << 0 << 0 << true << false << 0;
        QTest::addRow("method 0 legacy lab") << 0 << 0 << false << true << 0;
        QTest::addRow("method 2 legacy lab") << 2 << 1 << false << true << 0;
        QTest::addRow("method 2 threshold") << 2 << 0 << false << false << 150;
        QTest::addRow("method 3 threshold") << 3 << 2 << false << false << 80;
    }

    void matchesTranscription()
    {
        QFETCH(int, method);
        QFETCH(int, median);
        QFETCH(bool, reverse);
        QFETCH(bool, legacy);
        QFETCH(int, threshold);
        constexpr int Layers = 20;
        Project project(Layers, Layers);
        ProjectState& state = *project.state;
        state.color_match_method = method;
        state.median = median;
        state.reverse_litho = reverse;
        state.legacy_lab = legacy;
        const std::vector<float> table = colourTable(Layers);
        std::vector<quint32> mask(Entries, 0u);

        auto* pass = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        QSignalSpy matched(pass, &ColorMatchRender::ColorMatched);
        RendererHarness harness({pass});
        QCOMPARE(harness.addedCount, 1);
        // Colours, mask and threshold go in before the picture, so the first result reflects all
        // of them.
        sendColours(pass, Layers, table);
        // Layer 6 disabled for matching, the layer after relative 9 transparent.
        onRenderer(pass, [pass, threshold] {
            pass->LayerMaskUpdate(6, Masks::Disabled, true);
            pass->LayerMaskUpdate(8, Masks::Transparent, true);
            if (threshold)
                pass->SetColorMatchThreshold(threshold);
        });
        // The same two bits written by hand: 1 for disabled, 2 for transparent. Entry 8 acts on
        // relative layer 9, but entry 6 disables absolute layer 6.
        mask[6] = 1u;
        mask[8] = 2u;

        const QImage input = mixedPicture(table, Layers);
        sendImage(pass, input);
        const QImage output = waitForMatch(matched, 1);
        QVERIFY(!output.isNull());
        QCOMPARE(output.size(), input.size());

        const ColorMatchRender::Settings settings = ColorMatchRender::settingsOf(state, threshold / 10.0f);
        QString failure;
        const int skipped = compareWithModel(output, input, settings, table, mask, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Keeps the test from passing by leaving pixels out: 12 of the 144 at most.
        QVERIFY2(skipped <= 12, qPrintable(QStringLiteral("%1 near ties").arg(skipped)));
        // The match really spreads over the layers.
        QSet<int> layers;
        for (int y = 0; y < output.height(); ++y)
            for (int x = 0; x < output.width(); ++x)
                layers.insert(qGreen(output.pixel(x, y)));
        QVERIFY2(layers.size() >= 3, qPrintable(QString::number(layers.size())));
    }

    // ---- plain cases

    void tableColoursGetTheirLayers_data()
    {
        QTest::addColumn<int>("method");
        for (int method = 0; method <= 4; ++method)
            QTest::addRow("method %d", method) << method;
    }

    void tableColoursGetTheirLayers()
    {
        QFETCH(int, method);
        constexpr int Layers = 12;
        Project project(Layers, Layers);
        project.state->color_match_method = method;
        std::vector<float> table = colourTable(Layers);
        roundTable(table);
        // Method 0 reads row 1 in a project without reverse litho, the others row 2, so the pixels
        // must come from the matching row.
        const int row = method == 0 ? 1 : 2;
        QImage input(Layers, 1, QImage::Format_ARGB32);
        for (int layer = 1; layer <= Layers; ++layer)
            input.setPixel(layer - 1, 0, tableRgb(table, row, layer));

        auto* pass = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        QSignalSpy matched(pass, &ColorMatchRender::ColorMatched);
        RendererHarness harness({pass});
        sendColours(pass, Layers, table);
        sendImage(pass, input);
        const QImage output = waitForMatch(matched, 1);
        QVERIFY(!output.isNull());
        // Each pixel equals its table entry after rounding, so the distance is zero and the layer
        // has to be found exactly.
        for (int layer = 1; layer <= Layers; ++layer)
            QCOMPARE(relativeLayer(output.pixel(layer - 1, 0), 1), layer - 1);
    }

    void topSliderCapsTheSearch()
    {
        constexpr int Layers = 50;
        Project project(Layers, 30);
        project.state->color_match_method = 2;
        std::vector<float> table = colourTable(Layers);
        roundTable(table);
        QImage input(Layers, 1, QImage::Format_ARGB32);
        for (int layer = 1; layer <= Layers; ++layer)
            input.setPixel(layer - 1, 0, tableRgb(table, 2, layer));

        auto* pass = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        QSignalSpy matched(pass, &ColorMatchRender::ColorMatched);
        RendererHarness harness({pass});
        sendColours(pass, Layers, table);
        sendImage(pass, input);
        const QImage output = waitForMatch(matched, 1);
        QVERIFY(!output.isNull());
        for (int layer = 1; layer <= Layers; ++layer) {
            const int got = qGreen(output.pixel(layer - 1, 0));
            // Layers 31 to 50 lie above the slider, so their pixels must fall back to some layer
            // of 30 or less; which one is left open.
            QVERIFY2(got <= 30, qPrintable(QStringLiteral("layer %1 matched %2").arg(layer).arg(got)));
            if (layer <= 30)
                QCOMPARE(got, layer);
        }
    }

    void masksTransparencyAndEncoding()
    {
        constexpr int Layers = 20;
        Project project(Layers, Layers);
        project.state->color_match_method = 1;
        std::vector<float> table = colourTable(Layers);
        roundTable(table);
        QImage input(4, 1, QImage::Format_ARGB32);
        input.setPixel(0, 0, tableRgb(table, 2, 8));
        input.setPixel(1, 0, tableRgb(table, 2, 12));
        input.setPixel(2, 0, qRgba(10, 200, 30, 0)); // clear
        input.setPixel(3, 0, tableRgb(table, 2, 1));

        auto* pass = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        QSignalSpy matched(pass, &ColorMatchRender::ColorMatched);
        RendererHarness harness({pass});
        sendColours(pass, Layers, table);
        sendImage(pass, input);
        // Each change below causes one more result, so the wait counts run from 1 to 5 in step
        // with the calls.
        QImage output = waitForMatch(matched, 1);
        QVERIFY(!output.isNull());

        // Layer 8 is relative layer 7: step floor(65535 / 19) = 3449, v = 24143.
        QCOMPARE(output.pixel(0, 0), qRgba(24143 >> 8, 8, 24143 & 255, 255));
        QCOMPARE(relativeLayer(output.pixel(1, 0), 1), 11);
        QCOMPARE(output.pixel(2, 0), qRgba(0, 1, 0, 0)); // alpha 0: layer 0, stays clear
        QCOMPARE(output.pixel(3, 0), qRgba(0, 1, 0, 255));

        // The transparent bit of the entry before relative layer 7.
        onRenderer(pass, [pass] { pass->LayerMaskUpdate(6, Masks::Transparent, true); });
        output = waitForMatch(matched, 2);
        QCOMPARE(output.pixel(0, 0), qRgba(0, 1, 0, 255));
        QCOMPARE(relativeLayer(output.pixel(1, 0), 1), 11);

        // Every layer disabled: every opaque pixel on the first mesh layer.
        std::map<int, bool> all;
        for (int layer = 0; layer <= Layers; ++layer)
            all[layer] = true;
        onRenderer(pass, [pass, all] { pass->ReplaceLayerMask(all, Masks::Disabled); });
        output = waitForMatch(matched, 3);
        for (int x = 0; x < 4; ++x)
            QCOMPARE(qGreen(output.pixel(x, 0)), 1);
        QCOMPARE(qAlpha(output.pixel(1, 0)), 255);

        // Disabling one layer sends its pixel elsewhere.
        onRenderer(pass, [pass] { pass->ReplaceLayerMask({{12, true}}, Masks::Disabled); });
        output = waitForMatch(matched, 4);
        // The replacement also cleared the other disabled bits, so layer 8 is matched again and
        // then moved to layer 0 by its transparent bit.
        QVERIFY(relativeLayer(output.pixel(1, 0), 1) != 11);
        QCOMPARE(relativeLayer(output.pixel(0, 0), 1), 0); // the transparent bit stays

        // One layer span or none: everything on layer 0, no division by zero.
        project.state->max_depth = project.state->min_depth;
        onRenderer(pass, [pass] { pass->ColorMatchParamsUpdated(); });
        output = waitForMatch(matched, 5);
        // Alpha is masked off because the third pixel is clear and the others are opaque.
        for (int x = 0; x < 4; ++x)
            QCOMPARE(output.pixel(x, 0) & 0x00ffffffu, qRgb(0, 1, 0) & 0x00ffffffu);
    }

    void medianLayerRematch()
    {
        // Grey layers from dark to light; a 5 x 5 picture whose inner 3 x 3
        // is light and whose ring is dark. The weighted colour median sees the
        // light centre, the plain layer median the dark ring.
        constexpr int Layers = 10;
        Project project(Layers, Layers);
        project.state->color_match_method = 2;
        // Layer i is grey i * 25, the same in the three rows, so layer 1 equals the dark ring
        // exactly and layer 10 the light centre.
        std::vector<float> table(size_t(ColorMatchRender::TableRows) * Entries * 4, 0.0f);
        for (int row = 0; row < 3; ++row)
            for (int i = 0; i <= Layers; ++i)
                for (int c = 0; c < 4; ++c)
                    table[size_t((row * Entries + i) * 4 + c)] = c == 3 ? 1.0f : float(i * 25) / 255.0f;
        QImage input(5, 5, QImage::Format_ARGB32);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool inner = x >= 1 && x <= 3 && y >= 1 && y <= 3;
                const int v = inner ? 250 : 25;
                input.setPixel(x, y, qRgb(v, v, v));
            }

        auto* pass = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        QSignalSpy matched(pass, &ColorMatchRender::ColorMatched);
        RendererHarness harness({pass});
        sendColours(pass, Layers, table);
        sendImage(pass, input);
        QImage output = waitForMatch(matched, 1);
        QVERIFY(!output.isNull());
        QCOMPARE(qGreen(output.pixel(2, 2)), 10); // no median: the lightest layer

        // At level 1 the window covers just the light square and nothing changes. At level 2 the
        // nine light pixels weigh 4.33 against 2.58 for the sixteen dark ones, so the colour stays
        // light, yet the plain median of 25 layers is dark: 10 is 9 above 1 and the search is
        // redone in layers 1 to 3.
        for (int median : {1, 2}) {
            project.state->median = median;
            onRenderer(pass, [pass] { pass->ColorMatchParamsUpdated(); });
            output = waitForMatch(matched, median + 1);
            // Re-matched within two layers of the median layer (1): layer 3.
            QCOMPARE(qGreen(output.pixel(2, 2)), median == 2 ? 3 : 10);
            const ColorMatchRender::Settings settings = ColorMatchRender::settingsOf(*project.state, 0);
            QString failure;
            const int skipped =
                compareWithModel(output, input, settings, table, std::vector<quint32>(Entries, 0u), &failure);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QVERIFY(skipped <= 5);
        }
    }

    // The program built for the method and median level in force draws as
    // the general one, and follows them as they change on the same pass,
    // there and back, including values outside the table.
    void builtProgramFollowsMethodAndMedian()
    {
        constexpr int Layers = 20;
        Project project(Layers, Layers);
        ProjectState& state = *project.state;
        const std::vector<float> table = colourTable(Layers);
        auto* built = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        auto* general = new GeneralMatch(QImage(), vertexPath, matchPath, project.state.get());
        QSignalSpy builtSpy(built, &ColorMatchRender::ColorMatched);
        QSignalSpy generalSpy(general, &ColorMatchRender::ColorMatched);
        RendererHarness harness({built, general});
        QCOMPARE(harness.addedCount, 2);
        sendColours(built, Layers, table);
        sendColours(general, Layers, table);
        const QImage input = mixedPicture(table, Layers);

        // Starts and ends on the same pair, so going back to an earlier program is covered;
        // methods 7 and -1 and levels 5 and -2 lie outside the usual ranges.
        const QList<QPair<int, int>> steps = {{2, 0}, {0, 0}, {4, 1}, {2, 3}, {1, 2}, {7, 0}, {3, 5}, {-1, -2}, {2, 0}};
        QSet<QByteArray> distinct;
        for (int i = 0; i < steps.size(); ++i) {
            state.color_match_method = steps[i].first;
            state.median = steps[i].second;
            if (i == 0) {
                sendImage(built, input);
                sendImage(general, input);
            } else {
                onRenderer(built, [built, general] {
                    built->ColorMatchParamsUpdated();
                    general->ColorMatchParamsUpdated();
                });
            }
            const QImage a = waitForMatch(builtSpy, i + 1);
            const QImage b = waitForMatch(generalSpy, i + 1);
            const QString step = QStringLiteral("method %1 median %2").arg(steps[i].first).arg(steps[i].second);
            QVERIFY2(!a.isNull() && !b.isNull(), qPrintable(step));
            QVERIFY2(a == b, qPrintable(step));
            distinct.insert(QByteArray(reinterpret_cast<const char*>(a.constBits()), int(a.sizeInBytes())));
        }
        // The steps really drew different matches.
        QVERIFY2(distinct.size() >= 4, qPrintable(QString::number(distinct.size())));
    }

    // ---- masks, colours and loading

    void maskUpdatesInAndOutOfRange()
    {
        Project project(20, 20);
        auto* pass = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        RendererHarness harness({pass});
        onRenderer(pass, [pass] { pass->LayerMaskUpdate(2500, Masks::Disabled, true); });
        QCOMPARE(pass->layerMask().at(2500), 1u); // kept, though only 0-1999 reach the shader
        QTest::ignoreMessage(QtWarningMsg,
                             "ColorMatchRender::LayerMaskUpdate — layer 8000 out of range [0, 8000 ) — dropping update");
        onRenderer(pass, [pass] { pass->LayerMaskUpdate(8000, Masks::Disabled, true); });
        QTest::ignoreMessage(QtWarningMsg,
                             "ColorMatchRender::LayerMaskUpdate — layer -1 out of range [0, 8000 ) — dropping update");
        onRenderer(pass, [pass] { pass->LayerMaskUpdate(-1, Masks::Transparent, true); });
        std::vector<quint32> mask = pass->layerMask();
        QCOMPARE(mask.size(), size_t(ColorMatchRender::MaskEntries));
        QCOMPARE(std::count(mask.begin(), mask.end(), 0u), qsizetype(ColorMatchRender::MaskEntries - 1));

        // A replacement clears the bit in 0-1999 only and drops bad keys.
        onRenderer(pass, [pass] {
            pass->LayerMaskUpdate(3, Masks::Disabled, true);
            pass->LayerMaskUpdate(3, Masks::Transparent, true);
            pass->LayerMaskUpdate(4, Masks::Disabled, true);
        });
        QTest::ignoreMessage(QtWarningMsg, "ColorMatchRender::ReplaceLayerMask — key 9000 out of range [0, 8000 ) — dropping");
        onRenderer(pass, [pass] { pass->ReplaceLayerMask({{5, true}, {9000, true}, {7, false}}, Masks::Disabled); });
        mask = pass->layerMask();
        QCOMPARE(mask[3], 2u);
        QCOMPARE(mask[4], 0u);
        QCOMPARE(mask[5], 1u);
        QCOMPARE(mask[7], 0u);
        QCOMPARE(mask[2500], 1u);
    }

    void maskUpdateWithoutTextureIsSkipped()
    {
        Project project(20, 20);
        ColorMatchRender pass(QImage(), vertexPath, matchPath, project.state.get());
        // Not added to a renderer: no context, no texture, nothing changes.
        QTest::ignoreMessage(QtWarningMsg, "ColorMatchRender::LayerMaskUpdate — makeCurrent failed, skipping");
        pass.LayerMaskUpdate(3, Masks::Disabled, true);
        QCOMPARE(pass.layerMask().at(3), 0u);
    }

    void setMaskBit()
    {
        // The second argument is a bit position: 1 gives 2, and clearing position 0 takes 7 to 6.
        // Setting a set bit changes nothing, nor does position 40, which a 32-bit word does not
        // have.
        QCOMPARE(Masks::setMaskBit(0u, Masks::Transparent, true), 2u);
        QCOMPARE(Masks::setMaskBit(7u, Masks::Disabled, false), 6u);
        QCOMPARE(Masks::setMaskBit(5u, Masks::BaseThickness, true), 5u);
        QCOMPARE(Masks::setMaskBit(5u, 40, true), 5u);
    }

    void projectLoadingSuspendsDrawing()
    {
        constexpr int Layers = 12;
        Project project(Layers, Layers);
        project.state->color_match_method = 2;
        const std::vector<float> table = colourTable(Layers);
        auto* pass = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        QSignalSpy matched(pass, &ColorMatchRender::ColorMatched);
        RendererHarness harness({pass});
        sendColours(pass, Layers, table);
        const QImage input = mixedPicture(table, Layers);
        sendImage(pass, input);
        const QImage first = waitForMatch(matched, 1);
        QVERIFY(!first.isNull());

        // Loading calls nest: two starts and one end leave one open, and the settings change must
        // not draw while it is.
        onRenderer(pass, [pass] {
            pass->ProjectLoading(true);
            pass->ProjectLoading(true);
            pass->ProjectLoading(false);
            pass->ColorMatchParamsUpdated();
        });
        QVERIFY(pass->isLoading());
        // A render started by those calls has run on the renderer's thread
        // and reported by now, queued work of that thread included.
        onRenderer(pass, [] {});
        QVERIFY(postedEventsDelivered());
        QCOMPARE(matched.count(), 1);

        // This closes the last open start, and the result held back is drawn with the same input
        // and settings, so it equals the first.
        onRenderer(pass, [pass] { pass->ProjectLoading(false); });
        QCOMPARE(waitForMatch(matched, 2), first);
        QVERIFY(!pass->isLoading());

        // A surplus end of loading is logged and renders.
        QTest::ignoreMessage(QtWarningMsg, "ColorMatchRender::ProjectLoading(false) received with an empty load stack");
        onRenderer(pass, [pass] { pass->ProjectLoading(false); });
        QCOMPARE(waitForMatch(matched, 3), first);
        // The key names the input the result belongs to.
        QCOMPARE(matched.at(2).at(0).value<qulonglong>(), qulonglong(input.cacheKey()));
    }

    void colourUpdatesCopyWhatTheyShould()
    {
        Project project(20, 20);
        auto* pass = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        RendererHarness harness({pass});
        const float* buffer = pass->colorBuffer();

        // 5 layers change entries 0-4 of each row, nothing else.
        std::vector<float> source(size_t(3) * Entries * 4, 0.7f);
        onRenderer(pass, [pass, &source] { pass->ColorsUpdated(5, source.data(), 1); });
        for (int row = 0; row < 3; ++row)
            for (int i = 0; i < 8; ++i)
                QCOMPARE(buffer[(row * Entries + i) * 4], i < 5 ? 0.7f : 0.0f);

        // More than a row holds: at most 2000 entries a row, from each row's
        // own stride in the source.
        constexpr int Long = 2600;
        // Each value names its row and index: row 1 entry 1999 holds 11999. Whole numbers this
        // small are exact in a float, so they can be compared for equality.
        std::vector<float> wide(size_t(3) * Long * 4);
        for (int row = 0; row < 3; ++row)
            for (int i = 0; i < Long; ++i)
                for (int c = 0; c < 4; ++c)
                    wide[size_t((row * Long + i) * 4 + c)] = float(row * 10000 + i);
        onRenderer(pass, [pass, &wide] { pass->ColorsUpdated(Long, wide.data(), 0, Long); });
        // Rows start 2600 entries apart in the source and 2000 apart in the buffer; one stride for
        // both would mix the rows.
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(buffer[(row * Entries + 0) * 4], float(row * 10000));
            QCOMPARE(buffer[(row * Entries + Entries - 1) * 4 + 3], float(row * 10000 + Entries - 1));
        }

        // The by-value form carries a copy made by the sender: rewriting the
        // sender's buffer before the renderer gets to it changes nothing.
        QSemaphore gate;
        // Parks the renderer's thread until release(), so the queued colours cannot be taken
        // before the sender's buffer is overwritten.
        QMetaObject::invokeMethod(pass, [&gate] { gate.acquire(); }, Qt::QueuedConnection);
        std::vector<float> live(size_t(3) * Entries * 4, 0.25f);
        const std::vector<float> copy = ColorMatchRender::copyColors(3, live.data());
        QMetaObject::invokeMethod(pass, [pass, copy] { pass->ColorsUpdated(3, copy, 0, Entries); },
                                  Qt::QueuedConnection);
        std::fill(live.begin(), live.end(), 0.9f);
        gate.release();
        // Waits until the queued update has run, and until the blocked call has finished with the
        // local semaphore.
        onRenderer(pass, [] {});
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(buffer[(row * Entries + 2) * 4 + 1], 0.25f);
            QCOMPARE(buffer[(row * Entries + 3) * 4], float(row * 10000 + 3));
        }
        // A short vector is read only as far as it goes.
        std::vector<float> shortRows(size_t(Entries) * 4 + 8, 0.5f);
        onRenderer(pass, [pass, shortRows] { pass->ColorsUpdated(4, shortRows, 0, Entries); });
        QCOMPARE(buffer[0], 0.5f);
        QCOMPARE(buffer[(Entries + 1) * 4], 0.5f);
        QCOMPARE(buffer[(Entries + 2) * 4], 0.25f); // past the vector's end: unchanged
    }

    void sharedColourBuffer()
    {
        constexpr int Layers = 12;
        Project project(Layers, Layers);
        project.state->color_match_method = 2;
        std::vector<float> table = colourTable(Layers);
        roundTable(table);
        auto* main = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        auto* view = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        // The colours go to `main` alone further down, so a right match in `view` shows that it
        // reads the shared floats.
        view->setColorBuffer(main->colorBuffer());
        QCOMPARE(view->colorBuffer(), main->colorBuffer());
        QSignalSpy viewMatched(view, &ColorMatchRender::ColorMatched);
        RendererHarness harness({main, view});
        QCOMPARE(harness.addedCount, 2);
        sendColours(main, Layers, table);
        // The view's texture is refreshed from the shared buffer by its own update.
        onRenderer(view, [view] { view->ColorsUpdated(0, static_cast<float*>(nullptr), 0); });
        QImage input(1, 1, QImage::Format_ARGB32);
        input.setPixel(0, 0, tableRgb(table, 2, 9));
        sendImage(view, input);
        const QImage output = waitForMatch(viewMatched, 1);
        QVERIFY(!output.isNull());
        QCOMPARE(qGreen(output.pixel(0, 0)), 9);
        // Both are deleted on the renderer's thread; only the owner frees the buffer.
    }

    void depthMapTexture()
    {
        Project project(20, 20);
        auto* pass = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        RendererHarness harness({pass});
        // 33 pixels of two bytes make 66, which QImage pads to 68 a row, so a row's length and its
        // pixel data differ.
        QImage depth(33, 17, QImage::Format_Grayscale16);
        depth.fill(Qt::gray);
        onRenderer(pass, [pass, depth] { pass->SetDepthMap(depth); });
        QVERIFY(pass->hasDepthMapTexture());
        onRenderer(pass, [pass] { pass->ClearDepthMap(); });
        QVERIFY(!pass->hasDepthMapTexture());
        onRenderer(pass, [pass, depth] { pass->SetDepthMap(depth); });
        onRenderer(pass, [pass] { pass->SetDepthMap(QImage()); });
        QVERIFY(!pass->hasDepthMapTexture());
    }

    void fitsTheOutputSize()
    {
        Project project(20, 20);
        auto* pass = new ColorMatchRender(QImage(), vertexPath, matchPath, project.state.get());
        QSignalSpy matched(pass, &ColorMatchRender::ColorMatched);
        RendererHarness harness({pass});
        // The tighter side decides: 100 / 400 is 0.25 and 80 / 300 is 0.267, so 400 x 300 becomes
        // 100 x 75. The source copy stays at full size.
        onRenderer(pass, [pass] { pass->OutputSizeUpdate(QSize(100, 80)); });
        QImage plain(400, 300, QImage::Format_RGB32);
        plain.fill(qRgb(90, 140, 200));
        sendImage(pass, plain);
        const QImage output = waitForMatch(matched, 1);
        QCOMPARE(output.size(), QSize(100, 75));
        QCOMPARE(pass->sourceCopy().size(), QSize(400, 300));
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in this .cpp; without it
// the meta-object code would be missing at link time.
QTEST_MAIN(TestColorMatch)
#include "tst_colormatch.moc"
