// The Describe report's sections and their assembly, checked as whole texts.

#include "services/DescribeReport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QSettings>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <panelry/AutoResizeButtonDialog.h>

using namespace DescribeReport;

namespace {

// Checks the text of a printing guide, section by section and then as one assembled summary,
// comparing whole strings so that spacing, order and line breaks count as much as the numbers. The
// text tests fill an Inputs value, mostly from baseInputs(), change the fields they are about and
// pass it to the describe functions. Shared filament objects go into activeFilaments, and
// sliderHeights and sliderLayers run parallel to that list, one entry per filament. The remaining
// tests read the display switches from stored settings and drive the modal dialog by a timer, with
// the clipboard as the result.
FilamentDefPtr filament(const QString &type, const QString &brand, const QString &name, const QColor &color,
                        double td, bool owned = false)
{
    auto f = std::make_shared<FilamentDef>();
    f->type = type;
    f->brand = brand;
    f->name = name;
    f->color = color;
    f->transmissivity = td;
    f->owned = owned;
    // Each call makes a new id, so two entries of a list are the same filament only where a test
    // puts the same pointer in twice.
    f->uuid = QUuid::createUuid();
    return f;
}

// Gives a print without border, sliders or filaments; a test adds the ones it needs. Expected
// texts elsewhere repeat these numbers as literals, and swaps() also relies on the actual depth of
// 2.2 lying below the maximum of 2.4, so a change here has to be carried into those tests.
Inputs baseInputs()
{
    Inputs in;
    in.projectFilePath = "/home/maker/Projects/Cat.tnt";
    in.imageFilePath = "/home/maker/Pictures/cat.png";
    in.widthMm = 120.5f;
    in.heightMm = 80.25f;
    in.layerHeight = 0.08f;
    in.baseLayerHeight = 0.16f;
    in.minDepth = 0.6f;
    in.maxDepth = 2.4f;
    in.blendDepth = 1.8f;
    // Zero means there is no mesh depth, which makes the thickness and swap texts fall back on
    // actualDepth, here 2.2.
    in.meshDepth = 0;
    in.actualDepth = 2.2f;
    return in;
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot whose name ends in _data is
// not a test itself: it supplies the rows for the slot of the same name, which is then called once
// per row and builds its Inputs afresh each time.
class TestDescribeReport : public QObject
{
    Q_OBJECT

private slots:
    void fixedSections();
    void modelSizeAndThicknessWithBorder_data();
    void modelSizeAndThicknessWithBorder();
    void noActiveSliders();
    void filamentLines_data();
    void filamentLines();
    void warnings_data();
    void warnings();
    void swaps();
    void borderOnlyFromTheFirstFilamentAboveThePicture_data();
    void borderOnlyFromTheFirstFilamentAboveThePicture();
    void reverseLithoKeepsSliderOrder();
    void callerSections();
    void settingsDefaults();
    void dialogCopies();
};

// The project line shows only the file name, without its directory. The project file comes first;
// once its path is empty the image file's name takes its place.
void TestDescribeReport::fixedSections()
{
    Inputs in = baseInputs();
    QCOMPARE(describeProject(in), QStringLiteral("Project: Cat.tnt\n"));
    in.projectFilePath.clear();
    QCOMPARE(describeProject(in), QStringLiteral("Project: cat.png\n"));
    in.imageFilePath = "plain.png";
    QCOMPARE(describeProject(in), QStringLiteral("Project: plain.png\n"));

    // The float fields must print in short form: 0.08f is not exactly 0.08 in binary, yet the text
    // has to read 0.08mm without trailing digits.
    QCOMPARE(describeLayerHeights(in),
             QStringLiteral("Print at 100% infill with a layer height of 0.08mm with a base layer of 0.16mm\n\n"));
    QCOMPARE(describeModelSize(in), QStringLiteral(" The Model is 120.5x80.25mm in size\n"));
    QCOMPARE(describeThickness(in),
             QStringLiteral(" You may print at higher layer heights below the Base Thickness of 0.6mm\n"
                            " The Max allowed Thickness is 2.4mm and the Actual Thickness is 2.2mm\n\n"));
    in.meshDepth = 1.5f; // a mesh depth wins over the actual depth
    QVERIFY(describeThickness(in).endsWith("Actual Thickness is 1.5mm\n\n"));
}

// A border width of 0 means no border. For reliefTop and written, -1 means no value was given, so
// the thickness falls back on the next source, down to the mesh depth of 2.88 that the test sets.
void TestDescribeReport::modelSizeAndThicknessWithBorder_data()
{
    QTest::addColumn<float>("borderWidth");
    QTest::addColumn<float>("borderTop");
    QTest::addColumn<float>("reliefTop");
    QTest::addColumn<float>("written");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("thickness");
    // The relief 99.9 x 66.6 mm (a 100 mm picture at 0.3 mm detail), its
    // highest point at 2.88 mm.
    QTest::newRow("no border") << 0.0f << 0.0f << -1.0f << -1.0f << "99.9x66.6" << "2.88";
    // Its highest point between two layers: the top of the layer written.
    QTest::newRow("no border, top in whole layers") << 0.0f << 0.0f << 2.76f << -1.0f << "99.9x66.6" << "2.76";
    // The ring adds its width on both sides: 99.9 + 2 x 3 = 105.9 and 66.6 + 2 x 3 = 72.6. Its top
    // at 4 mm is higher than the relief's 2.88 mm, so it decides the thickness.
    QTest::newRow("ring above the relief") << 3.0f << 4.0f << -1.0f << -1.0f << "105.9x72.6" << "4";
    // The size still grows, 99.9 + 2 x 5 = 109.9, but a ring ending at 2 mm stays under the
    // relief, which keeps the thickness at 2.88.
    QTest::newRow("ring below the relief") << 5.0f << 2.0f << -1.0f << -1.0f << "109.9x76.6" << "2.88";
    // Pieces a save's steps reshaped: their own height, whatever the ring.
    QTest::newRow("nested pieces, ring") << 3.0f << 4.0f << -1.0f << 3.5f << "105.9x72.6" << "3.5";
}

// The size and thickness a guide gives are those of the model written: the
// border's ring around the relief on every side, and up to its top.
void TestDescribeReport::modelSizeAndThicknessWithBorder()
{
    // QFETCH needs the exact type of the column, which is why the rows are written with float
    // literals and not doubles.
    QFETCH(float, borderWidth);
    QFETCH(float, borderTop);
    QFETCH(float, reliefTop);
    QFETCH(float, written);
    QFETCH(QString, size);
    QFETCH(QString, thickness);
    Inputs in = baseInputs();
    in.widthMm = 99.9f;
    in.heightMm = 66.6f;
    // With a mesh depth set, the actual depth of 2.2 from baseInputs() no longer plays a part in
    // the thickness.
    in.meshDepth = 2.88f;
    in.borderWidthMm = borderWidth;
    in.borderTopMm = borderTop;
    in.reliefTopMm = reliefTop;
    in.writtenThicknessMm = written;
    QCOMPARE(describeModelSize(in), " The Model is " + size + "mm in size\n");
    QVERIFY2(describeThickness(in).endsWith("and the Actual Thickness is " + thickness + "mm\n\n"),
             qPrintable(describeThickness(in)));
}

// With no active filaments the summary ends in an error line in place of the filament list. Each
// section before it is followed by one more newline, while the warnings and swaps, being empty,
// must not leave a blank line behind.
void TestDescribeReport::noActiveSliders()
{
    const Inputs in = baseInputs();
    QCOMPARE(summaryText(in, {}),
             describeProject(in) + "\n" + describeLayerHeights(in) + "\n" + describeModelSize(in) + "\n"
                 + describeThickness(in) + "\nERROR: There are no color sliders set above 0");
    QVERIFY(describeWarnings(in).isEmpty());
    QVERIFY(describeSwaps(in).isEmpty());
}

void TestDescribeReport::filamentLines_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("owned");
    QTest::addColumn<bool>("brand");
    QTest::addColumn<QString>("expected");
    // The switches change how a filament is shown, not which ones are listed, so the count line is
    // the same in each row.
    const QString count = "This print uses 2 unique filaments\n";
    // The colour given as #1A2B3C comes out in lower case and 5.0 as plain 5. There is no heading
    // here, since it carries the legend for the star and appears only with the owned column.
    QTest::newRow("defaults") << true << false << false
                              << "\t#1a2b3c PLA Black  Transmission Distance: 0.6\n"
                                 "\t#ffffff PLA+ White  Transmission Distance: 5\n" + count;
    // A filament that is not owned gets blanks instead of the star: four spaces stand between its
    // colour and type, against a star with one space on either side.
    QTest::newRow("all columns") << true << true << true
                                 << "Filaments Used:  (* = Owned)\n"
                                    "\t#1a2b3c * PLA Acme Black  Transmission Distance: 0.6\n"
                                    "\t#ffffff    PLA+ Bolt White  Transmission Distance: 5\n" + count;
    QTest::newRow("no columns") << false << false << false
                                << "\tPLA Black  Transmission Distance: 0.6\n"
                                   "\tPLA+ White  Transmission Distance: 5\n" + count;
}

void TestDescribeReport::filamentLines()
{
    QFETCH(bool, hex);
    QFETCH(bool, owned);
    QFETCH(bool, brand);
    QFETCH(QString, expected);
    Inputs in = baseInputs();
    const auto black = filament("PLA", "Acme", "Black", QColor("#1A2B3C"), 0.6, true);
    const auto white = filament("PLA+", "Bolt", "White", Qt::white, 5.0);
    in.activeFilaments = {black, white, black}; // black used by two sliders: listed once
    in.showHex = hex;
    in.showOwned = owned;
    in.showBrand = brand;
    QCOMPARE(describeFilaments(in), expected);
}

void TestDescribeReport::warnings_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<bool>("mixed");
    QTest::addColumn<bool>("image");
    // PLA and PLA+ count as one type, in either order and however often they occur. The comparison
    // is otherwise exact, so "pla" beside "PLA" is a mix.
    QTest::newRow("PLA and PLA+") << QStringList{"PLA", "PLA+"} << false << false;
    QTest::newRow("PLA+ first") << QStringList{"PLA+", "PLA", "PLA+"} << false << false;
    QTest::newRow("PLA and PETG") << QStringList{"PLA", "PETG"} << true << false;
    QTest::newRow("case matters") << QStringList{"PLA", "pla"} << true << false;
    // A single type cannot be mixed, so IMAGE alone brings only the image warning; next to PLA it
    // counts as a different type and brings both.
    QTest::newRow("image colour") << QStringList{"IMAGE"} << false << true;
    QTest::newRow("image among PLA") << QStringList{"PLA", "IMAGE"} << true << true;
}

void TestDescribeReport::warnings()
{
    QFETCH(QStringList, types);
    QFETCH(bool, mixed);
    QFETCH(bool, image);
    Inputs in = baseInputs();
    for (const QString &type : types)
        in.activeFilaments << filament(type, "B", "N", Qt::red, 1.0);
    // Built in the order the report has to use: the mixed-type warning first, then the one about
    // image colours. With neither, the text is empty.
    QString expected;
    if (mixed)
        expected += "\n!!!!  It appears you have mixed filament types.  Be certain this is what you want.  !!!!!\n";
    if (image)
        expected += "\n!!!!  It appears you have Image Colors as Filaments.  It will not be possible to print this.  "
                    "!!!!!\n";
    QCOMPARE(describeWarnings(in), expected);
}

// A slider marks where its filament ends, so each swap is worked out from the slider before it:
// the layer number is that slider's layer plus one, and the height is that slider's height plus
// one layer height.
void TestDescribeReport::swaps()
{
    Inputs in = baseInputs();
    const auto black = filament("PLA", "Acme", "Black", Qt::black, 0.6);
    const auto grey = filament("PLA", "Acme", "Grey", Qt::gray, 1.2);
    const auto white = filament("PLA", "Bolt", "White", Qt::white, 5.0);

    // The first filament is only started with, never swapped to, so one filament gives no swap
    // line although it has a slider.
    in.activeFilaments = {black};
    in.sliderHeights = {0.24f};
    in.sliderLayers = {2};
    QCOMPARE(describeSwaps(in), QStringLiteral("\nSwap Instructions:\n\tStart with Black\n"));

    // grey on the same layer as black's slider; white starts above the
    // relief's top (2.2 mm), below the maximum depth: it prints the border
    // alone.
    in.activeFilaments = {black, grey, black, white};
    // Black ends at 0.24 on layer 2, so grey starts at layer #3 and 0.24 + 0.08 = 0.32 mm; grey
    // ends there too, so black returns at the same place. The slider at 2.3 lies above the
    // relief's 2.2 and is reported as having no effect. White then starts at 2.3 + 0.08 = 2.38 mm,
    // also above 2.2, and so gets the border note.
    in.sliderHeights = {0.24f, 0.24f, 2.3f, 2.5f};
    in.sliderLayers = {2, 2, 27, 29};
    in.showBrand = true;
    QCOMPARE(describeSwaps(in),
             QStringLiteral("\nSwap Instructions:\n\tStart with Acme Black\n"
                            "WARNING: This Slider is at the same Layer as the Next Slider\n"
                            "\tAt layer #3 (0.32mm) swap to Acme Grey\n"
                            "\tAt layer #3 (0.32mm) swap to Acme Black\n"
                            "\nThis slider is set higher than the mesh depth.  It is not affecting your final mesh.  "
                            "Consider removing it.\n"
                            "\nBorder Only Colors from here until the end.\n"
                            "\tAt layer #28 (2.38mm) swap to Bolt White for the rest.\n"));

    // A filament on two sliders counts once but swaps twice.
    QVERIFY(describeFilaments(in).endsWith("This print uses 3 unique filaments\n"));
}

void TestDescribeReport::borderOnlyFromTheFirstFilamentAboveThePicture_data()
{
    QTest::addColumn<float>("layerHeight");
    QTest::addColumn<float>("maxDepth");
    // Where the relief tops out (its mesh depth) and the border's top (0: none).
    QTest::addColumn<float>("reliefTop");
    QTest::addColumn<float>("borderTop");
    QTest::addColumn<std::vector<float>>("heights");
    QTest::addColumn<std::vector<int>>("layers");
    // The swap line (0 for none) before which the note stands.
    QTest::addColumn<int>("noteBeforeSwap");

    // Red to layer 15, Orange 16, White 30 under a 3.24 mm relief: White
    // starts at 2.04 mm and prints the picture up to its top.
    QTest::newRow("white ends above the picture") << 0.12f << 3.24f << 3.24f << 0.0f << std::vector<float>{1.80f, 1.92f, 3.60f}
                                                  << std::vector<int>{14, 15, 29} << 0;
    // A fourth filament starting above the picture prints only the border.
    QTest::newRow("black starts above the picture")
        << 0.12f << 3.24f << 3.24f << 0.0f << std::vector<float>{1.80f, 1.92f, 3.60f, 4.20f} << std::vector<int>{14, 15, 29, 34} << 3;
    // Starting on the picture's top layer: its first layer ends at the top.
    QTest::newRow("starts on the top layer") << 0.08f << 2.4f << 2.4f << 0.0f << std::vector<float>{1.0f, 2.32f, 3.0f}
                                             << std::vector<int>{12, 29, 37} << 0;
    // Starting exactly at the picture's top: nothing of the picture is left.
    QTest::newRow("starts at the top") << 0.08f << 2.4f << 2.4f << 0.0f << std::vector<float>{1.0f, 2.4f, 3.0f}
                                       << std::vector<int>{12, 30, 37} << 2;
    // The note comes once, before the first of several border filaments.
    QTest::newRow("two border filaments") << 0.08f << 2.4f << 2.4f << 0.0f << std::vector<float>{2.0f, 2.6f, 3.0f, 3.4f}
                                          << std::vector<int>{25, 32, 37, 42} << 2;
    // A picture without pure white tops out at 2.16 mm under a 3.24 mm
    // maximum, with a 3.60 mm border: Blue, swapped to at 2.28 mm, prints
    // the border ring alone, and so does every filament after it.
    QTest::newRow("relief below the maximum depth")
        << 0.12f << 3.24f << 2.16f << 3.6f << std::vector<float>{0.48f, 0.96f, 1.44f, 2.16f, 3.24f, 3.6f}
        << std::vector<int>{3, 7, 11, 17, 26, 29} << 4;
    // The same without a border: the note still stands before Blue.
    QTest::newRow("relief below the maximum, no border")
        << 0.12f << 3.24f << 2.16f << 0.0f << std::vector<float>{0.48f, 0.96f, 1.44f, 2.16f, 2.76f, 3.24f}
        << std::vector<int>{3, 7, 11, 17, 22, 26} << 4;
}

// The printing guide says "Border Only" where the filament that starts
// there no longer reaches the picture, never where one that still prints it
// merely ends above it.
void TestDescribeReport::borderOnlyFromTheFirstFilamentAboveThePicture()
{
    QFETCH(float, layerHeight);
    QFETCH(float, maxDepth);
    QFETCH(float, reliefTop);
    QFETCH(float, borderTop);
    QFETCH(std::vector<float>, heights);
    QFETCH(std::vector<int>, layers);
    QFETCH(int, noteBeforeSwap);
    Inputs in = baseInputs();
    in.layerHeight = layerHeight;
    in.maxDepth = maxDepth;
    in.meshDepth = reliefTop;
    // The actual depth is put at the maximum, above the relief in the 2.16 mm rows. A note placed
    // by it instead of the mesh depth would be caught there: Blue starts at 2.16 + 0.12 = 2.28 mm,
    // past the relief but well below 3.24.
    in.actualDepth = maxDepth;
    in.borderTopMm = borderTop;
    const QList<FilamentDefPtr> all{filament("PLA", "Acme", "Red", Qt::red, 1.0),
                                    filament("PLA", "Acme", "Orange", QColor(255, 128, 0), 1.5),
                                    filament("PLA", "Acme", "White", Qt::white, 5.0),
                                    filament("PLA", "Acme", "Black", Qt::black, 0.6)};
    const QList<FilamentDefPtr> six{filament("PLA", "Acme", "Black", Qt::black, 0.6),
                                    filament("PLA", "Acme", "Red", Qt::red, 1.0),
                                    filament("PLA", "Acme", "Yellow", Qt::yellow, 4.0),
                                    filament("PLA", "Acme", "Cyan", Qt::cyan, 3.0),
                                    filament("PLA", "Acme", "Blue", Qt::blue, 1.2),
                                    filament("PLA", "Acme", "Green", Qt::green, 2.0)};
    // The row's number of heights chooses the filaments, keeping the three lists equally long: six
    // heights take the second list, fewer take that many from the front of the first.
    in.activeFilaments = heights.size() == 6 ? six : all.mid(0, qsizetype(heights.size()));
    in.sliderHeights = heights;
    in.sliderLayers = layers;
    // Dropping the empty parts removes the blank lines around the notes, so the line right after
    // the border note is the swap it belongs to.
    const QStringList lines = describeSwaps(in).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const int note = int(lines.indexOf(QStringLiteral("Border Only Colors from here until the end.")));
    QCOMPARE(lines.count(QStringLiteral("Border Only Colors from here until the end.")), noteBeforeSwap ? 1 : 0);
    if (noteBeforeSwap) {
        // Index 0 is the "Swap Instructions:" heading, and -1 would mean the note was not found.
        QVERIFY(note > 0);
        const QString next = lines.value(note + 1);
        QVERIFY2(next.startsWith(QStringLiteral("\tAt layer #")), qPrintable(next));
        // noteBeforeSwap doubles as the index of the filament swapped to. The name follows "swap
        // to" directly only while showBrand is off, as it is by default.
        QVERIFY2(next.contains(QStringLiteral("swap to ") + in.activeFilaments.at(noteBeforeSwap)->name),
                 qPrintable(next));
    }
    // A slider above the relief that colours the border is never called
    // useless; one above the relief and any border is.
    const QString useless = QStringLiteral("This slider is set higher than the mesh depth.  It is not affecting your "
                                           "final mesh.  Consider removing it.");
    int expectedUseless = 0;
    // The last slider is left out because no swap follows it. The comparison is strict: a slider
    // at 2.4 on a 2.4 mm relief is not counted, whereas 2.76 over a 2.16 mm relief is, unless a
    // border up to 3.6 mm still uses it.
    for (size_t i = 0; i + 1 < heights.size(); ++i)
        expectedUseless += heights[i] > std::max(reliefTop, borderTop) ? 1 : 0;
    QCOMPARE(lines.count(useless), expectedUseless);
    // Only the first row meets all three conditions. White follows Orange's slider on layer 15 at
    // 1.92 mm, which gives layer #16 and 1.92 + 0.12 = 2.04 mm.
    if (heights.size() == 3 && noteBeforeSwap == 0 && qFuzzyCompare(maxDepth, 3.24f))
        QCOMPARE(lines.last(), QStringLiteral("\tAt layer #16 (2.04mm) swap to White for the rest."));
}

// Only the filament list arrives reversed; the slider heights and layers keep their order. The
// report has to turn the list back before pairing the two, or White would be named as the start
// and Black as the swap at 0.32 mm.
void TestDescribeReport::reverseLithoKeepsSliderOrder()
{
    Inputs in = baseInputs();
    const auto black = filament("PLA", "Acme", "Black", Qt::black, 0.6);
    const auto white = filament("PLA", "Bolt", "White", Qt::white, 5.0);
    in.sliderHeights = {0.24f, 1.0f};
    in.sliderLayers = {2, 12};
    in.activeFilaments = {black, white};
    const QString normal = describeFilaments(in) + describeSwaps(in);
    in.reverseLitho = true;
    in.activeFilaments = {white, black}; // the row hands them out reversed
    QCOMPARE(describeFilaments(in) + describeSwaps(in), normal);
}

// Sections given by the caller replace the report's own text of the same key. An empty string
// removes the section together with its separating newline, and a value that is not a string is
// ignored. Unknown keys are added at the end in sorted order, since QJsonObject keeps its keys
// sorted: a_note precedes nesting_info although it was inserted later.
void TestDescribeReport::callerSections()
{
    const Inputs in = baseInputs();
    const QJsonObject sections{{"project_name", "Project: Given\n"},
                               {"warnings", "W"},
                               {"thickness_info", ""},
                               {"nesting_info", "N"},
                               {"a_note", "A"},
                               {"not_text", 3}};
    QCOMPARE(summaryText(in, sections),
             QStringLiteral("Project: Given\n\n") + describeLayerHeights(in) + "\n" + describeModelSize(in)
                 + "\nERROR: There are no color sliders set above 0\nW\nA\nN");
}

void TestDescribeReport::settingsDefaults()
{
    QSettings settings("Quellbrook", "Tintara-ColorMatch");
    // Stored settings outlast the process, so values left by an earlier run would otherwise stand
    // in for the defaults checked next.
    settings.clear();
    Inputs in;
    in.readShowSettings();
    QVERIFY(in.showHex && !in.showOwned && !in.showBrand);
    settings.setValue("ShowHexInDescribe", false);
    settings.setValue("ShowOwnedInDescribe", true);
    settings.setValue("ShowBrandInDescribe", true);
    // Reading again into the same object has to overwrite all three switches. QSettings objects
    // for the same names share their values within a process, so no sync() is needed before this.
    in.readShowSettings();
    QVERIFY(!in.showHex && in.showOwned && in.showBrand);
    settings.clear();
}

void TestDescribeReport::dialogCopies()
{
    QApplication::clipboard()->clear();
    QString seenTitleText;
    QSize minimum;
    // showDialog() blocks until the dialog closes, so the checks on the open dialog must be
    // scheduled beforehand and run inside its event loop. That also keeps the locals captured by
    // reference alive while the timer's function runs.
    QTimer::singleShot(200, [&] {
        auto *dialog = qobject_cast<AutoResizeButtonDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        minimum = dialog->minimumSize();
        QVERIFY(dialog->getTextArea()->isReadOnly());
        seenTitleText = dialog->getTextArea()->toPlainText();
        // Clicking Copy also ends the dialog: nothing else here closes it, and the comparisons
        // below run only once showDialog() has returned.
        for (QAbstractButton *button : dialog->buttons(AutoResizeButtonDialog::PUSHBUTTON))
            if (button->text() == "Copy")
                button->click();
    });
    showDialog(nullptr, QFont(), "Project: Cat.tnt\n\tline");
    QCOMPARE(seenTitleText, QStringLiteral("Project: Cat.tnt\n\tline"));
    QCOMPARE(minimum, QSize(800, 600));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Project: Cat.tnt\n\tline"));
}

// Supplies main() with a QApplication, which the dialog and the clipboard need. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestDescribeReport)
#include "tst_describereport.moc"
