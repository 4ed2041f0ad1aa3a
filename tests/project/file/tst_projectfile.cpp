// The ".tnt" project file: image section, writing, reading older files, the
// PNG encoder behind embedded images, the saved-state test and the value
// types resource.

#include "image/PictureId.h"
#include "image/AdjustmentMgr.h"
#include "image/ImageReadLimit.h"
#include "image/BrightnessCurves.h"
#include "image/Luminance.h"
#include "project/PngEncoder.h"
#include "project/ProjectFile.h"
#include "project/ProjectState.h"
#include "startup/AppResources.h"
#include "startup/UserSettings.h"

#include <addin_base/JsonStateSerializable.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <set>
#include <sys/resource.h>

namespace {

// A plugin's settings block cut down to one number. The project state sees it only through the
// JSON interface, so a value that survives saving and loading must have gone through toJson() and
// fromJson().
class FakePluginState : public QObject, public JsonStateSerializable
{
public:
    explicit FakePluginState(QString block = QStringLiteral("fake_plugin")) : block(std::move(block)) {}

    QString jsonBlockName() const override { return block; }
    void restoreDefaults() override { value = 0; }
    int jsonVersion() const override { return 1; }
    QJsonObject toJson() const override { return {{"version", 1}, {"data", QJsonObject{{"value", value}}}}; }
    // A block without "data" or "value" reads as 0 and still succeeds, because the JSON getters
    // fall back to empty values. The error text is left untouched.
    bool fromJson(const QJsonObject& json, QString*) override
    {
        value = json.value("data").toObject().value("value").toInt();
        return true;
    }

    QString block;
    int value = 0;
};

using StateEdit = std::function<void(ProjectState&, FakePluginState&)>;

// Twice as wide as high, so a rendering of 400 x 200 keeps its proportions. Tests compare these
// bytes exactly with what the project file holds.
const QByteArray svgDrawing =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\" viewBox=\"0 0 200 100\">"
    "<rect width=\"200\" height=\"100\" fill=\"#336699\"/><circle cx=\"50\" cy=\"50\" r=\"40\" fill=\"#ffcc00\"/></svg>";

// The picture is drawn with 16 bits a channel and converted last, so one seed gives the same
// content in each format, up to that format's precision. The generator is seeded by the caller,
// which makes a failing row repeatable.
QImage noiseImage(int width, int height, QImage::Format format, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGBA64);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Smooth ramps with noise, so that every filter path sees both.
            const quint16 noise = quint16(random.bounded(2048));
            // The casts let the ramps wrap at 16 bits. Alpha stays in the upper half: the
            // remainder is at most 32767, so it runs from 65535 down to 32768; at x = 10, y = 10
            // it is 65535 - 9700 = 55835. No pixel becomes fully transparent and loses its colour
            // when premultiplied.
            line[x] = QRgba64::fromRgba64(quint16(x * 6151 + noise), quint16(y * 3079 + noise),
                                          quint16((x + y) * 1021), quint16(0xffff - (x * y * 97) % 0x8000));
        }
    }
    return image.convertToFormat(format);
}

// Decodes with Qt's own reader, which makes it an independent check on the encoder. A failure
// comes back as a null image, and the reader's allocation limit in force at that moment applies.
QImage readPng(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

// A file that cannot be opened looks the same as an empty one, so a test comparing old and new
// content needs to know that the old content was not empty.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The image size limit as the program installs it: read from the user's
// settings file, then applied.
void installImageLimit(const QString& configDir, int megabytes)
{
    QDir().mkpath(configDir);
    QFile file(QDir(configDir).filePath(UserSettings::FileName));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QString("[Geometry]\nMaxImageSizeMB=%1\n").arg(megabytes).toLatin1());
    // Closed before the settings are loaded, so that the buffered line has reached the file by
    // then.
    file.close();
    UserSettings settings(configDir);
    QVERIFY(settings.load());
    QCOMPARE(settings.maxImageSizeMB, megabytes);
    settings.applyImageSizeLimit();
    // Qt keeps this limit for the whole process, so it goes on after the calling test has
    // returned.
    QCOMPARE(QImageReader::allocationLimit(), megabytes);
}

// A 6000-wide picture must come back pixel for pixel: ramps with a little
// noise, which keeps the file at a reasonable size.
QImage largePicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(99);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(4));
            // Red and green rise by one every 24 pixels, blue every 48 along the diagonal. At 6000
            // pixels the highest red is 5999 / 24 + 3 = 252, so no ramp wraps within the picture.
            line[x] = qRgb((x / 24 + noise) & 0xff, (y / 24 + noise) & 0xff, ((x + y) / 48) & 0xff);
        }
    }
    return image;
}

// Makes a new definition at each call, with only brand, name and colour set; the other fields keep
// the defaults of FilamentDef.
FilamentDefPtr filament(const QString& brand, const QString& name, const QColor& color)
{
    auto def = std::make_shared<FilamentDef>();
    def->brand = brand;
    def->name = name;
    def->color = color;
    return def;
}

// A project with something in every part of the body.
void fillState(ProjectState& state, FakePluginState& plugin)
{
    // The state is handed the plugin's address. Callers declare the plugin before the state, so it
    // is destroyed after it.
    state.registerJsonState(&plugin);
    plugin.value = 42;
    state.layer_height = 0.08f;
    state.SetNegative(true);
    state.SetSmoothingLevel(6);
    state.SetLuminanceFactor(3);
    state.colorSliderValues = {4, 9, 15};
    state.colorFilamentSet = {filament("Acme", "Red", QColor("#cc2222")), filament("Acme", "Blue", QColor("#2233cc"))};
    state.transparent_mask_layers = {{3, true}, {5, true}};
    state.baseThickness_mask_layers = {{2, true}};
    SpotFix fix;
    fix.regions.push_back({0.25, 0.5, 1, 2, true});
    fix.delta = 2;
    fix.flattenMode = SpotFix::FlattenHighest;
    state.addSpotFix(fix);
    state.rebuildHeightTables();
    // The size is set before the points are applied; both points, (1, 1) and (2, 3), lie inside 8
    // x 6.
    state.adjustments->resize(QSize(8, 6));
    state.adjustments->applyPoints({{1, 1}, {2, 3}}, 2);
    state.setFlattenLighting(true);
    state.StopRedrawTimer();
}

} // namespace

// Makes the function type known to Qt's metatype system, so that modified_data() can use it as a
// column and modified() can fetch it.
Q_DECLARE_METATYPE(StateEdit)

class TestProjectFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void pngEncoder_data();
    void pngEncoder();
    void pngEncoderWithFewerLanesWritesTheSameBytes();
    void documentTextIsQtsIndentedForm();
    void imageSection_data();
    void imageSection();
    void roundTrip_data();
    void roundTrip();
    void interruptedSaveKeepsOldFile();
    void failedSaveReport();
    void writeFailureReasons_data();
    void writeFailureReasons();
    void largeImageRoundTrip();
    void imageSizeLimit_data();
    void imageSizeLimit();
    void limitLoweredAfterOpening();
    void embeddedImageComparedByIdentity();
    void savedImageIsReused();
    void modified_data();
    void modified();
    void editsDuringSaveStayModified();
    void valueTypesResource();

private:
    // Shared by all tests and removed with the test object. Each test therefore writes under names
    // of its own, and checks for leftovers search by those names.
    QTemporaryDir m_dir;
};

// Runs once before the first test. The temporary folder is checked here because nearly every later
// test writes into it.
void TestProjectFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    tintaraInitResources();
    fillBrightnessCurveTable();
}

// QtTest calls this before each data row as well as each plain test, so the luminance settings and
// the read limit start from their defaults even after a row that changed them. imageSizeLimit()
// counts on it: its first saves need the default limit.
void TestProjectFile::init()
{
    setLuminanceSettings(LuminanceSettings{});
    ImageReadLimit::setMegabytes(ImageReadLimit::DefaultMegabytes);
}

void TestProjectFile::pngEncoder_data()
{
    QTest::addColumn<QImage>("image");
    // The depth expected in the decoded file, which is not always that of the source: PNG has 8 or
    // 16 bits a channel for colour, so formats in between have to go up.
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<bool>("alpha");

    QTest::newRow("RGB32") << noiseImage(37, 23, QImage::Format_RGB32, 1) << 8 << false;
    QTest::newRow("ARGB32 with alpha") << noiseImage(37, 23, QImage::Format_ARGB32, 2) << 8 << true;
    // PNG stores colour that is not multiplied by alpha. The encoder's division has to agree with
    // Qt's conversion to ARGB32, since the test compares exactly.
    QTest::newRow("premultiplied") << noiseImage(19, 11, QImage::Format_ARGB32_Premultiplied, 3) << 8 << true;
    QTest::newRow("RGB888") << noiseImage(5, 7, QImage::Format_RGB888, 4) << 8 << false;
    QTest::newRow("grey 8") << noiseImage(33, 9, QImage::Format_Grayscale8, 5) << 8 << false;
    QTest::newRow("grey 16") << noiseImage(33, 9, QImage::Format_Grayscale16, 6) << 16 << false;
    QTest::newRow("RGBX64") << noiseImage(21, 13, QImage::Format_RGBX64, 7) << 16 << false;
    QTest::newRow("RGBA64") << noiseImage(21, 13, QImage::Format_RGBA64, 8) << 16 << true;
    // Ten bits a channel do not fit in eight, so 16 are expected. Written with eight, the picture
    // would lose its two lowest bits.
    QTest::newRow("RGB30") << noiseImage(21, 13, QImage::Format_RGB30, 9) << 16 << false;
    QTest::newRow("float RGBA") << noiseImage(9, 4, QImage::Format_RGBA32FPx4, 10) << 16 << true;
    QTest::newRow("1x1") << noiseImage(1, 1, QImage::Format_RGB32, 11) << 8 << false;
    // Converted beforehand, so the comparison is with the colours left in the palette and not with
    // the noise they were reduced from.
    QImage indexed = noiseImage(16, 16, QImage::Format_RGB32, 12).convertToFormat(QImage::Format_Indexed8);
    QTest::newRow("indexed") << indexed << 8 << false;
    // At one bit a pixel, 17 pixels fill two bytes and one bit of a third, so a row does not end
    // on a byte border.
    QTest::newRow("mono") << noiseImage(17, 5, QImage::Format_RGB32, 13).convertToFormat(QImage::Format_Mono) << 8
                          << false;
    // Several strips each, so the joined stream and the filter across strip
    // borders are exercised.
    QTest::newRow("tall RGB, 3 strips") << noiseImage(300, 2500, QImage::Format_RGB32, 14) << 8 << false;
    // With strips of about a megabyte, the RGB row above has 300 x 2500 x 3 = 2.25 million bytes,
    // hence three strips; this one has 200 x 1000 x 8 = 1.6 million, hence two.
    QTest::newRow("tall RGBA64, 2 strips") << noiseImage(200, 1000, QImage::Format_RGBA64, 15) << 16 << true;
}

// Encodes a picture, reads it back with Qt and compares from the outside in: size, alpha channel,
// bit depth, then the pixels. The early checks give a clearer failure than a pixel mismatch would.
void TestProjectFile::pngEncoder()
{
    QFETCH(QImage, image);
    QFETCH(int, bitDepth);
    QFETCH(bool, alpha);

    const QByteArray png = encodePngFast(image);
    QVERIFY(!png.isEmpty());
    const QImage decoded = readPng(png);
    QVERIFY(!decoded.isNull());
    QCOMPARE(decoded.size(), image.size());
    QCOMPARE(decoded.hasAlphaChannel(), alpha);
    // A 16-bit grey picture is recognised by its format, the 16-bit colour formats by the width of
    // their red channel.
    QCOMPARE(decoded.pixelFormat().redSize() > 8 || decoded.format() == QImage::Format_Grayscale16, bitDepth == 16);

    // QImage's comparison also looks at the format, and the reader chooses its own, so both sides
    // are converted first. 16-bit pictures are compared with 16 bits: converted to ARGB32, an
    // encoder that dropped the low byte would pass.
    const QImage::Format common =
        bitDepth == 16 ? (alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64) : QImage::Format_ARGB32;
    QCOMPARE(decoded.convertToFormat(common), image.convertToFormat(common));

    // Different levels give valid files of the same pixels.
    QCOMPARE(readPng(encodePngFast(image, 9)).convertToFormat(common), image.convertToFormat(common));
    // An empty array is the encoder's answer to a null picture, which is why a filled one is
    // required above before decoding.
    QVERIFY(encodePngFast(QImage()).isEmpty());
}

// Background encodings take only some of the pool: every strip is still
// written once, in order, whatever the number of lanes.
void TestProjectFile::pngEncoderWithFewerLanesWritesTheSameBytes()
{
    // 11 strips of about a megabyte each.
    const QImage image = noiseImage(700, 4000, QImage::Format_ARGB32, 16);
    const QByteArray all = encodePngFast(image);
    QVERIFY(!all.isEmpty());
    // The reference is checked against the picture first; equal bytes alone would only show that
    // all lane counts make the same file, right or not.
    QCOMPARE(readPng(all).convertToFormat(QImage::Format_ARGB32), image);
    // The counts go around the eleven strips: one lane does all the work, ten leave one strip
    // over, eleven give one each and 64 are more than there are strips.
    for (int lanes : {1, 2, 3, 4, 10, 11, 64}) {
        const QByteArray capped = encodePngFast(image, 1, lanes);
        // Compared as a plain condition, so that the failure message can name the number of lanes.
        QVERIFY2(capped == all, qPrintable(QStringLiteral("%1 lanes").arg(lanes)));
    }
}

// Compares the project's own JSON writer with Qt's, byte for byte. The document mixes long base64
// texts, which need no escaping, with values that must not be treated like them.
void TestProjectFile::documentTextIsQtsIndentedForm()
{
    QByteArray bytes(20000, '\0');
    QRandomGenerator random(7);
    // Random bytes from a fixed seed, so the base64 text draws on its whole alphabet and is the
    // same in each run.
    for (char& c : bytes)
        c = char(random.bounded(256));
    // The lengths differ on purpose of the check: 20000 bytes give 26668 base64 characters, 9000
    // give 12000 and 30 give just 40. "image_binary" also occurs one level down, where the
    // indentation is deeper.
    QJsonObject document{
        {"image_binary", QString::fromLatin1(bytes.toBase64())},
        {"svg_binary", QString::fromLatin1(bytes.left(9000).toBase64())},
        {"thumbnail", QString::fromLatin1(bytes.left(30).toBase64())},
        {"notes", QString(5000, QChar(u'\u00e9')) + "\"quoted\"\n\t\\"}, // long but needs escapes
        {"nested", QJsonObject{{"image_binary", QString::fromLatin1(bytes.toBase64())}}},
        {"layer_height", double(0.08f)},
        {"slider_values", QJsonArray{1, 2, 3}},
        {"is_svg", true},
    };
    const QByteArray text = ProjectFile::documentText(document);
    QCOMPARE(text, QJsonDocument(document).toJson(QJsonDocument::Indented));
    // The height is a float widened to double, so the file shows the digits of the nearest float
    // to 0.08 and not "0.08" itself.
    QVERIFY(text.contains("\n    \"layer_height\": 0.07999999821186066,\n"));
    QCOMPARE(ProjectFile::documentText(QJsonObject{{"a", 1}}), QJsonDocument(QJsonObject{{"a", 1}}).toJson());
}

// Each row chooses what is saved and lists keys that must be in the document and keys that must
// not. A key in neither list is not checked for presence.
void TestProjectFile::imageSection_data()
{
    QTest::addColumn<bool>("embed");
    QTest::addColumn<bool>("svg");
    QTest::addColumn<bool>("stl");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Keys that the test body already holds. They stay for a picture, as the first row checks for
    // one of them, but must go when the source is a model.
    const QStringList matchKeys{"match_slider_values", "match_filament_set", "disabled_match_layers"};
    QTest::newRow("raster, embedded") << true << false << false
                                      << QStringList{"image", "stl", "image_binary", "image_id", "thumbnail",
                                                     "thumbnail_key", "match_slider_values"}
                                      << QStringList{"svg_binary", "is_svg"};
    QTest::newRow("svg, embedded") << true << true << false
                                   << QStringList{"image", "image_binary", "svg_binary", "is_svg", "thumbnail"}
                                   << QStringList{};
    // Without embedding, the thumbnail goes as well as the picture; only the picture's file name
    // remains to find it by.
    QTest::newRow("raster, not embedded") << false << false << false << QStringList{"image", "stl"}
                                          << QStringList{"image_binary", "image_id", "thumbnail", "thumbnail_key"};
    QTest::newRow("svg, not embedded") << false << true << false << QStringList{"image"}
                                       << QStringList{"image_binary", "svg_binary", "is_svg", "thumbnail"};
    // Embedding is switched on here, yet no picture data may appear, because a model has none to
    // embed.
    QTest::newRow("stl model") << true << false << true << QStringList{"stl"}
                               << (QStringList{"image", "image_binary", "thumbnail"} + matchKeys);
}

// Runs composeDocument() without writing a file. The request starts from a body holding picture
// data from an earlier save, so the test shows both what is added and what is taken out or
// replaced.
void TestProjectFile::imageSection()
{
    QFETCH(bool, embed);
    QFETCH(bool, svg);
    QFETCH(bool, stl);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    // A body that already holds an embedded image, as after opening a project.
    QJsonObject body{{"version", "0.9.0"},       {"image_binary", "aGVsbG8="},
                     {"image_id", "77"},         {"match_slider_values", QJsonArray{2}},
                     {"match_filament_set", QJsonArray{}}, {"disabled_match_layers", QJsonArray{4}}};
    ProjectFile::SaveRequest request;
    request.body = body;
    request.embedImage = embed;
    if (stl) {
        request.source.stlPath = "/models/part.stl";
        // The model case starts without picture data in the body, but the three match keys stay
        // in, so their absence from the result is the work of composeDocument().
        request.body.remove("image_binary");
        request.body.remove("image_id");
    } else {
        request.source.imagePath = svg ? "/art/drawings/logo.svg" : "/art/photos/cat.png";
        request.source.image = noiseImage(40, 30, QImage::Format_RGB32, 3);
        if (svg)
            request.source.svg = svgDrawing;
    }
    // Given in all rows, also where no thumbnail may be written, so its absence follows from the
    // kind of save and not from a lack of input.
    request.thumbnail = noiseImage(512, 512, QImage::Format_RGB32, 4);

    QString error;
    const QJsonObject document = ProjectFile::composeDocument(request, &error);
    // An empty document is how composeDocument() reports failure, with the reason in the error
    // text.
    QVERIFY2(!document.isEmpty(), qPrintable(error));
    for (const QString& key : present)
        QVERIFY2(document.contains(key), qPrintable(key));
    for (const QString& key : absent)
        QVERIFY2(!document.contains(key), qPrintable(key));

    // A model keeps its full path, while a picture is recorded by file name alone. For pictures
    // the path is empty, and a key that is not there would read as empty too; the rows that need
    // the key list it under "present".
    QCOMPARE(document.value("stl").toString(), request.source.stlPath);
    if (!stl)
        QCOMPARE(document.value("image").toString(), svg ? QString("logo.svg") : QString("cat.png"));
    if (embed && !stl) {
        // The current image replaces the one the body held.
        QCOMPARE(document.value("image_id").toString(), QString::number(PictureId::of(request.source.image)));
        // The text put into the body beforehand is not a PNG, so a picture that decodes and
        // matches can only be the new one.
        const QImage image = readPng(QByteArray::fromBase64(document.value("image_binary").toString().toLatin1()));
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32), request.source.image);
        const QImage thumbnail = readPng(QByteArray::fromBase64(document.value("thumbnail").toString().toLatin1()));
        QCOMPARE(thumbnail.size(), QSize(144, 144)); // a square grab fits 256x144 by its height
    }
    if (svg && embed) {
        // The drawing is kept byte for byte next to its rendering, so nothing is lost by the
        // rendering's fixed size.
        QCOMPARE(QByteArray::fromBase64(document.value("svg_binary").toString().toLatin1()), svgDrawing);
        QCOMPARE(document.value("is_svg").toBool(), true);
    }
}

void TestProjectFile::roundTrip_data()
{
    QTest::addColumn<bool>("svg");
    QTest::newRow("raster image") << false;
    QTest::newRow("svg image") << true;
}

// Takes a filled state through the whole path: toJson(), the background save, markWritten(), then
// the file's text, and from there into a second state. The checks follow the same order, so the
// first failure shows which stage went wrong.
void TestProjectFile::roundTrip()
{
    QFETCH(bool, svg);

    FakePluginState plugin;
    ProjectState state;
    fillState(state, plugin);

    ProjectFile::ImageSource source;
    if (svg) {
        source.svg = svgDrawing;
        // Rendered at twice the drawing's own 200 x 100. The embedded picture must have this size,
        // which shows that the rendering is what was embedded.
        source.image = SVGImage(svgDrawing, QSize(400, 200));
        source.imagePath = "/art/drawing.svg";
    } else {
        // This format has an alpha channel and the noise uses it, so transparency has to survive
        // the trip as well.
        source.image = noiseImage(64, 48, QImage::Format_ARGB32, 21);
        source.imagePath = "/art/pictures/photo.png";
    }
    const QString path = m_dir.filePath(svg ? "svg.tnt" : "raster.tnt");
    // The braces fill the members of SaveRequest in their order of declaration; a member added in
    // the middle would shift the values after it.
    ProjectFile::SaveRequest request{path, state.toJson(), source, true, noiseImage(320, 200, QImage::Format_RGB32, 5), {}};
    // result() waits for the background save, so the file is complete before it is read below.
    const ProjectFile::SaveResult saved = ProjectFile::saveAsync(request).result();
    QVERIFY2(saved.ok, qPrintable(saved.error));
    // Passes the outcome back to the state, which takes over the picture's file name and then
    // counts as saved.
    ProjectFile::markWritten(state, saved);
    QCOMPARE(state.imageName, svg ? QString("drawing.svg") : QString("photo.png"));
    QVERIFY(!state.isModified());

    // The file: one indented JSON object with the image section.
    const QByteArray text = readBytes(path);
    const QJsonObject raw = QJsonDocument::fromJson(text).object();
    // Parsing the text and writing it again with Qt must give the same bytes, so the file has Qt's
    // layout and nothing beside the one object.
    QCOMPARE(text, QJsonDocument(raw).toJson(QJsonDocument::Indented));
    QCOMPARE(raw.value("stl").toString(), QString());
    QCOMPARE(raw.value("is_svg").toBool(), svg);
    const QImage thumbnail = readPng(QByteArray::fromBase64(raw.value("thumbnail").toString().toLatin1()));
    // Fitted into 256 x 144: the height allows a factor of 0.72, the width 0.8. The smaller one
    // wins, and 320 x 0.72 = 230.4 becomes 230.
    QCOMPARE(thumbnail.size(), QSize(230, 144));

    // The body reads back into a project model as written.
    FakePluginState loadedPlugin;
    ProjectState loaded;
    loaded.registerJsonState(&loadedPlugin);
    loaded.fromJson(raw);
    // The second plugin starts at 0, so 42 can only have come out of the file.
    QCOMPARE(loadedPlugin.value, 42);
    QCOMPARE(loaded.spotFixes.size(), size_t(1));
    QCOMPARE(loaded.spotFixes[0].regions, state.spotFixes[0].regions);
    QCOMPARE(loaded.transparent_mask_layers, state.transparent_mask_layers);
    QCOMPARE(loaded.colorFilamentSet.size(), size_t(2));
    QCOMPARE(loaded.colorFilamentSet[1]->name, QString("Blue"));
    QCOMPARE(raw.value("flatten").toBool(), true);
    QVERIFY(raw.contains("adjustments"));

    // The picture inside is the source, pixel for pixel; a drawing is there as itself.
    const QImage embedded = readPng(QByteArray::fromBase64(raw.value("image_binary").toString().toLatin1()));
    // For a drawing, the SVG text is compared exactly and its rendering by size only; a raster
    // picture is compared pixel for pixel.
    if (svg) {
        QCOMPARE(QByteArray::fromBase64(raw.value("svg_binary").toString().toLatin1()), svgDrawing);
        QCOMPARE(embedded.size(), QSize(400, 200));
    } else {
        QCOMPARE(embedded.convertToFormat(QImage::Format_ARGB32), source.image);
    }
}

// A save that breaks off must leave the earlier project as it was. The test makes one good save,
// lets a larger one over the same path run into a file size limit, and then looks at the file, the
// folder and the state.
void TestProjectFile::interruptedSaveKeepsOldFile()
{
    const QString path = m_dir.filePath("interrupted.tnt");
    ProjectState state;
    ProjectFile::SaveRequest request{path, state.toJson(), {}, true, {}, {}};
    QVERIFY(ProjectFile::save(request).ok);
    const QByteArray before = readBytes(path);
    // Guards the comparison further down: readBytes() gives an empty array on failure, and two
    // empty arrays would be equal.
    QVERIFY(before.size() > 1000);

    // The file system refuses to grow any file past 16 KiB, so the new file
    // (with a noisy image of several hundred KiB) breaks off half-way.
    request.source.image = noiseImage(300, 300, QImage::Format_RGB32, 31);
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. Ignored, the
    // signal leaves the write to fail with an error that the save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limited.rlim_cur = 16 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const ProjectFile::SaveResult result = ProjectFile::save(request);
    // Restored before the checks, because a failing check returns at once and would leave later
    // tests with the small limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!result.ok);
    QVERIFY(!result.error.isEmpty());
    QCOMPARE(readBytes(path), before);
    // No half-written temporary file is left beside it.
    QCOMPARE(QDir(m_dir.path()).entryList({"interrupted*"}, QDir::Files), QStringList{"interrupted.tnt"});
    // ... and the state still counts as unsaved.
    state.SetNegative(true);
    // markWritten() is given the failed result too. It must not take the edit above as saved.
    ProjectFile::markWritten(state, result);
    QVERIFY(state.isModified());
}

// Checks the wording for two kinds of failure. The first comes from a real save into a folder that
// does not exist; the second result is filled in by hand, since the text needs only the path, the
// stage and the reason.
void TestProjectFile::failedSaveReport()
{
    ProjectFile::SaveRequest request;
    request.path = m_dir.filePath("no-such-folder/project.tnt");
    const ProjectFile::SaveResult result = ProjectFile::save(request);
    QVERIFY(!result.ok);
    QVERIFY(!QFile::exists(request.path));
    QCOMPARE(result.failure, ProjectFile::SaveFailure::Open);
    QCOMPARE(ProjectFile::saveFailureTitle(), QString("Project Save Failed"));
    // When the file could not be opened, the text ends with the system's reason; the advice about
    // permissions belongs to failures while writing.
    QCOMPARE(ProjectFile::saveFailureText(result),
             QString("Unable to write project file:\n%1\n\nNo such file or directory").arg(request.path));

    // A file that breaks off while written gets the longer text.
    ProjectFile::SaveResult broken;
    broken.path = request.path;
    broken.failure = ProjectFile::SaveFailure::Write;
    broken.error = "No space left on device";
    QCOMPARE(ProjectFile::saveFailureText(broken),
             QString("Unable to write project file:\n%1\n\nNo space left on device\n\n"
                     "Please verify folder permissions and try again.")
                 .arg(request.path));
}

void TestProjectFile::writeFailureReasons_data()
{
    QTest::addColumn<QString>("name");     // the file written, inside the test folder
    QTest::addColumn<int>("size");         // bytes of the new text
    QTest::addColumn<int>("sizeLimit");    // the process's file size limit; 0: none
    QTest::addColumn<int>("failure");      // ProjectFile::SaveFailure
    QTest::addColumn<QString>("reason");

    // Stored as int, so that the column needs no metatype for the enum and a mismatch is printed
    // as a number.
    const int open = int(ProjectFile::SaveFailure::Open);
    const int write = int(ProjectFile::SaveFailure::Write);
    QTest::newRow("missing folder") << "missing/p.tnt" << 100 << 0 << open << "No such file or directory";
    // Only a part of the message is given, as the test looks for the reason inside the error text
    // without regard to case.
    QTest::newRow("a folder in the way") << "folder.tnt" << 100 << 0 << open << "directory";
    // Longer than the limit: the write itself fails.
    QTest::newRow("disk full while writing") << "long.tnt" << 200000 << 4096 << write << "File too large";
    // Shorter than Qt's write buffer: buffered, this failed only in the flush
    // inside commit, which reported success over a cut-off file.
    QTest::newRow("disk full at commit") << "short.tnt" << 12000 << 4096 << write << "File too large";
}

// Calls writeFile() directly and checks how it fails: the stage, the reason, the old content and
// the folder. Where the target can be written at all, an older file is put there first, without
// any limit, to see that it survives.
void TestProjectFile::writeFailureReasons()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(int, sizeLimit);
    QFETCH(int, failure);
    QFETCH(QString, reason);

    const QString path = m_dir.filePath(name);
    // A folder with the name of a project file, so that the target exists but cannot be opened as
    // a file. It is made for each row, though only one writes to that path.
    QDir().mkpath(m_dir.filePath("folder.tnt"));
    const QByteArray before("{\n    \"version\": \"0.8.0\"\n}\n");
    if (!name.contains('/') && !name.startsWith("folder"))
        QVERIFY(ProjectFile::writeFile(path, before, nullptr));

    QByteArray text(size, 'x');
    QString error;
    // Starts as None, so the stage compared below must have been set by writeFile().
    ProjectFile::SaveFailure stage = ProjectFile::SaveFailure::None;
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // As in interruptedSaveKeepsOldFile(), the signal would otherwise end the test program at the
    // first write past the limit.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (sizeLimit > 0) {
        rlimit limited = old;
        limited.rlim_cur = rlim_t(sizeLimit);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    const bool written = ProjectFile::writeFile(path, text, &error, &stage);
    // Put back even when no limit was set, which then changes nothing. It comes before the checks,
    // since a failing one leaves the function.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!written);
    QCOMPARE(int(stage), failure);
    QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
    // "Unknown error" is what Qt says when no reason was recorded; reaching the user with it would
    // mean that the system's reason was lost on the way.
    QVERIFY2(!error.contains("Unknown error"), qPrintable(error));
    if (!name.contains('/') && !name.startsWith("folder"))
        QCOMPARE(readBytes(path), before);
    // The pattern asks for a further suffix after the whole name: "long.tnt" itself does not
    // match, but a leftover such as "long.tnt.x" would.
    QCOMPARE(QDir(m_dir.path()).entryList({name + ".*"}, QDir::Files), QStringList());
}

void TestProjectFile::largeImageRoundTrip()
{
    // A 6000 x 6000 picture takes 137 MB decoded: over the image reader's
    // built-in limit (128 MB), under the user setting's default (500 MB).
    QTemporaryDir config;
    UserSettings settings(config.path());
    QVERIFY(settings.load()); // no file: the defaults
    // Has to come before the picture is loaded and before the saved one is read back, as both go
    // through the image reader's limit.
    settings.applyImageSizeLimit();

    // A photograph from the system's wallpapers when there is one, enlarged;
    // else a made-up picture.
    const QString photograph = "/usr/share/backgrounds/gnome/adwaita-l.webp";
    // Null when the file is not there or no plugin can read it, and the made-up picture takes
    // over. The test runs on any system, though not always with the same picture.
    QImage picture = QImage(photograph);
    if (picture.isNull())
        picture = largePicture(6000, 6000);
    else
        picture = picture.convertToFormat(QImage::Format_RGB32).scaled(6000, 6000, Qt::IgnoreAspectRatio,
                                                                         Qt::SmoothTransformation);

    ProjectState state;
    // The embedding switch is not touched, so this test also relies on a request embedding its
    // picture by default.
    ProjectFile::SaveRequest request;
    request.path = m_dir.filePath("large.tnt");
    request.body = state.toJson();
    request.source.image = picture;
    request.source.imagePath = "/pictures/large.png";
    const ProjectFile::SaveResult saved = ProjectFile::save(request);
    QVERIFY2(saved.ok, qPrintable(saved.error));

    // The picture inside reads back whole under the default limit.
    QBuffer embedded;
    embedded.setData(QByteArray::fromBase64(
        QJsonDocument::fromJson(readBytes(request.path)).object().value("image_binary").toString().toLatin1()));
    embedded.open(QIODevice::ReadOnly);
    // No format is named, so the reader has to recognise the embedded data by its content.
    QImageReader reader(&embedded);
    const QImage reread = reader.read();
    QCOMPARE(reread.size(), QSize(6000, 6000));
    // The pixels are compared as a condition, after the size has been checked on its own.
    QVERIFY(reread.convertToFormat(QImage::Format_RGB32) == request.source.image);
}

void TestProjectFile::imageSizeLimit_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("limit"); // MB
    // Whether a save with the picture inside is expected to succeed once the limit is in force.
    QTest::addColumn<bool>("fits");

    // 1 MB: 1048576 bytes decoded.
    QTest::newRow("8-bit, within") << noiseImage(500, 500, QImage::Format_RGB32, 51) << 1 << true;
    // Every picture counts at least 32 bits a pixel, as the image reader counts.
    QTest::newRow("grey, exactly the limit") << noiseImage(512, 512, QImage::Format_Grayscale8, 52) << 1 << true;
    // In memory this takes 600 x 600 = 360000 bytes, but it is counted as 600 x 600 x 4 = 1440000,
    // which is over 1048576.
    QTest::newRow("grey, counted as 32-bit") << noiseImage(600, 600, QImage::Format_Grayscale8, 56) << 1 << false;
    // 512 x 513 x 4 = 1050624 bytes, 2048 more than the limit: one row decides.
    QTest::newRow("8-bit, one row beyond") << noiseImage(512, 513, QImage::Format_RGB32, 53) << 1 << false;
    // 16-bit pictures are read back with 8 bytes a pixel: within at 4, beyond at 8.
    QTest::newRow("16-bit, beyond") << noiseImage(400, 400, QImage::Format_RGBA64, 54) << 1 << false;
    // 1200 x 1000 x 4 = 4800000 bytes, within 5 x 1048576 = 5242880. It shows that the installed
    // value is used and not a fixed one.
    QTest::newRow("8-bit, a larger limit") << noiseImage(1200, 1000, QImage::Format_ARGB32, 55) << 5 << true;
}

// Saves the same picture before and after a limit is installed. The first saves must work whatever
// the picture's size; the second one with the picture inside works only if the picture fits, and a
// refusal must not touch the file already there.
void TestProjectFile::imageSizeLimit()
{
    QFETCH(QImage, image);
    QFETCH(int, limit);
    QFETCH(bool, fits);

    // Turns the row's name into part of a folder name, so that rows do not meet in one folder:
    // "8-bit, within" becomes "8-bit--within".
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').replace(',', '-');
    QTemporaryDir config;

    // Made while the default limit holds: the project embeds the picture, a
    // second one names the picture file beside it.
    const QString folder = m_dir.filePath("limit-" + tag);
    QVERIFY(QDir().mkpath(folder));
    const QString pictureFile = folder + "/picture.png";
    QVERIFY(QImageWriter(pictureFile).write(image));
    ProjectState state;
    ProjectFile::SaveRequest request;
    request.path = folder + "/embedded.tnt";
    request.body = state.toJson();
    request.source.image = image;
    request.source.imagePath = pictureFile;
    QVERIFY(ProjectFile::save(request).ok);
    // Copied from the first request, so the two differ only in the path and in whether the picture
    // goes inside.
    ProjectFile::SaveRequest named = request;
    named.path = folder + "/named.tnt";
    named.embedImage = false;
    QVERIFY(ProjectFile::save(named).ok);

    installImageLimit(config.path(), limit);

    // Saving it now: refused, and the file from before stays as it was.
    const QByteArray before = readBytes(request.path);
    const ProjectFile::SaveResult again = ProjectFile::save(request);
    QCOMPARE(again.ok, fits);
    if (!fits) {
        // A refusal is a stage of its own, apart from failures to open or write, and has its own
        // text: the limit in force and the setting that lets the project be saved without its
        // picture.
        QCOMPARE(again.failure, ProjectFile::SaveFailure::Refused);
        QCOMPARE(readBytes(request.path), before);
        const QString text = ProjectFile::saveFailureText(again);
        QVERIFY2(text.contains(QString("the limit of %1 MB").arg(limit)), qPrintable(text));
        QVERIFY2(text.contains("Save Image inside of Project file"), qPrintable(text));
        // Without the picture inside, the project can be saved.
        QVERIFY(ProjectFile::save(named).ok);
    }
}

void TestProjectFile::limitLoweredAfterOpening()
{
    // A project opened under a larger limit, its picture unchanged, is not
    // saved again with the picture inside once the limit is below it.
    const QImage image = noiseImage(600, 600, QImage::Format_RGB32, 61);
    ProjectState state;
    ProjectFile::SaveRequest request;
    request.path = m_dir.filePath("lowered.tnt");
    request.body = state.toJson();
    request.source.image = image;
    const ProjectFile::SaveResult first = ProjectFile::save(request);
    QVERIFY(first.ok);
    ProjectFile::markWritten(state, first);

    ProjectFile::SaveRequest again;
    again.path = m_dir.filePath("lowered-again.tnt");
    // Taken after markWritten(), so this body carries the encoded picture and its id from the
    // first save.
    again.body = state.toJson();
    again.source.image = image;
    QVERIFY(ProjectFile::save(again).ok); // the encoded picture is reused

    QTemporaryDir config;
    installImageLimit(config.path(), 1);
    // The same request has just succeeded and only the limit has changed. The size is therefore
    // checked even when the picture needs no encoding.
    const ProjectFile::SaveResult refused = ProjectFile::save(again);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.failure, ProjectFile::SaveFailure::Refused);
    QVERIFY2(refused.error.contains("The picture is 600 x 600 pixels"), qPrintable(refused.error));
}

// Follows one state through changes of the picture's text and id. The snapshot leaves out the long
// text and keeps the id, while the text is held beside it, so isModified() has to look at both.
void TestProjectFile::embeddedImageComparedByIdentity()
{
    // Texts of a few megabytes stand for a large picture's embedded form.
    QString text(4 << 20, QChar('A'));
    // One character that differs from its neighbours; the next picture differs from this one in
    // the same single place.
    text[100] = QChar('B');
    ProjectState state;
    state.embeddedImage = text;
    state.imageId = 7;
    state.markSaved();
    QVERIFY(!state.isModified());
    QVERIFY(!state.savedSnapshot.contains("image_binary"));
    // The id is kept as text, so its digits cannot suffer from JSON numbers being doubles.
    QCOMPARE(state.savedSnapshot.value("image_id").toString(), QString("7"));
    // The file still carries the text.
    QCOMPARE(state.toJson().value("image_binary").toString(), text);

    // Another picture of the same length, under the same id.
    QString other = text;
    // Writing detaches this string from the one it was copied from, so the saved text keeps its B.
    other[100] = QChar('C');
    state.embeddedImage = other;
    QVERIFY(state.isModified());

    // An equal copy that shares nothing: equal, and shared from then on.
    QString copy(text.constData(), text.size());
    // Built from pointer and length, which copies the characters; a plain assignment would share
    // them and test nothing.
    QVERIFY(!copy.isSharedWith(text));
    state.embeddedImage = copy;
    QVERIFY(!state.isModified());
    // Once the two share their data, a later comparison need not go through millions of
    // characters.
    QVERIFY(state.savedEmbeddedImage.isSharedWith(state.embeddedImage));

    // Another id is another picture.
    state.imageId = 8;
    // The text is still equal to the saved one here, so the id alone makes the difference.
    QVERIFY(state.isModified());
    state.imageId = 7;
    state.embeddedImage.clear();
    QVERIFY(state.isModified()); // the picture went
}

void TestProjectFile::savedImageIsReused()
{
    // After a save that embedded the picture, the state holds the encoded
    // form: it does not read as modified, and the next save writes the same
    // text without encoding again.
    ProjectState state;
    ProjectFile::SaveRequest request;
    request.path = m_dir.filePath("reused.tnt");
    request.body = state.toJson();
    request.source.image = noiseImage(300, 200, QImage::Format_RGB32, 71);
    const ProjectFile::SaveResult saved = ProjectFile::save(request);
    QVERIFY(saved.ok);
    // The result's body comes without the picture's text; the text travels separately in the
    // result, as imageText.
    QVERIFY(!saved.body.contains("image_binary"));
    ProjectFile::markWritten(state, saved);
    QVERIFY(!state.isModified());
    QCOMPARE(state.imageId, PictureId::of(request.source.image));
    QVERIFY(!state.embeddedImage.isEmpty());

    ProjectFile::SaveRequest again = request;
    again.body = state.toJson();
    // toJson() adds the picture's text again, so the next request can bring it along in its body.
    QCOMPARE(again.body.value("image_binary").toString(), state.embeddedImage);
    const QJsonObject document = ProjectFile::composeDocument(again);
    QCOMPARE(document.value("image_binary").toString(), state.embeddedImage);

    // The same with the text beside the body instead of in it, as the window
    // passes it: the file is the same but for the thumbnail's key.
    ProjectFile::SaveRequest beside = again;
    beside.path = m_dir.filePath("reused-beside.tnt");
    // The snapshot form of the state leaves the picture's text out, so it has to be passed in the
    // request's own field.
    beside.body = state.snapshotJson();
    beside.embeddedImage = state.embeddedImage;
    QVERIFY(!beside.body.contains("image_binary"));
    const ProjectFile::SaveResult besideSaved = ProjectFile::save(beside);
    QVERIFY(besideSaved.ok);
    // Shared data shows that the text went through the save without being copied or made anew.
    QVERIFY(besideSaved.imageText.isSharedWith(state.embeddedImage));
    ProjectFile::SaveResult inBody = ProjectFile::save(again);
    QVERIFY(inBody.ok);
    QJsonObject fileBeside = QJsonDocument::fromJson(readBytes(beside.path)).object();
    QJsonObject fileInBody = QJsonDocument::fromJson(readBytes(again.path)).object();
    QCOMPARE(fileBeside.value("image_binary").toString(), state.embeddedImage);
    fileBeside.remove("thumbnail_key");
    fileInBody.remove("thumbnail_key");
    QCOMPARE(fileBeside, fileInBody);

    // A changed picture is encoded and the state follows it.
    again.source.image = noiseImage(300, 200, QImage::Format_RGB32, 72);
    const ProjectFile::SaveResult changed = ProjectFile::save(again);
    QVERIFY(changed.ok);
    QVERIFY(state.isModified() == false); // nothing told the state yet
    ProjectFile::markWritten(state, changed);
    QCOMPARE(state.imageId, PictureId::of(again.source.image));
    QVERIFY(!state.isModified());
    const QImage written = readPng(QByteArray::fromBase64(state.embeddedImage.toLatin1()));
    QCOMPARE(written.convertToFormat(QImage::Format_RGB32), again.source.image);
}

// Each row edits the state that modified() has prepared and saved: layer height 0.2, sliders 2, 6
// and 11, one filament, transparent mask layer 3, the plugin at 1, no spot fixes. The flag says
// whether the state must then count as modified.
void TestProjectFile::modified_data()
{
    QTest::addColumn<StateEdit>("edit");
    QTest::addColumn<bool>("modified");

    QTest::newRow("nothing") << StateEdit([](ProjectState&, FakePluginState&) {}) << false;
    QTest::newRow("layer height") << StateEdit([](ProjectState& s, FakePluginState&) { s.layer_height = 0.08f; })
                                  << true;
    QTest::newRow("layer height and back") << StateEdit([](ProjectState& s, FakePluginState&) {
        s.layer_height = 0.08f;
        QVERIFY(s.isModified());
        // Returns to the saved height. The check in between makes sure that the change was noticed
        // before it was taken back.
        s.layer_height = 0.2f;
    }) << false;
    QTest::newRow("slider value") << StateEdit([](ProjectState& s, FakePluginState&) { s.colorSliderValues[1] = 8; })
                                  << true;
    QTest::newRow("filament colour") << StateEdit([](ProjectState& s, FakePluginState&) {
        // Changes the colour through the shared pointer, without a call on the state, so it can
        // only be noticed by comparing contents.
        s.colorFilamentSet[0]->color = QColor("#00ff00");
    }) << true;
    QTest::newRow("first spot fix") << StateEdit([](ProjectState& s, FakePluginState&) {
        SpotFix fix;
        fix.regions.push_back({0.5, 0.5, 0, 0, false});
        s.addSpotFix(fix);
    }) << true;
    QTest::newRow("spot fix added and removed") << StateEdit([](ProjectState& s, FakePluginState&) {
        SpotFix fix;
        fix.regions.push_back({0.5, 0.5, 0, 0, false});
        // addSpotFix() returns what removeSpotFix() needs to find the fix again. Nothing of the
        // pair may remain in the saved form.
        s.removeSpotFix(s.addSpotFix(fix));
    }) << false;
    QTest::newRow("first base-thickness mask") << StateEdit([](ProjectState& s, FakePluginState&) {
        s.SetMaskedLayer(4, Masks::BaseThickness, true);
    }) << true;
    QTest::newRow("last transparent mask removed") << StateEdit([](ProjectState& s, FakePluginState&) {
        // Layer 3 is the only transparent mask in the body loaded by modified(), so the list ends
        // up empty.
        s.transparent_mask_layers.clear();
    }) << true;
    QTest::newRow("first adjustment") << StateEdit([](ProjectState& s, FakePluginState&) {
        s.adjustments->resize(QSize(4, 4));
        s.adjustments->applyPoints({{1, 2}}, 1);
    }) << true;
    QTest::newRow("plugin setting") << StateEdit([](ProjectState&, FakePluginState& p) { p.value = 3; }) << true;
    QTest::newRow("plugin state registered later") << StateEdit([](ProjectState& s, FakePluginState&) {
        // Static, because the state is handed its address and is asked again after this function
        // has returned.
        static FakePluginState late("late_plugin");
        s.registerJsonState(&late);
    }) << true;
    QTest::newRow("image name refreshed") << StateEdit([](ProjectState& s, FakePluginState&) {
        // The image's name on its own is not an edit: the state must still count as saved with
        // another name in it.
        s.imageName = "other.png";
        s.currentImageName();
    }) << false;
}

void TestProjectFile::modified()
{
    QFETCH(StateEdit, edit);
    QFETCH(bool, modified);

    FakePluginState plugin;
    ProjectState state;
    state.registerJsonState(&plugin);
    // Loading sets the saved state too, so a project just read is unmodified, as checked right
    // after.
    state.fromJson(QJsonDocument::fromJson(R"({
        "version": "0.9.0", "slider_values": [2, 6, 11],
        "filament_set": [{"Brand": "Acme", "Name": "Red", "Color": "#cc2222", "Type": "PLA"}],
        "transparent_mask_layers": [3],
        "fake_plugin": {"version": 1, "data": {"value": 1}}
    })").object());
    QVERIFY(!state.isModified());
    state.layer_height = 0.2f;
    QVERIFY(state.isModified());
    state.markSaved();
    // Away from the saved height and back again. The second answer must be no, so the state is
    // compared by value and not marked by the first change for good.
    state.layer_height = 0.12f;
    QVERIFY(state.isModified());
    state.layer_height = 0.2f;
    QVERIFY(!state.isModified());
    QCOMPARE(state.savedSnapshot, state.currentSnapshot);

    edit(state, plugin);
    // A check that fails inside the edit returns only from that function, not from here, so the
    // failure is asked for before going on.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(state.isModified(), modified);
    // No picture is embedded in this test, so the snapshot without its text and the full toJson()
    // have to be equal.
    QCOMPARE(state.currentSnapshot, state.toJson());
}

void TestProjectFile::editsDuringSaveStayModified()
{
    ProjectState state;
    // toJson() is called here, before the save starts, so the request holds the state as it was
    // then, whatever happens to it later.
    ProjectFile::SaveRequest request{m_dir.filePath("during.tnt"), state.toJson(), {}, true, {}, {}};
    QFuture<ProjectFile::SaveResult> saving = ProjectFile::saveAsync(request);
    state.SetSmoothingLevel(9); // edited while the file is written
    const ProjectFile::SaveResult result = saving.result();
    QVERIFY(result.ok);
    // The state is compared with what was written and not with what it holds now; otherwise the
    // edit above would pass as saved and be lost.
    ProjectFile::markWritten(state, result);
    QVERIFY(state.isModified());
    // Back at the value in the written body, nothing differs any more.
    state.SetSmoothingLevel(request.body.value("smoothing").toInt());
    QVERIFY(!state.isModified());
}

// Checks the table that gives each project key a type: first that it uses only words it defines,
// then that it fits what a filled state really writes.
void TestProjectFile::valueTypesResource()
{
    QFile file(":project_types.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject types = table.value("types").toObject();
    const QJsonObject values = table.value("values").toObject();
    // An exact count, so a key added to or dropped from the table has to be changed here as well.
    QCOMPARE(values.size(), 65);
    // keys() returns the names sorted, so the list is in alphabetical order.
    QCOMPARE(types.keys(), (QStringList{"adjustment", "filament", "spot_fix", "spot_fix_region"}));

    const std::set<QString> scalars{"string", "int", "float", "boolean"};
    // A type word is either one of the four scalars or the name of a record in the table itself,
    // which lets one record hold another.
    const auto known = [&](const QString& word) { return scalars.count(word) || types.contains(word); };
    for (auto it = values.begin(); it != values.end(); ++it)
        QVERIFY2(known(it.value().toString()), qPrintable(it.key()));
    for (auto type = types.begin(); type != types.end(); ++type) {
        const QJsonObject fields = type.value().toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            QVERIFY2(known(it.value().toString()), qPrintable(type.key() + "." + it.key()));
    }

    // Every key a full project writes is typed (but the embedded image and
    // plugin blocks), and "int" keys hold whole numbers: a fraction under an
    // "int" key would compare as 0 and hide its changes.
    FakePluginState plugin;
    ProjectState state;
    fillState(state, plugin);
    state.SetGSThreshold(70);
    state.imageName = "x.png";
    QJsonObject body = state.toJson();
    // Put in by hand, so that these keys are checked whether or not the filled state makes
    // toJson() write them.
    body.insert("image", "x.png");
    body.insert("stl", "");
    body.insert("image_id", "12");
    body.insert("match_slider_values", QJsonArray{1});
    body.insert("disabled_match_layers", QJsonArray{2});
    body.insert("match_filament_set", QJsonArray{});
    for (auto it = body.begin(); it != body.end(); ++it) {
        // The table has no entry for "legacy_lab"; an untyped key compares by
        // JSON equality, which for a boolean is the boolean rule.
        if (it.key() == "fake_plugin" || it.key() == "legacy_lab")
            continue;
        QVERIFY2(values.contains(it.key()), qPrintable(it.key()));
        const QString word = values.value(it.key()).toString();
        if (word == "int") {
            // A list has the type of its elements: the key is typed "int" for [4, 9, 15] as for a
            // single number. A single value is wrapped so that one loop serves both.
            const QJsonArray items = it.value().isArray() ? it.value().toArray() : QJsonArray{it.value()};
            for (const QJsonValue& item : items)
                QVERIFY2(item.toDouble() == std::floor(item.toDouble()), qPrintable(it.key()));
        } else if (word == "float") {
            QVERIFY2(it.value().isDouble(), qPrintable(it.key()));
        } else if (word == "boolean") {
            QVERIFY2(it.value().isBool(), qPrintable(it.key()));
        } else if (word == "string") {
            QVERIFY2(it.value().isString(), qPrintable(it.key()));
        } else {
            // Records: every listed field is present in each element.
            const QJsonArray items = it.value().isArray() ? it.value().toArray() : QJsonArray{it.value()};
            const QJsonObject fields = types.value(word).toObject();
            // Only "insideLoop" may be left out of an element; the other fields listed for a
            // record have to be in each one.
            for (const QJsonValue& item : items)
                for (auto field = fields.begin(); field != fields.end(); ++field)
                    QVERIFY2(item.toObject().contains(field.key()) || field.key() == "insideLoop",
                             qPrintable(it.key() + "." + field.key()));
        }
    }
}

QTEST_MAIN(TestProjectFile)
#include "tst_projectfile.moc"
