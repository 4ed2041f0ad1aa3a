/*
 * Runs real edit passes on an offscreen renderer that works on its own thread, and checks the
 * pictures they return. The first half is a CPU model of the edit shader plus helpers that make
 * pictures, post them to a pass and wait for the answer. The tests then follow one path: project
 * state, queued picture, draw, ImageEdited signal, pixel comparison. State and spies live on the
 * test thread, so a test changes the state only between results and reads a pass only after
 * waiting for it. Later tests swap shader files, hold the context or invalidate the surface to
 * check what the renderer skips and how it recovers.
 */
#include "ImagePassHarness.h"
#include "project/ProjectState.h"
#include "render/ImageEditRender.h"
#include "startup/AppResources.h"

#include <QElapsedTimer>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLFramebufferObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The leading colon makes both of these Qt resource paths, so the resources must be registered
// before a pass opens them.
const QString vertexPath = QStringLiteral(":/Shaders/Passthru.vert");
const QString editPath = QStringLiteral(":/Shaders/ImageEdit.frag");

// ---- CPU transcription of ImageEdit.frag, written from the curve table.
float spow(float b, float e)
{
    // The cap keeps a small base with a negative exponent finite: 0.001 to the power -3 would be
    // 1e9 and comes back as 1e6.
    if (b > 0.0f)
        return std::min(std::pow(b, e), 1.0e6f);
    // From here the base is zero or negative. std::pow would give NaN for a negative base with a
    // fractional exponent, so such a base is treated as zero.
    if (e > 0.0f)
        return 0.0f;
    if (e == 0.0f)
        return 1.0f;
    // Zero to a negative exponent would be infinite, so it takes the same cap as above.
    return 1.0e6f;
}

// Returns the inverted tone, so the caller takes 1 minus the result. With index 7, x = 0.5 and p =
// 2 this gives 0.75, which is a luminance of 0.25. An index outside 1 to 26 falls through to 1 -
// x, which the caller's subtraction turns back into x.
float curveOf(int index, float x, float p)
{
    const float pi = 3.1415927f;
    // For x in 0 to 1 the divisor 2.5 - x stays at 1.5 or more. The last factor x pins black to
    // black: x = 0 returns 1. At x = 1 with an odd k, w is 1 and d is 0.2 + 1.5 / 1.5 = 1.2, so
    // the result is 0 and white stays white.
    auto dimWave = [&](float k) {
        const float t = spow(x, p - 0.9f);
        const float w = 1.0f - (std::cos(k * pi * t) + 1.0f) * 0.5f;
        const float d = 0.2f + (w + (x - 0.5f)) / (2.5f - x);
        return 1.0f - x * d / 1.2f;
    };
    // The same wave without the factor x, so dark tones swing at full strength. For p above 0.9
    // black still holds: at x = 0, w is 0 and d is 0.2 - 0.5 / 2.5 = 0, which returns 1.
    auto crazyWave = [&](float k) {
        const float w = 1.0f - (std::cos(k * pi * spow(x, p - 0.9f)) + 1.0f) * 0.5f;
        const float d = 0.2f + (w + (x - 0.5f)) / (2.5f - x);
        return 1.0f - d / 1.2f;
    };
    switch (index) {
    case 1: return 1 - spow(x, 1 / p);
    case 2: return spow(1 - x, p);
    // The mean of the straight inverse and curve 1. At x = 0.25 and p = 2 that is (0.75 + 0.5) / 2
    // = 0.625.
    case 3: return ((1 - x) + (1 - spow(x, 1 / p))) * 0.5f;
    case 4: return 1 - spow((x + spow(x, 1 / p)) * 0.5f, 1 / p);
    case 5: return (1 - x) * (1 - spow(x, 1 / p));
    case 6: return spow(1 - spow(x, 1 / p), p);
    case 7: return 1 - spow(x, p);
    case 8: return spow(1 - x, 1 / p);
    case 9: return dimWave(1);
    case 10: return spow(((1 - x) + spow(1 - x, 1 / p)) * 0.5f, 1 / p);
    // Two mirrored halves that meet at 0.5 when x = 0.5, as the spow term is 0 on both sides
    // there. For x = 0.625 and p = 2 the term is the root of 0.25, so the result is 1 - 1.5 / 2 =
    // 0.25.
    case 11: return x > 0.5f ? 1 - (spow(2 * x - 1, 1 / p) + 1) * 0.5f : 1 - (1 - spow(1 - 2 * x, 1 / p)) * 0.5f;
    // The halves are point-symmetric about the middle: with p = 2, x = 0.25 gives 1 - 0.25 / 2 =
    // 0.875 and x = 0.75 gives 0.25 / 2 = 0.125.
    case 12: return x < 0.5f ? 1 - spow(2 * x, p) / 2 : spow(2 - 2 * x, p) / 2;
    case 13: return x > 0.5f ? 1 - (spow(2 * x - 1, p) + 1) * 0.5f : 1 - (1 - spow(1 - 2 * x, p)) * 0.5f;
    case 14: return x < 0.5f ? 1 - spow(2 * x, 1 / p) / 2 : spow(2 - 2 * x, 1 / p) / 2;
    case 15: return spow((std::cos(pi * x) + 1) * 0.5f, p);
    case 16: return (std::cos(pi * spow(x, 1 / p)) + 1) * 0.5f;
    case 17: return (std::cos(pi * spow(x, p)) + 1) * 0.5f;
    // acos is defined only from -1 to 1, so x must lie in 0 to 1. The caller clamps x after
    // nudging it for this reason too.
    case 18: return 1 - spow(1 - std::acos(2 * x - 1) / pi, 1 / p);
    case 19: return spow((std::cos(pi * x) + 1) * 0.5f, 1 / p);
    case 20: return dimWave(3);
    case 21: return crazyWave(3);
    case 22: return dimWave(5);
    case 23: return crazyWave(5);
    // The absolute value folds the wave about the middle, so x = 0.25 and x = 0.75 share the same
    // w. The x terms in d still tell the two apart.
    case 24: {
        const float w = 1 - (std::cos(3 * pi * spow(std::abs(1 - 2 * x), p - 0.9f)) + 1) * 0.5f;
        const float d = (w + (x - 0.5f)) / (2.5f - x);
        return 1 - (0.2f + d) / 1.2f;
    }
    // The base 2 - x stays between 1 and 2, so this wave never meets the zero-base cases of spow.
    // q serves as exponent inside and as its inverse outside, which needs p above 0.
    case 25: {
        const float q = p * 0.333333f;
        const float w = 1 - (std::cos(3 * pi * spow(2 - x, q)) + 1) * 0.5f;
        const float d = (w + (x - 0.5f)) / (2.5f - x);
        return 1 - spow((0.2f + d) / 1.2f, 1 / q);
    }
    // A staircase of n equal steps, with n the rounded power and at least 1. For p = 4 and x =
    // 0.6, k is floor(2.4) = 2 and the result is 1 - (0.25 + 0.5) = 0.25, a luminance of 0.75. At
    // x = 1, k reaches 4 and the luminance becomes 1.25, which the caller clamps on output.
    case 26: {
        const float n = std::max(std::floor(p + 0.5f), 1.0f);
        const float s = n / 10;
        const float k = std::floor(10 * x * s);
        return 1 - (1 / n + k / (10 * s));
    }
    }
    return 1 - x;
}

// Expected 8-bit output (r, g, b, a) of one texel; `nudge` moves the
// luminance a hair so that branch and floor edges can be matched either way.
std::array<float, 4> editExpected(QRgb texel, const ImageEditRender::Settings& s, float nudge)
{
    // The order of the steps matters: brightness goes in before the luminance is taken, while
    // ignored channels and shifts come after it. A channel shift therefore changes the colour but
    // not the point on the curve.
    float c[3] = {qRed(texel) / 255.0f, qGreen(texel) / 255.0f, qBlue(texel) / 255.0f};
    const float a = qAlpha(texel) / 255.0f;
    for (float& v : c)
        v = std::clamp(v + s.brightAdjust, 0.0f, 1.0f);
    // The weights add up to 1, so white has luminance 1; the min only trims rounding above that.
    const float lum = std::min(1.0f, 0.3f * c[0] + 0.55f * c[1] + 0.15f * c[2]);
    // Only the curve's input is nudged. The plain luminance is still what the result is measured
    // against below, so a nudge cannot tint a pixel when no curve applies.
    const float x = std::clamp(lum + nudge, 0.0f, 1.0f);
    // The curves divide by p, so a power of 0 is raised to 0.01 and 1 / p becomes 100 at most.
    const float p = std::max(s.power, 0.01f);
    // Without a listed curve L stays equal to lum, the difference below is 0 and the colour passes
    // unchanged.
    float L = lum;
    if (s.compMethod >= 1 && s.compMethod <= 26)
        L = 1 - curveOf(s.compMethod, x, p);
    const bool ignore[3] = {s.ignoreRed, s.ignoreGreen, s.ignoreBlue};
    const int shift[3] = {s.redShift, s.greenShift, s.blueShift};
    // An ignored channel becomes 0 whatever its shift. Shifts count in 8-bit steps, so 40 adds 40
    // / 255, about 0.157.
    for (int i = 0; i < 3; ++i)
        c[i] = ignore[i] ? 0.0f : std::clamp(c[i] + shift[i] / 255.0f, 0.0f, 1.0f);
    // The staircase replaces the colour: grey at level L, or each channel scaled by L when altEdit
    // is set. The other curves add to or scale the colour instead.
    if (s.compMethod == 26) {
        for (float& v : c)
            v = s.altEdit ? v * L : L;
    } else {
        // With lum = 0.5 and L = 0.6, d is 0.2. A channel of 0.5 then becomes 0.5 + 0.5 * 0.2 =
        // 0.6 with altEdit and 0.5 + 0.2 = 0.7 without it.
        const float d = 2 * (L - lum);
        if (std::abs(d) > 0.001f)
            for (float& v : c)
                v = std::clamp(s.altEdit ? v + v * d : v + d, 0.0f, 1.0f);
    }
    std::array<float, 4> out{};
    for (int i = 0; i < 3; ++i)
        out[i] = std::clamp(c[i] * a, 0.0f, 1.0f) * 255.0f;
    // Colour is multiplied by alpha once and alpha by itself, which is what blending by source
    // alpha over a cleared, transparent target gives. An alpha of 128 leaves as about 64.
    out[3] = a * a * 255.0f;
    return out;
}

// The expected values stay fractional and the tolerance is in 8-bit steps, so it has to cover the
// rounding of the drawn pixel as well. One channel outside it fails the whole pixel.
bool matches(QRgb got, const std::array<float, 4>& want, float tolerance)
{
    const int g[4] = {qRed(got), qGreen(got), qBlue(got), qAlpha(got)};
    for (int i = 0; i < 4; ++i)
        if (std::abs(g[i] - want[i]) > tolerance)
            return false;
    return true;
}

// 8 x 8 colours spread over the cube, two half-transparent and one clear.
QImage testPicture()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    // The index runs row by row, so the half-transparent pixels are (1, 1) and (6, 3) and the
    // clear one is (2, 6).
    for (int i = 0; i < 64; ++i) {
        int alpha = 255;
        if (i == 9 || i == 30)
            alpha = 128;
        if (i == 50)
            alpha = 0;
        // The multipliers are odd, hence coprime to 256, so no channel repeats a value within the
        // 64 pixels.
        image.setPixel(i % 8, i / 8, qRgba((i * 37) % 256, (i * 91 + 13) % 256, (i * 53 + 200) % 256, alpha));
    }
    return image;
}

// The tests write these fields directly on their own thread, before the picture that should be
// drawn with them is sent. Going by the row labels below, a power of 20 with a factor of 10 stands
// for p = 2.
void applySettings(ProjectState& state, int comp, int power, int factor, int method, bool altEdit)
{
    state.luminance_factor = comp;
    state.power = power;
    state.powerFactor = factor;
    state.luminance_method = method;
    state.mesh_style_edit = altEdit;
}

// The count is the total since the spy was made, not the number of further signals, so callers
// raise it by one for each result they expect. If that many have already arrived it returns at
// once. It gives up after 50 waits of 200 ms, about 10 seconds, and returns a null image.
QImage waitForImage(QSignalSpy& spy, int count = 1)
{
    for (int i = 0; spy.count() < count && i < 50; ++i)
        spy.wait(200);
    if (spy.count() < count)
        return QImage();
    return spy.at(count - 1).at(0).value<QImage>();
}

// The call is queued on the pass, so it runs on the thread the pass lives on, and posts to the
// same pass keep their order. The lambda holds its own QImage, so the sender's variable may go out
// of scope before the call runs.
void sendImage(ImageRenderer* pass, const QImage& image)
{
    QMetaObject::invokeMethod(pass, [pass, image] { pass->ImageUpdated(image); }, Qt::QueuedConnection);
}

// The corner at index 1 holds the far end, which makes it the width and height; an emptied pass
// gives 0 x 0. Read it only once the pass has finished its queued work.
QSize workingSize(ImageRenderer* pass)
{
    const QList<GeometryPoint> corners = pass->bounds();
    return QSize(int(corners.at(1).x), int(corners.at(1).y));
}

// The edit pass drawn with the program built from the shader file as it
// stands, the compensation index a uniform: what every pass drew before the
// programs were fixed to one index.
class GeneralEdit : public ImageEditRender
{
public:
    using ImageEditRender::ImageEditRender;
    // With no defines COMP_METHOD is absent from the source, so this pass takes the shader's path
    // that reads the index at run time.
    QByteArray shaderDefines() override { return QByteArray(); }
};

// A 64 x 4 picture: a grey ramp, a colour ramp, a half-transparent row and
// the test picture's colours.
QImage rampPicture()
{
    QImage image(64, 4, QImage::Format_ARGB32);
    const QImage colours = testPicture();
    for (int x = 0; x < 64; ++x) {
        // Spreads 64 columns over the full range: column 0 gives 0, column 1 gives 4 and column 63
        // gives 255.
        const int v = x * 255 / 63;
        image.setPixel(x, 0, qRgb(v, v, v));
        image.setPixel(x, 1, qRgb(v, 255 - v, (v * 3) % 256));
        image.setPixel(x, 2, qRgba(255 - v, v / 2, v, 128));
        // Unrolls the 8 x 8 picture into one row, so column x holds its pixel number x, including
        // the half-transparent and clear ones.
        image.setPixel(x, 3, colours.pixel(x % 8, x / 8));
    }
    return image;
}

// Writes a fragment shader that shows which compensation index its program
// was built for: COMP_METHOD (255 without it) in the channel given.
bool writeProbeShader(const QString& path, int channel, const QByteArray& extra = QByteArray())
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Dividing the index by 255 makes the 8-bit output equal the index itself, so a test can read
    // 9 straight from the pixel. Alpha is 1, which keeps the value unscaled on output.
    QByteArray source = "#version 330 core\n"
                        "in vec2 TexCoord;\n"
                        "out vec4 fragColor;\n"
                        "uniform sampler2D imageTex;\n"
                        "void main()\n"
                        "{\n"
                        "#ifdef COMP_METHOD\n"
                        "    float v = float(COMP_METHOD) / 255.0;\n"
                        "#else\n"
                        "    float v = 1.0;\n"
                        "#endif\n"
                        "    vec3 c = vec3(0.0);\n"
                        "    c[CHANNEL] = v;\n"
                        "    fragColor = vec4(c, 1.0);\n"
                        "}\n";
    // The channel is filled in before the extra text is added, so the replacement cannot touch
    // that text.
    source.replace("CHANNEL", QByteArray::number(channel));
    source.append(extra);
    // A failed write returns -1 and a short one a smaller number, so both come back as false.
    return file.write(source) == source.size();
}

// Largest difference of any channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    // The loops follow the size of the first picture, so callers check that both sizes agree
    // before asking.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

} // namespace

// The tests build their state first, then the pass and its spy, and the harness last. C++ destroys
// them in reverse, so the renderer is gone before the state its passes point to. The spies come
// before any picture is sent, so no result is missed.
class TestImagePasses : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, which puts it ahead of any pass that loads a
    // shader.
    void initTestCase()
    {
        tintaraInitResources();
        // The tests themselves take a renderer's context from this thread.
        QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
    }

    // ---- edit pass against the transcription

    void editMatchesTranscription_data()
    {
        QTest::addColumn<int>("comp");
        QTest::addColumn<int>("power");
        QTest::addColumn<int>("factor");
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("altEdit");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<bool>("channels"); // ignore red, shifts set in the project
        // Gives 81 rows: the 26 curves plus index 0 for the plain path, each at three powers. The
        // rows with power 0 reach the lower limit of 0.01, where 1 / p is at its largest.
        for (int comp = 0; comp <= 26; ++comp) {
            QTest::addRow("curve %d p=2", comp) << comp << 20 << 10 << 0 << false << 0 << false << false;
            QTest::addRow("curve %d p=0.5 alt", comp) << comp << 5 << 10 << 0 << true << 0 << false << false;
            QTest::addRow("curve %d power 0", comp) << comp << 0 << 10 << 0 << false << 0 << false << false;
        }
        QTest::addRow("stair p=4") << 26 << 40 << 10 << 0 << false << 0 << false << false;
        QTest::addRow("power factor 0") << 9 << 20 << 0 << 0 << false << 0 << false << false;
        // The channel edits are set in the project here too, but with method 0 they must not reach
        // the settings. The next two rows use methods 4 and 6, which do let them through.
        QTest::addRow("method 0 ignores channels") << 3 << 20 << 10 << 0 << false << 0 << false << true;
        QTest::addRow("method 4 channels") << 3 << 20 << 10 << 4 << false << 0 << false << true;
        QTest::addRow("method 6 channels alt") << 0 << 20 << 10 << 6 << true << 0 << false << true;
        QTest::addRow("offset") << 0 << 20 << 10 << 0 << false << 30 << false << false;
        QTest::addRow("offset reverse litho") << 2 << 20 << 10 << 0 << true << 30 << true << false;
    }

    // Draws one picture with the row's settings and compares all 64 pixels with the CPU model.
    void editMatchesTranscription()
    {
        QFETCH(int, comp);
        QFETCH(int, power);
        QFETCH(int, factor);
        QFETCH(int, method);
        QFETCH(bool, altEdit);
        QFETCH(int, offset);
        QFETCH(bool, reverse);
        QFETCH(bool, channels);

        ProjectState state;
        state.StopRedrawTimer();
        applySettings(state, comp, power, factor, method, altEdit);
        state.luminance_offset = offset;
        state.luminance_offset_max = 100;
        state.reverse_litho = reverse;
        if (channels) {
            state.ignore_red = true;
            state.green_shift = 40;
            state.blue_shift = -25;
        }
        // The model uses the same settings the pass derives from the project, so the pixel
        // comparison is about the drawing. How channel edits are filtered by method is checked
        // separately just below.
        const ImageEditRender::Settings settings = ImageEditRender::settingsOf(state);
        if (method != 4 && method != 6) {
            QVERIFY(!settings.ignoreRed);
            QCOMPARE(settings.greenShift, 0);
        }

        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QPointer<ImageEditRender> guard(pass);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        {
            // The inner block ends the harness early, so that the check after it can see what
            // became of the pass.
            RendererHarness harness({pass});
            QCOMPARE(harness.addedCount, 1);
            const QImage input = testPicture();
            sendImage(pass, input);
            const QImage output = waitForImage(edited);
            QVERIFY(!output.isNull());
            QCOMPARE(output.size(), input.size());
            int mismatches = 0;
            QString first;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const QRgb in = input.pixel(x, y);
                    const QRgb got = output.pixel(x, y);
                    bool ok = false;
                    // A pixel passes if any of the three luminances fits. On the p = 4 staircase a
                    // luminance of 0.5 may land on either side of a step, and one step is 0.25,
                    // about 64 levels and far beyond the tolerance of 2.5.
                    for (float nudge : {0.0f, -2e-4f, 2e-4f})
                        ok = ok || matches(got, editExpected(in, settings, nudge), 2.5f);
                    // The counter goes up only for a failed pixel, and the text is built only for
                    // the first one, so the message names the first mismatch in row order.
                    if (!ok && mismatches++ == 0) {
                        const auto want = editExpected(in, settings, 0);
                        first = QStringLiteral("(%1,%2) got %3,%4,%5,%6 want %7,%8,%9,%10")
                                    .arg(x).arg(y)
                                    .arg(qRed(got)).arg(qGreen(got)).arg(qBlue(got)).arg(qAlpha(got))
                                    .arg(want[0]).arg(want[1]).arg(want[2]).arg(want[3]);
                    }
                }
            QVERIFY2(mismatches == 0, qPrintable(first));
        }
        QVERIFY(guard.isNull()); // the renderer deleted its object on its thread
    }

    // Checks a few results that can be worked out by hand, without the curve model. One pass draws
    // three times, and the project is changed only after the previous result has arrived.
    void editPlainCases()
    {
        ProjectState state;
        state.StopRedrawTimer();
        applySettings(state, 0, 20, 10, 0, true);
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});

        QImage input(4, 4, QImage::Format_ARGB32);
        input.fill(qRgba(200, 100, 50, 255));
        input.setPixel(1, 1, qRgba(200, 100, 50, 128));
        sendImage(pass, input);
        QImage output = waitForImage(edited, 1);
        QVERIFY(!output.isNull());
        // index 0 and no offset: opaque pixels leave unchanged
        QCOMPARE(output.pixel(0, 0), input.pixel(0, 0));
        // alpha 0.5 leaves as 0.25 with its colour halved
        const QRgb half = output.pixel(1, 1);
        // 128 / 255 is 0.502, so alpha becomes about 64.3, red 100.4 and green 50.2; the margin of
        // 1 covers the rounding.
        QVERIFY(std::abs(qAlpha(half) - 64) <= 1);
        QVERIFY(std::abs(qRed(half) - 100) <= 1);
        QVERIFY(std::abs(qGreen(half) - 50) <= 1);

        // reverse litho with a positive offset darkens
        state.luminance_offset = 25;
        state.reverse_litho = true;
        sendImage(pass, input);
        output = waitForImage(edited, 2);
        QVERIFY(!output.isNull());
        // The input's qGray is (200 * 11 + 100 * 16 + 50 * 5) / 32 = 126, so the result must fall
        // below 106.
        QVERIFY(qGray(output.pixel(0, 0)) < qGray(input.pixel(0, 0)) - 20);

        // stair step, p = 4, replace mode without alt_edit: grey at few levels
        state.luminance_offset = 0;
        state.reverse_litho = false;
        applySettings(state, 26, 40, 10, 0, false);
        QImage ramp(16, 1, QImage::Format_ARGB32);
        // The luminance of this ramp runs from 0.15 at x = 0 to 0.55 at x = 15, so the four-step
        // stair gives 0.25, 0.5 and 0.75. Red, green and blue differ in the input, so equal
        // channels in the output show that the colour was replaced.
        for (int x = 0; x < 16; ++x)
            ramp.setPixel(x, 0, qRgb(x * 16, x * 8, 255 - x * 16));
        sendImage(pass, ramp);
        output = waitForImage(edited, 3);
        QVERIFY(!output.isNull());
        QSet<int> levels;
        for (int x = 0; x < 16; ++x) {
            const QRgb p = output.pixel(x, 0);
            QCOMPARE(qRed(p), qGreen(p));
            QCOMPARE(qGreen(p), qBlue(p));
            levels.insert(qRed(p));
        }
        // Four steps plus the extra one at luminance 1 make 5 the most this curve can give at p =
        // 4.
        QVERIFY2(levels.size() <= 5, qPrintable(QString::number(levels.size())));
    }

    // ---- image render object

    void workingSizes_data()
    {
        QTest::addColumn<QSize>("input");
        QTest::addColumn<QSize>("output"); // empty: capped at 4096
        QTest::addColumn<QSize>("expected");
        // The longer side is brought to 4096 and the other follows: 3000 * 4096 / 6000 = 2048.
        QTest::newRow("landscape over cap") << QSize(6000, 3000) << QSize() << QSize(4096, 2048);
        QTest::newRow("portrait over cap") << QSize(3000, 6000) << QSize() << QSize(2048, 4096);
        // The tighter side decides: 1000 / 4000 = 0.25 against 800 / 3000 = 0.267, so the picture
        // is scaled by 0.25 to 1000 x 750.
        QTest::newRow("fit to output") << QSize(4000, 3000) << QSize(1000, 800) << QSize(1000, 750);
        // Fitting only shrinks; a picture smaller than the output keeps its size.
        QTest::newRow("fit smaller stays") << QSize(500, 400) << QSize(1000, 800) << QSize(500, 400);
        QTest::newRow("one pixel") << QSize(1, 1) << QSize() << QSize(1, 1);
        QTest::newRow("under cap stays") << QSize(640, 480) << QSize() << QSize(640, 480);
    }

    // Checks the size twice, on the delivered image and on the bounds the pass reports.
    void workingSizes()
    {
        QFETCH(QSize, input);
        QFETCH(QSize, output);
        QFETCH(QSize, expected);
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});
        // The output size is posted before the picture, so it is in place when the picture
        // arrives. With no picture yet it yields no result, which leaves the picture's as the
        // first one.
        if (!output.isEmpty()) {
            pass->setFitToOutput(true);
            QMetaObject::invokeMethod(pass, [pass, output] { pass->OutputSizeUpdate(output); },
                                      Qt::QueuedConnection);
        }
        // Any format is taken: an indexed picture as well as a 32-bit one.
        QImage picture(input, input.width() > 100 ? QImage::Format_RGB888 : QImage::Format_Indexed8);
        // An indexed image needs a colour table before its pixels mean anything; the fill with 0
        // below then selects its single entry. In the RGB888 case the same fill is black.
        if (picture.format() == QImage::Format_Indexed8)
            picture.setColorTable({qRgb(10, 200, 30)});
        picture.fill(0);
        sendImage(pass, picture);
        const QImage result = waitForImage(edited);
        QVERIFY(!result.isNull());
        QCOMPARE(result.size(), expected);
        QCOMPARE(workingSize(pass), expected);
    }

    // Sends five pictures through one pass and checks row order, reuse of the stored copy and
    // reuse of the framebuffer. The counts 1 to 5 must follow the order of the sends.
    void topRowFirstThroughBothUploads()
    {
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});

        // The picture is different top to bottom and left to right: a red top row and one green
        // pixel at the bottom left. A flip in either direction would move one of them.
        QImage first(6, 4, QImage::Format_ARGB32);
        first.fill(qRgb(0, 0, 255));
        for (int x = 0; x < 6; ++x)
            first.setPixel(x, 0, qRgb(255, 0, 0));
        first.setPixel(0, 3, qRgb(0, 255, 0));
        sendImage(pass, first);
        QImage out = waitForImage(edited, 1);
        QVERIFY(!out.isNull());
        QCOMPARE(out.pixel(3, 0), qRgb(255, 0, 0));
        QCOMPARE(out.pixel(3, 2), qRgb(0, 0, 255));
        QCOMPARE(out.pixel(0, 3), qRgb(0, 255, 0));
        // cacheKey names the pixel data behind a QImage, so an unchanged key later means the
        // stored copy was kept rather than replaced.
        const qint64 keptKey = pass->sourceCopy().cacheKey();
        QOpenGLFramebufferObject* target = pass->framebuffer();
        QVERIFY(target);
        // Holds on to the first result, so that its pixels can be checked again after later draws.
        const QImage firstOut = out;

        // The same image again keeps the stored copy and the framebuffer.
        sendImage(pass, first);
        // Sending the same picture again still delivers a result, although nothing stored changes.
        QVERIFY(!waitForImage(edited, 2).isNull());
        QCOMPARE(pass->sourceCopy().cacheKey(), keptKey);
        QCOMPARE(pass->framebuffer(), target);

        // A new picture of the same size goes through the unpack buffer.
        QImage second = first.mirrored(false, true);
        // Flipped top to bottom only: the red row moves to row 3 and the green pixel to (0, 0),
        // while size and format stay the same.
        sendImage(pass, second);
        out = waitForImage(edited, 3);
        QVERIFY(!out.isNull());
        QCOMPARE(out.pixel(3, 3), qRgb(255, 0, 0));
        QCOMPARE(out.pixel(3, 0), qRgb(0, 0, 255));
        QCOMPARE(out.pixel(0, 0), qRgb(0, 255, 0));
        QVERIFY(pass->sourceCopy().cacheKey() != keptKey);
        QCOMPARE(pass->framebuffer(), target);
        // A result already delivered is never written over by a later one.
        QCOMPARE(firstOut.pixel(3, 0), qRgb(255, 0, 0));
        QCOMPARE(firstOut.pixel(0, 3), qRgb(0, 255, 0));

        // An opaque 32-bit picture without alpha reads the same.
        sendImage(pass, first.convertToFormat(QImage::Format_RGB32));
        out = waitForImage(edited, 4);
        QVERIFY(!out.isNull());
        QCOMPARE(out.pixel(3, 0), qRgb(255, 0, 0));
        QCOMPARE(out.pixel(0, 3), qRgb(0, 255, 0));

        // Another size gets a framebuffer of its own size.
        sendImage(pass, first.scaled(3, 2));
        out = waitForImage(edited, 5);
        QCOMPARE(out.size(), QSize(3, 2));
        QCOMPARE(pass->framebuffer()->size(), QSize(3, 2));
    }

    // The texture keeps the picture it was last filled with, and an image sent
    // again is not uploaded again: every picture sent must still come out as
    // itself, whichever was in the texture before, and a picture whose rows
    // are longer than its width (made over someone else's memory) must come
    // out unskewed, both into a new texture and into one being refilled.
    void pictureInTextureFollowsEverySend()
    {
        // Rows of 9 pixels in memory for a picture 7 wide.
        std::vector<uchar> padded(size_t(9 * 4 * 5), 0);
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});

        const auto makePicture = [](QRgb background, QRgb corner) {
            QImage picture(7, 5, QImage::Format_ARGB32);
            picture.fill(background);
            picture.setPixel(0, 0, corner);
            picture.setPixel(6, 4, qRgb(250, 250, 0));
            return picture;
        };
        const QImage a = makePicture(qRgb(200, 0, 0), qRgb(0, 0, 210));
        const QImage b = makePicture(qRgb(0, 180, 0), qRgb(0, 220, 220));
        // Rows start every 9 pixels, so pixel (2, 1) sits at byte (9 + 2) * 4 = 44. The two spare
        // pixels of each row stay 0. Reading the rows as 7 wide would put that padding at the
        // start of row 1 and slant the white diagonal.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const QRgb c = x == y ? qRgb(255, 255, 255) : qRgb(0, 0, 160);
                std::memcpy(padded.data() + (y * 9 + x) * 4, &c, 4);
            }
        // This QImage does not copy the memory it is given, so the vector has to outlive every use
        // of the picture. It is declared ahead of the harness, so it is destroyed after it.
        const QImage stride(padded.data(), 7, 5, 9 * 4, QImage::Format_ARGB32);
        // With the project's defaults an opaque picture comes out as it went in.
        const auto sameAs = [](const QImage& out, const QImage& picture) {
            // The size is checked first because pixel() needs coordinates inside the image.
            if (out.size() != picture.size())
                return false;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    if (out.pixel(x, y) != picture.pixel(x, y))
                        return false;
            return true;
        };

        // Each step depends on what the one before left in the texture, so the order is part of
        // the test. The empty picture clears the pass, so that the padded one after it meets a new
        // texture.
        const std::vector<std::pair<const char*, QImage>> steps = {
            {"first picture into a new texture", a},
            {"the same picture again", a},
            {"another picture of the same size", b},
            {"the first picture once more", a},
            {"padded rows into a filled texture", stride},
            {"the first picture after the padded one", a},
            {"another size", a.scaled(3, 2)},
            {"back to the first size", b},
            {"the same picture after a size change", b},
            {"nothing", QImage()},
            {"padded rows into a new texture", stride},
            {"the same padded picture again", stride},
        };
        int count = 0;
        for (const auto& [what, picture] : steps) {
            sendImage(pass, picture);
            // An empty picture delivers no result, so the count must not go up or the next wait
            // would ask for one signal too many.
            if (picture.isNull())
                continue;
            const QImage out = waitForImage(edited, ++count);
            QVERIFY2(!out.isNull(), what);
            QVERIFY2(sameAs(out, picture), what);
        }
    }

    // The stored copy of a 32-bit picture is shared with the sender, never
    // written by it: a change the sender makes afterwards is not re-shown.
    void sendersLaterChangesStayOut_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("ARGB32") << int(QImage::Format_ARGB32);
        QTest::newRow("RGB32") << int(QImage::Format_RGB32);
    }

    // The picture is filled with another colour after it was sent, and then the pass is made to
    // draw its stored source again.
    void sendersLaterChangesStayOut()
    {
        QFETCH(int, format);
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});
        QImage picture(8, 4, QImage::Format(format));
        picture.fill(qRgb(255, 0, 0));
        sendImage(pass, picture);
        QCOMPARE(waitForImage(edited, 1).pixel(2, 1), qRgb(255, 0, 0));
        // The pass still shares the pixels, so fill gives this variable a copy of its own first
        // and the pass keeps the red ones.
        picture.fill(qRgb(0, 255, 0));
        // A new output size makes the pass draw its stored source again without a new picture
        // being sent.
        QMetaObject::invokeMethod(pass, [pass] { pass->OutputSizeUpdate(QSize(8, 4)); }, Qt::QueuedConnection);
        const QImage again = waitForImage(edited, 2);
        QVERIFY(!again.isNull());
        QCOMPARE(again.pixel(2, 1), qRgb(255, 0, 0));
        QCOMPARE(pass->sourceCopy().pixel(2, 1), qRgb(255, 0, 0));
    }

    // Compares a result after a resize with two references, one drawn from the SVG and one scaled
    // from pixels, to tell which way the pass went.
    void svgIsRerenderedThroughQueuedCall()
    {
        const QByteArray svg =
            "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='8' viewBox='0 0 16 8'>"
            "<rect width='16' height='8' fill='#ffffff'/>"
            "<circle cx='8' cy='4' r='3' fill='#000000'/></svg>";
        SVGImage picture(svg, QSize(16, 8));
        QVERIFY(picture.hasSVG());
        QCOMPARE(picture.size(), QSize(16, 8));

        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});
        pass->setFitToOutput(true);
        QMetaObject::invokeMethod(pass, [pass] { pass->OutputSizeUpdate(QSize(64, 64)); }, Qt::QueuedConnection);
        // The call by name chooses the slot by argument type at run time, so the picture arrives
        // as an SVGImage with its drawing and not only as pixels.
        QMetaObject::invokeMethod(pass, "ImageUpdated", Qt::QueuedConnection, Q_ARG(SVGImage, picture));
        // The output size only fits down: the picture's own 16 x 8 stays,
        // so widen it by a size change that re-shows the source.
        const QImage small = waitForImage(edited, 1);
        QVERIFY(!small.isNull());
        QCOMPARE(small.size(), QSize(16, 8));

        // Re-show a bigger raster of the same drawing: the SVG is drawn anew.
        SVGImage big = picture.scaledSVG(QSize(64, 99999), Qt::KeepAspectRatio);
        // The height of 99999 is no real limit, so the width decides and the 2:1 drawing becomes
        // 64 x 32.
        QVERIFY(big.hasSVG());
        QMetaObject::invokeMethod(pass, "ImageUpdated", Qt::QueuedConnection, Q_ARG(SVGImage, big));
        QImage out = waitForImage(edited, 2);
        QVERIFY(!out.isNull());
        QCOMPARE(out.size(), QSize(64, 32));
        QMetaObject::invokeMethod(pass, [pass] { pass->OutputSizeUpdate(QSize(40, 40)); }, Qt::QueuedConnection);
        out = waitForImage(edited, 3);
        QVERIFY(!out.isNull());
        // The 64 x 32 picture has to fit into 40 x 40, so the width limits it and the height
        // becomes 20.
        QCOMPARE(out.size(), QSize(40, 20));
        const QImage reference = picture.scaledSVG(QSize(40, 99999), Qt::KeepAspectRatio)
                                     .convertToFormat(QImage::Format_ARGB32);
        const QImage pixelScaled = big.convertToFormat(QImage::Format_ARGB32)
                                       .scaledToWidth(40, Qt::SmoothTransformation);
        // Sums the grey differences over the 800 pixels, once against the drawing made at 40 x 20
        // and once against the shrunken 64 x 32 raster.
        int fromSvg = 0, fromPixels = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) {
                fromSvg += std::abs(qGray(out.pixel(x, y)) - qGray(reference.pixel(x, y)));
                fromPixels += std::abs(qGray(out.pixel(x, y)) - qGray(pixelScaled.pixel(x, y)));
            }
        // Allows one grey level per pixel on average. The check after it also requires the result
        // to be closer to the fresh drawing than to the scaled pixels.
        QVERIFY2(fromSvg <= 40 * 20, qPrintable(QString::number(fromSvg)));
        QVERIFY2(fromSvg < fromPixels, qPrintable(QStringLiteral("%1 %2").arg(fromSvg).arg(fromPixels)));
    }

    // Empties a pass that already has a picture, checks that no lock is left behind, and then uses
    // it again.
    void nullImageEmptiesAndReleases()
    {
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});
        QImage input(8, 8, QImage::Format_RGB32);
        input.fill(Qt::red);
        sendImage(pass, input);
        QVERIFY(!waitForImage(edited, 1).isNull());

        // The expected warning must be announced before the call that causes it. Qt Test also
        // fails the test if the message never comes.
        QTest::ignoreMessage(QtWarningMsg, "Received Null Image");
        sendImage(pass, QImage());
        // The empty call works as a barrier: it runs on the renderer's thread after the picture
        // posted before it, so that picture has been dealt with when it returns.
        harness.onRendererThread([] {});
        QCOMPARE(workingSize(pass), QSize(0, 0));
        // The context and the object's mutex were released: both can be taken.
        QVERIFY(harness.renderer->acquireContext());
        // The context has to be given back here, or the draw for the next picture would wait for
        // it.
        harness.renderer->releaseContext();
        sendImage(pass, input);
        QVERIFY(!waitForImage(edited, 2).isNull());
    }

    void framebufferThatCannotBeMadeSkipsOnePicture()
    {
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});
        pass->setFitToOutput(true);
        // Such a large output size lifts the usual limit of 4096, so the strip below keeps its
        // full width of 60000 and the framebuffer for it cannot be made.
        QMetaObject::invokeMethod(pass, [pass] { pass->OutputSizeUpdate(QSize(100000, 100000)); },
                                  Qt::QueuedConnection);
        QImage strip(60000, 1, QImage::Format_ARGB32); // wider than any GL framebuffer here
        strip.fill(Qt::white);
        sendImage(pass, strip);
        harness.onRendererThread([] {});
        // A missing signal cannot be waited for, so the barrier comes first and the count is read
        // after it.
        QCOMPARE(edited.count(), 0);
        QVERIFY(!pass->framebuffer());

        QImage input(8, 8, QImage::Format_ARGB32);
        input.fill(qRgb(1, 2, 3));
        sendImage(pass, input);
        const QImage out = waitForImage(edited, 1);
        QVERIFY(!out.isNull());
        QCOMPARE(out.pixel(7, 7), qRgb(1, 2, 3));
    }

    // Tries both ways to a result while the pass is inactive, a direct delivery on the renderer's
    // thread and a picture sent as usual. Neither may raise the count.
    void inactiveObjectDeliversNothing()
    {
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});
        QImage input(8, 8, QImage::Format_RGB32);
        input.fill(Qt::red);
        sendImage(pass, input);
        QVERIFY(!waitForImage(edited, 1).isNull());
        pass->setActive(false);
        harness.onRendererThread([pass] { pass->deliverImage(QImage(4, 4, QImage::Format_ARGB32)); });
        sendImage(pass, input);
        harness.onRendererThread([] {});
        QCOMPARE(edited.count(), 1);
        pass->setActive(true);
        QCOMPARE(workingSize(pass), QSize(0, 0)); // empty until the next picture
        sendImage(pass, input);
        QVERIFY(!waitForImage(edited, 2).isNull());
    }

    // ---- programs fixed to one compensation index

    void fixedProgramDrawsAsTheGeneralOne_data()
    {
        QTest::addColumn<int>("comp");
        QTest::addColumn<int>("power");
        QTest::addColumn<bool>("altEdit");
        QTest::addColumn<int>("method");
        QTest::newRow("index 0") << 0 << 20 << true << 0;
        QTest::newRow("index 1") << 1 << 5 << false << 0;
        QTest::newRow("index 9 alt") << 9 << 20 << true << 0;
        QTest::newRow("index 9 channels") << 9 << 30 << false << 4;
        QTest::newRow("index 26 replace") << 26 << 40 << false << 0;
        QTest::newRow("index 26 replace alt") << 26 << 40 << true << 6;
        // This and the next two rows lie outside the table of 26, so both programs must draw them
        // as they draw index 0.
        QTest::newRow("unlisted 27") << 27 << 20 << false << 0;
        QTest::newRow("unlisted -3") << -3 << 20 << true << 0;
        QTest::newRow("unlisted 1000") << 1000 << 5 << false << 0;
    }

    // Draws one picture with two passes on one renderer, one with the index fixed in its program
    // and one with it left open. They share the project state, so any difference comes from the
    // programs.
    void fixedProgramDrawsAsTheGeneralOne()
    {
        QFETCH(int, comp);
        QFETCH(int, power);
        QFETCH(bool, altEdit);
        QFETCH(int, method);
        ProjectState state;
        state.StopRedrawTimer();
        applySettings(state, comp, power, 10, method, altEdit);
        // These two channel edits take effect only in the rows with method 4 or 6; the others must
        // ignore them.
        state.ignore_green = true;
        state.red_shift = 30;
        state.luminance_offset = 10;
        state.luminance_offset_max = 100;
        auto* fixed = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        auto* general = new GeneralEdit(QImage(), vertexPath, editPath, &state);
        QSignalSpy fixedSpy(fixed, &ImageEditRender::ImageEdited);
        QSignalSpy generalSpy(general, &ImageEditRender::ImageEdited);
        RendererHarness harness({fixed, general});
        QCOMPARE(harness.addedCount, 2);
        const QImage input = rampPicture();
        sendImage(fixed, input);
        sendImage(general, input);
        const QImage a = waitForImage(fixedSpy);
        const QImage b = waitForImage(generalSpy);
        QVERIFY(!a.isNull());
        QVERIFY(!b.isNull());
        QCOMPARE(a.size(), input.size());
        QCOMPARE(b.size(), input.size());
        // Folding the constant index may round a last bit differently.
        QVERIFY2(largestDifference(a, b) <= 1, qPrintable(QString::number(largestDifference(a, b))));
        // And both still draw what the curve table says.
        const ImageEditRender::Settings settings = ImageEditRender::settingsOf(state);
        // Row 3 holds the test picture's colours with their different alphas. A comparison of the
        // two passes alone would miss a mistake they share.
        for (int x = 0; x < 64; ++x) {
            bool ok = false;
            for (float nudge : {0.0f, -2e-4f, 2e-4f})
                ok = ok || matches(a.pixel(x, 3), editExpected(input.pixel(x, 3), settings, nudge), 2.5f);
            QVERIFY2(ok, qPrintable(QStringLiteral("column %1").arg(x)));
        }
    }

    // The program in use follows the index of each draw, there and back;
    // every index outside the table shares the program of index 0.
    void programFollowsTheIndexBackAndForth()
    {
        QTemporaryDir dir;
        const QString probe = dir.filePath(QStringLiteral("Probe.frag"));
        QVERIFY(writeProbeShader(probe, 0));
        ProjectState state;
        state.StopRedrawTimer();
        // The probe shows in red which index its program was built for, while the second pass
        // draws the real curves from the same state.
        auto* probePass = new ImageEditRender(QImage(), vertexPath, probe, &state);
        auto* edit = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy probeSpy(probePass, &ImageEditRender::ImageEdited);
        QSignalSpy editSpy(edit, &ImageEditRender::ImageEdited);
        RendererHarness harness({probePass, edit});
        QCOMPARE(harness.addedCount, 2);
        const QImage input = rampPicture();
        int count = 0;
        // The list returns to 9 and 1 after other indexes, so a program used before has to be
        // picked up again. 0, 44 and -1 must all show 0.
        for (const int comp : {9, 1, 9, 26, 1, 0, 44, -1, 9}) {
            // Both results of the previous round have arrived by now, so no draw is still reading
            // the state while it changes.
            applySettings(state, comp, 20, 10, 0, false);
            sendImage(probePass, input);
            sendImage(edit, input);
            ++count;
            const QImage shown = waitForImage(probeSpy, count);
            const QImage edited = waitForImage(editSpy, count);
            QVERIFY(!shown.isNull());
            QVERIFY(!edited.isNull());
            const int expected = comp >= 1 && comp <= 26 ? comp : 0;
            QCOMPARE(shown.pixel(5, 2), qRgb(expected, 0, 0));
            const ImageEditRender::Settings settings = ImageEditRender::settingsOf(state);
            for (int x = 0; x < 64; ++x) {
                bool ok = false;
                for (float nudge : {0.0f, -2e-4f, 2e-4f})
                    ok = ok || matches(edited.pixel(x, 0), editExpected(input.pixel(x, 0), settings, nudge), 2.5f);
                QVERIFY2(ok, qPrintable(QStringLiteral("index %1 column %2").arg(comp).arg(x)));
            }
        }
    }

    // Rebuilding the shaders drops the program of every index, so an edited
    // shader file shows in each, whichever way the rebuild comes.
    void rebuildDropsEveryFixedProgram()
    {
        QTemporaryDir dir;
        const QString probe = dir.filePath(QStringLiteral("Probe.frag"));
        QVERIFY(writeProbeShader(probe, 0));
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, probe, &state);
        QSignalSpy shown(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});
        const QImage input = rampPicture();
        int count = 0;
        // Each call expects exactly one more result. On a timeout it returns a colour whose alpha
        // is 0xde, which cannot equal an opaque expected colour.
        const auto showWith = [&](int comp) {
            state.luminance_factor = comp;
            sendImage(pass, input);
            const QImage out = waitForImage(shown, ++count);
            return out.isNull() ? QRgb(0xdeadbeef) : out.pixel(0, 0);
        };
        QCOMPARE(showWith(3), qRgb(3, 0, 0));
        QCOMPARE(showWith(5), qRgb(5, 0, 0));

        QVERIFY(writeProbeShader(probe, 1));
        // The rebuild is posted before the next picture to the same pass, so it is done by the
        // time that picture is drawn. Two indexes are checked afterwards because each has a
        // program of its own.
        QMetaObject::invokeMethod(pass, [pass] { pass->RebuildShaders(); }, Qt::QueuedConnection);
        QCOMPARE(showWith(3), qRgb(0, 3, 0));
        QCOMPARE(showWith(5), qRgb(0, 5, 0));

        QVERIFY(writeProbeShader(probe, 2));
        OffscreenRenderer* renderer = harness.renderer;
        QMetaObject::invokeMethod(renderer, [renderer, pass] { renderer->resetShaders(pass); },
                                  Qt::QueuedConnection);
        // resetShaders draws the stored picture again by itself, so it counts as one result
        // without a send. The index is still 5 from the last call, hence 5 in blue.
        const QImage reset = waitForImage(shown, ++count);
        QVERIFY(!reset.isNull());
        QCOMPARE(reset.pixel(0, 0), qRgb(0, 0, 5));
        QCOMPARE(showWith(3), qRgb(0, 0, 3));

        // A broken file: no program binds, so the pass is skipped, not drawn
        // with a program kept from before.
        {
            QFile file(probe);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("#version 330 core\nnot a shader\n");
        }
        QMetaObject::invokeMethod(pass, [pass] { pass->RebuildShaders(); }, Qt::QueuedConnection);
        // Index 5 had a working program before the file was broken, so a program left over would
        // show up here as an extra result.
        state.luminance_factor = 5;
        sendImage(pass, input);
        harness.onRendererThread([] {});
        QCOMPARE(shown.count(), count);
        QVERIFY(writeProbeShader(probe, 0));
        QMetaObject::invokeMethod(renderer, [renderer, pass] { renderer->resetShaders(pass); },
                                  Qt::QueuedConnection);
        const QImage mended = waitForImage(shown, ++count);
        QVERIFY(!mended.isNull());
        QCOMPARE(mended.pixel(0, 0), qRgb(5, 0, 0));
    }

    // A file that compiles only without the index fixed still draws, with
    // the general program; the pass set up with it works as before.
    void programThatCannotBeFixedDrawsWithTheGeneralOne()
    {
        QTemporaryDir dir;
        const QString probe = dir.filePath(QStringLiteral("Probe.frag"));
        // The added text is compiled only when COMP_METHOD is defined, so the build with a fixed
        // index fails and the general one succeeds. The general one writes 1.0, which reads as 255
        // in green.
        QVERIFY(writeProbeShader(probe, 1, "#ifdef COMP_METHOD\nnot glsl at all\n#endif\n"));
        ProjectState state;
        state.StopRedrawTimer();
        state.luminance_factor = 7;
        auto* pass = new ImageEditRender(QImage(), vertexPath, probe, &state);
        QSignalSpy shown(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});
        QCOMPARE(harness.addedCount, 1);
        QVERIFY(harness.renderer->hasProgram(pass));
        sendImage(pass, rampPicture());
        QImage out = waitForImage(shown, 1);
        QVERIFY(!out.isNull());
        QCOMPARE(out.pixel(3, 3), qRgb(0, 255, 0));
        // A failed build for one index must not stop the next one from falling back as well.
        state.luminance_factor = 8; // another index, another failed build
        sendImage(pass, rampPicture());
        out = waitForImage(shown, 2);
        QVERIFY(!out.isNull());
        QCOMPARE(out.pixel(3, 3), qRgb(0, 255, 0));
    }

    // ---- renderer protocol

    void failedShaderIsReportedAndRebuilt()
    {
        QTemporaryDir dir;
        const QString fragment = dir.filePath(QStringLiteral("Broken.frag"));
        {
            QFile file(fragment);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#version 330 core\nthis is not a shader\n");
        }
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, fragment, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});
        QCOMPARE(harness.addedCount, 1); // still reported
        QVERIFY(!harness.renderer->hasProgram(pass));

        QImage input(8, 8, QImage::Format_RGB32);
        input.fill(qRgb(10, 20, 30));
        sendImage(pass, input);
        // Waits until the picture has been handled, so that a count of 0 means it was skipped and
        // not merely late.
        harness.onRendererThread([] {});
        QCOMPARE(edited.count(), 0);

        {
            // Copies the real shader from the resources over the broken file. The block closes the
            // file, which writes out what is buffered, before the rebuild reads it.
            QFile good(editPath);
            QVERIFY(good.open(QIODevice::ReadOnly));
            QFile file(fragment);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(good.readAll());
        }
        OffscreenRenderer* renderer = harness.renderer;
        QMetaObject::invokeMethod(renderer, [renderer, pass] { renderer->resetShaders(pass); },
                                  Qt::QueuedConnection);
        // No picture is sent after the rebuild: the one skipped earlier was kept, and the reset
        // draws it.
        const QImage out = waitForImage(edited, 1);
        QVERIFY(!out.isNull());
        QCOMPARE(out.pixel(0, 0), qRgb(10, 20, 30));
        QVERIFY(renderer->hasProgram(pass));
    }

    void invalidSurfaceSkips()
    {
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});
        QImage input(8, 8, QImage::Format_RGB32);
        input.fill(Qt::green);
        // Calls the display filter directly, as if a screen had gone away, which marks the surface
        // invalid without any real display change.
        harness.renderer->displayFilter()->screenRemoved(nullptr);
        QVERIFY(harness.renderer->isSurfaceInvalid());
        sendImage(pass, input);
        harness.onRendererThread([] {});
        QCOMPARE(edited.count(), 0);
        harness.renderer->setSurfaceInvalid(false);
        OffscreenRenderer* renderer = harness.renderer;
        // Clearing the flag does not draw by itself here, so the picture skipped before is drawn
        // by asking for it.
        QMetaObject::invokeMethod(renderer, [renderer, pass] { renderer->renderObject(pass); },
                                  Qt::QueuedConnection);
        QVERIFY(!waitForImage(edited, 1).isNull());
    }

    void threadsTakeTheContextInTurn()
    {
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy edited(pass, &ImageEditRender::ImageEdited);
        RendererHarness harness({pass});
        QImage input(8, 8, QImage::Format_RGB32);
        input.fill(Qt::blue);
        sendImage(pass, input);
        QVERIFY(!waitForImage(edited, 1).isNull());

        // Held by this thread: the renderer's own render must wait for it.
        QVERIFY(harness.renderer->acquireContext());
        OffscreenRenderer* renderer = harness.renderer;
        // Taken before the render is posted, so that a wait counted later can only come after this
        // point.
        const int waitsBefore = renderer->contextWaits();
        // Shared with the queued lambda, because a failing check returns from this function while
        // the lambda may still have to run.
        const auto started = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(renderer, [renderer, pass, started] {
            *started = true;
            renderer->renderObject(pass);
        }, Qt::QueuedConnection);
        // The render has begun on its thread and stands waiting for the
        // context: nothing handed over while this thread holds it.
        QTRY_VERIFY_WITH_TIMEOUT(started->load(), 60000);
        // The second condition ends the wait if the render got through in spite of the held
        // context; the count check after it then fails at once instead of after a minute.
        QTRY_VERIFY_WITH_TIMEOUT(harness.renderer->contextWaits() > waitsBefore || edited.count() > 1, 60000);
        QCOMPARE(edited.count(), 1);
        harness.renderer->releaseContext();
        QVERIFY(!waitForImage(edited, 2).isNull());
    }

    // Counts the results of two passes to see which of them each render call reaches.
    void renderAllNeedsRenderSizeAndSkipsInactive()
    {
        ProjectState state;
        state.StopRedrawTimer();
        auto* first = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        auto* second = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        QSignalSpy firstSpy(first, &ImageEditRender::ImageEdited);
        QSignalSpy secondSpy(second, &ImageEditRender::ImageEdited);
        RendererHarness harness({first, second});
        QCOMPARE(harness.addedCount, 2);
        QImage input(8, 8, QImage::Format_RGB32);
        input.fill(qRgb(90, 90, 90));
        sendImage(first, input);
        sendImage(second, input);
        QVERIFY(!waitForImage(firstSpy, 1).isNull());
        QVERIFY(!waitForImage(secondSpy, 1).isNull());

        OffscreenRenderer* renderer = harness.renderer;
        harness.onRendererThread([renderer] { renderer->render(); });
        QCOMPARE(firstSpy.count(), 1); // no framebuffer of its own yet
        QCOMPARE(secondSpy.count(), 1);

        harness.onRendererThread([renderer] { renderer->setRenderSize(QSize(16, 16)); });
        // With a render size set, one call to render draws both passes, so each count rises by
        // exactly one.
        harness.onRendererThread([renderer] { renderer->render(); });
        QCOMPARE(firstSpy.count(), 2);
        QCOMPARE(secondSpy.count(), 2);

        second->setActive(false);
        harness.onRendererThread([renderer] { renderer->render(); });
        QCOMPARE(firstSpy.count(), 3);
        QCOMPARE(secondSpy.count(), 2);
        // Asking for an inactive pass by name must not draw it either.
        harness.onRendererThread([renderer, second] { renderer->renderObject(second); });
        QCOMPARE(secondSpy.count(), 2);
    }

    // Sends four display changes about 100 ms apart and expects a single invalidation, counted
    // from the last change.
    void displayChangesAreDebounced()
    {
        ProjectState state;
        state.StopRedrawTimer();
        auto* pass = new ImageEditRender(QImage(), vertexPath, editPath, &state);
        RendererHarness harness({pass});
        DisplayEventFilter* filter = harness.renderer->displayFilter();
        QSignalSpy invalidated(filter, &DisplayEventFilter::SurfaceInvalidated);
        QElapsedTimer clock;
        qint64 longestPause = 0;
        for (int i = 0; i < 4; ++i) {
            // The first round has no earlier change to measure from. Later rounds record the
            // longest real gap, since a wait of 100 ms can take longer.
            if (i > 0)
                longestPause = std::max(longestPause, clock.elapsed());
            filter->displayChanged();
            // Restarted after each change, so from the end of the loop the clock shows the time
            // since the last one.
            clock.start();
            QTest::qWait(100);
        }
        // Changes closer together than the debounce invalidate nothing yet
        // (a loaded machine may have spaced them wider).
        if (std::max(longestPause, clock.elapsed()) < DisplayEventFilter::DebounceMs - 20)
            QCOMPARE(invalidated.count(), 0);
        QVERIFY(invalidated.wait(2000));
        // The signal must not come before the delay counted from the last change has passed; 5 ms
        // are allowed for timer and clock not agreeing exactly.
        QVERIFY2(clock.elapsed() >= DisplayEventFilter::DebounceMs - 5, qPrintable(QString::number(clock.elapsed())));
        // Long enough for a timer that repeats to be due again, and one turn
        // of the loop after it, however late a loaded machine wakes.
        QVERIFY(QTest::qWaitFor([&clock] { return clock.elapsed() >= 2 * DisplayEventFilter::DebounceMs + 200; }, 60000));
        QCoreApplication::processEvents();
        QCOMPARE(invalidated.count(), 1);
        // The signal carries the surface concerned, which must be the one this renderer draws on.
        QCOMPARE(invalidated.at(0).at(0).value<QOffscreenSurface*>(), harness.renderer->surface());
    }
};

QTEST_MAIN(TestImagePasses)
#include "tst_imagepasses.moc"
