/*
 * Checks the colour mixer and its filament trays from the outside, through accessors, emitted
 * signals, drops and synthetic input events. Three filaments go into the singleton library once at
 * the start and stay there, so a later test can drop one by uuid and expect the same object back
 * in a tray. Mixers and trays are built afresh inside the tests that use them. Gradient results
 * are compared in CMYK, tray order by deltaE2000. Tests that depend on real windows wait for
 * exposure before they touch them.
 */
#include "filaments/ColorMixer.h"
#include "filaments/FilamentLibrary.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMimeData>
#include <QSpinBox>
#include <QtTest>

namespace {

// The brand is fixed, so a tray row's text can be predicted as "Brand" plus the name. The default
// type, PLA, is also the type a new mixer starts with.
FilamentDefPtr makeFilament(bool owned, const QColor &colour, const QString &name, const QString &type = "PLA")
{
    return std::make_shared<FilamentDef>(owned, colour, QStringLiteral("Brand"), name, 1.0, type, 0,
                                         QColor(Qt::black), 0.0f);
}


// Keeps the order of suggestions(), so comparing the result checks the sequence of swatches as
// well as their texts.
QStringList captions(const ColorMixerWidget &mixer)
{
    QStringList result;
    for (const SuggestionLabel *swatch : mixer.suggestions())
        result << mixer.captionOf(swatch);
    return result;
}

// Searches all descendants, hidden ones included, for an exact text. A label that is merely hidden
// or waiting for deleteLater still counts, which is how leftovers from a rebuild show up.
int labelsWithText(const QWidget &widget, const QString &text)
{
    int count = 0;
    for (const QLabel *label : widget.findChildren<QLabel *>())
        if (label->text() == text)
            ++count;
    return count;
}

// Compares with a tolerance because QColor stores its components as 16-bit integers, so a value
// such as 0.55 does not come back exactly. A failing QVERIFY2 returns from this helper only; the
// calling test carries on with its next line.
void compareCmyk(const QColor &colour, float c, float m, float y, float k)
{
    float cc, mm, yy, kk;
    colour.getCmykF(&cc, &mm, &yy, &kk);
    QVERIFY2(std::abs(cc - c) < 1e-3f && std::abs(mm - m) < 1e-3f && std::abs(yy - y) < 1e-3f
                 && std::abs(kk - k) < 1e-3f,
             qPrintable(QStringLiteral("got %1 %2 %3 %4").arg(cc).arg(mm).arg(yy).arg(kk)));
}

} // namespace

// Qt Test runs the private slots in order of declaration, with initTestCase first. A slot ending
// in _data fills the table for the slot of the same name, which then runs once per row.
class ColorMixerTest : public QObject
{
    Q_OBJECT

private:
    // Kept so that tests can drop it by uuid and compare the pointer that a tray lists.
    FilamentDefPtr libraryRed;

private slots:
    void initTestCase()
    {
        FilamentLibrary *library = FilamentLibrary::instance();
        libraryRed = makeFilament(true, QColor(200, 30, 30), "Library Red");
        library->AddFilament(libraryRed);
        library->AddFilament(makeFilament(false, QColor(20, 20, 20), "Near Black"));
        // The one PETG filament here; typeBoxRetypesEverySwatch selects that type.
        library->AddFilament(makeFilament(true, QColor(250, 250, 250), "White", "PETG"));
    }

    // With n steps the captions run from 1/n to 2n/n without n/n, which is the target itself, so
    // there are 2n - 1 swatches: 7 for 4 steps, 1 for 1 step and 19 for 10.
    void constructionAndSteps()
    {
        ColorMixerWidget mixer(true);
        QCOMPARE(mixer.typeBox()->currentText(), QStringLiteral("PLA"));
        QCOMPARE(mixer.stepBox()->value(), 4);
        QCOMPARE(mixer.sourceColor(), QColor(Qt::black));
        QCOMPARE(mixer.targetColor(), QColor(Qt::gray));
        QCOMPARE(captions(mixer), QStringList({"1/4", "2/4", "3/4", "5/4", "6/4", "7/4", "8/4"}));

        mixer.stepBox()->setValue(1);
        QCOMPARE(mixer.suggestions().size(), 1);
        QCOMPARE(captions(mixer), QStringList({"2/1"}));
        mixer.stepBox()->setValue(10);
        QCOMPARE(mixer.suggestions().size(), 19);
        QCOMPARE(captions(mixer).first(), QStringLiteral("1/10"));
        // The first nine captions are 1/10 to 9/10; since 10/10 is left out, index 9 already holds
        // 11/10.
        QCOMPARE(captions(mixer).at(9), QStringLiteral("11/10"));
        QCOMPARE(captions(mixer).last(), QStringLiteral("20/10"));
        // Old captions are gone, not left behind as loose labels.
        QCOMPARE(labelsWithText(mixer, "Start Color"), 1);
        QCOMPARE(labelsWithText(mixer, "1/4"), 0);
    }

    // Two steps give the positions t = 1/2, 3/2 and 2. Values beyond the target are extrapolated
    // and each component is clamped to 0..1.
    void gradientColours()
    {
        // Pure black: all grey excess, starting as full C, M and Y without K.
        const QList<QColor> toWhite = ColorMixerWidget::gradientColors(Qt::black, Qt::white, 2);
        QCOMPARE(toWhite.size(), 3);
        compareCmyk(toWhite[0], 0.5f, 0.5f, 0.5f, 0.0f);
        // At t = 3/2 each of C, M and Y would be 1 + 1.5 * (0 - 1) = -0.5, which clamps to 0.
        compareCmyk(toWhite[1], 0.0f, 0.0f, 0.0f, 0.0f);
        compareCmyk(toWhite[2], 0.0f, 0.0f, 0.0f, 0.0f);

        // No grey excess: straight interpolation, and t = 2 is 2*target - source clamped.
        const QColor source = QColor::fromCmykF(0.1f, 0.6f, 0.3f, 0.1f);
        const QColor target = QColor::fromCmykF(0.4f, 0.9f, 0.2f, 0.3f);
        const QList<QColor> colours = ColorMixerWidget::gradientColors(source, target, 2);
        QCOMPARE(colours.size(), 3);
        compareCmyk(colours[0], 0.25f, 0.75f, 0.25f, 0.2f);
        // At t = 3/2 cyan is 0.1 + 1.5 * 0.3 = 0.55, while magenta reaches 0.6 + 1.5 * 0.3 = 1.05
        // and clamps to 1.
        compareCmyk(colours[1], 0.55f, 1.0f, 0.15f, 0.4f);
        compareCmyk(colours[2], 0.7f, 1.0f, 0.1f, 0.5f);
        for (const QColor &colour : colours)
            QCOMPARE(colour.alphaF(), 1.0f);
    }

    // Changing the step count must reuse the leading swatches rather than rebuild the row, or an
    // open tray would vanish with its swatch. The row goes from 7 to 11 swatches and then down to
    // 3.
    void stepChangesKeepRemainingTrays()
    {
        ColorMixerWidget mixer(true);
        mixer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mixer, 30000));
        SuggestionLabel *first = mixer.suggestions().first();
        first->showFilamentTray(QPoint(2, 2));
        // A QPointer turns null when its object is destroyed, so the later comparison cannot match
        // a stale address.
        QPointer<FilamentTray> tray = first->filamentTray();
        QVERIFY(tray && tray->isVisible());
        mixer.stepBox()->setValue(6);
        QCOMPARE(mixer.suggestions().size(), 11);
        QPointer<FilamentTray> lastTray;
        // This is swatch 11 of 11, so it is among those removed when the row shrinks to 3. No
        // events are processed before lastTray is checked, so its tray must be destroyed within
        // setValue, not by a deferred delete.
        mixer.suggestions().last()->showFilamentTray(QPoint(2, 2));
        lastTray = mixer.suggestions().last()->filamentTray();
        mixer.stepBox()->setValue(2);
        QCOMPARE(mixer.suggestions().size(), 3);
        QCOMPARE(mixer.suggestions().first(), first);
        QCOMPARE(first->filamentTray(), tray.data());
        QVERIFY(!lastTray); // went with its swatch
        QCOMPARE(captions(mixer), QStringList({"1/2", "3/2", "4/2"}));
    }

    // The type is chosen first and the row then grows from 7 to 15 swatches, so the loop also
    // covers swatches made after the choice.
    void typeBoxRetypesEverySwatch()
    {
        ColorMixerWidget mixer(true);
        mixer.typeBox()->setCurrentText("PETG");
        mixer.stepBox()->setValue(8);
        for (const SuggestionLabel *swatch : mixer.suggestions())
            QCOMPARE(swatch->filamentType(), QStringLiteral("PETG"));
        QCOMPARE(mixer.sourceSwatch()->filamentType(), QStringLiteral("PETG"));
    }

    // Owned filaments fill the ten places first and unowned ones take what is left: 3 owned leave
    // 7 places, so one of the 8 unowned is dropped, and 12 owned leave none.
    void trayListsOwnedFirstAndAtMostTen_data()
    {
        QTest::addColumn<int>("owned");
        QTest::addColumn<int>("unowned");
        QTest::addColumn<int>("ownedRows");
        QTest::addColumn<int>("unownedRows");
        QTest::newRow("12 owned, 5 unowned") << 12 << 5 << 10 << 0;
        QTest::newRow("3 owned, 8 unowned") << 3 << 8 << 3 << 7;
        QTest::newRow("none") << 0 << 0 << 0 << 0;
    }
    void trayListsOwnedFirstAndAtMostTen()
    {
        QFETCH(int, owned);
        QFETCH(int, unowned);
        QFETCH(int, ownedRows);
        QFETCH(int, unownedRows);
        const QColor colour(120, 60, 40);
        QList<FilamentDefPtr> filaments;
        // Unowned ones are the closest, so owned-first is not an accident of distance.
        for (int i = 0; i < unowned; ++i)
            filaments << makeFilament(false, colour.lighter(100 + i), QString("U%1").arg(i));
        // lighter(100) returns the colour unchanged, so U0 is an exact match, yet it must still
        // come after these brighter owned ones.
        for (int i = 0; i < owned; ++i)
            filaments << makeFilament(true, colour.lighter(105 + i), QString("O%1").arg(i));
        // Owned, but too distant to be listed, so it appears in no expected count; in the "none"
        // row it is the only candidate and the tray stays empty.
        filaments << makeFilament(true, Qt::green, "Far away");
        FilamentTray tray(colour, filaments, nullptr);
        QCOMPARE(tray.headerText(), QStringLiteral("#783c28 (RGB: 120, 60, 40)"));
        QCOMPARE(tray.rows().size(), ownedRows + unownedRows);
        // Starts below any distance so that a first row with a difference of 0 passes.
        double last = -1;
        for (int i = 0; i < tray.rows().size(); ++i) {
            const auto &row = tray.rows()[i];
            QCOMPARE(row.filament->owned, i < ownedRows);
            const double d = deltaE2000(colorToLab(colour), row.filament->lab);
            // Distances rise within each block, not across the whole list, so the comparison
            // starts over at the first unowned row.
            if (i == ownedRows)
                last = -1;
            QVERIFY(d >= last);
            last = d;
            QCOMPARE(row.text->text(),
                     QStringLiteral("Brand %1 (ΔE: %2)").arg(row.filament->name).arg(d, 0, 'f', 2));
        }
        // Both headings are expected once even when their block has no rows, as in the "none"
        // case.
        QCOMPARE(labelsWithText(tray, "Owned"), 1);
        QCOMPARE(labelsWithText(tray, "Unowned"), 1);

        // Repopulating replaces the rows instead of adding to them.
        tray.populate(filaments);
        QCOMPARE(tray.rows().size(), ownedRows + unownedRows);
        QCOMPARE(labelsWithText(tray, "Owned"), 1);
    }

    // The limit of 15 is exclusive. Both colours are neutral and their mean lightness is (42.5 +
    // 57.5) / 2 = 50, where the CIEDE2000 lightness weight is exactly 1, so the difference is the
    // plain 57.5 - 42.5 = 15. A lightness of 57.4 gives about 14.9 and is listed.
    void trayLeavesOutDeltaEOfFifteen()
    {
        const Lab centre{42.5, 0.0, 0.0};
        auto at = makeFilament(true, Qt::gray, "At 15");
        // Replaces the value belonging to the constructor's colour; nearestFilaments is given Lab
        // values, so the grey plays no part.
        at->lab = Lab{57.5, 0.0, 0.0};
        auto inside = makeFilament(true, Qt::gray, "Inside");
        inside->lab = Lab{57.4, 0.0, 0.0};
        QCOMPARE(deltaE2000(centre, at->lab), 15.0);
        const auto listed = FilamentTray::nearestFilaments(centre, {at, inside});
        QCOMPARE(listed.size(), size_t(1));
        QCOMPARE(listed.front().second, inside);
    }

    // QLabel's default text format detects markup and would render this name in bold; plain text
    // shows the tags as typed.
    void trayRowTextIsPlain()
    {
        auto filament = makeFilament(true, QColor(10, 10, 10), "<b>Bold</b>");
        FilamentTray tray(QColor(10, 10, 10), {filament}, nullptr);
        QCOMPARE(tray.rows().size(), 1);
        QCOMPARE(tray.rows().first().text->textFormat(), Qt::PlainText);
    }

    void trayDragPayload()
    {
        auto filament = makeFilament(true, QColor(10, 200, 10), "Green");
        // No QDrag takes over the data here, so the test has to delete it itself.
        std::unique_ptr<QMimeData> data(FilamentTray::mimeDataFor(filament));
        const QJsonObject object = QJsonDocument::fromJson(data->data("application/json")).object();
        QCOMPARE(object.value("uuid").toString(), filament->uuid.toString());
        QCOMPARE(object.value("Owned").toBool(), true);
        // The payload is what a swatch accepts.
        ColorMixerWidget mixer(true);
        QVERIFY(mixer.targetSwatch()->takeDrop(data.get()));
        QCOMPARE(mixer.targetColor(), filament->color);
    }

    // Covers two ways to close: a right click on the tray itself, and a press delivered to a
    // different window of the same application.
    void trayHidesOnOtherButtonAndOutsidePress()
    {
        FilamentTray tray(Qt::red, {}, nullptr);
        tray.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tray, 30000));
        QTest::mouseClick(&tray, Qt::RightButton, {}, QPoint(3, 3));
        QVERIFY(!tray.isVisible());
        tray.show();
        QWidget other;
        other.setGeometry(tray.geometry().right() + 50, tray.geometry().top(), 100, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other, 30000));
        QTest::mousePress(&other, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!tray.isVisible());
    }

    // Emits the signal directly, which exercises the connected handler without a real mouse. The
    // trays are still queried after closing, so closing must hide a tray, not delete it.
    void rightClickOnAnotherSwatchClosesFirstTray()
    {
        ColorMixerWidget mixer(true);
        mixer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mixer, 30000));
        SuggestionLabel *a = mixer.suggestions()[0];
        SuggestionLabel *b = mixer.suggestions()[1];
        emit a->customContextMenuRequested(QPoint(2, 2));
        QVERIFY(a->filamentTray()->isVisible());
        emit b->customContextMenuRequested(QPoint(2, 2));
        QVERIFY(!a->filamentTray()->isVisible());
        QVERIFY(b->filamentTray()->isVisible());
        // Toggle: the same request again hides it.
        emit b->customContextMenuRequested(QPoint(2, 2));
        QVERIFY(!b->filamentTray()->isVisible());
        // Hiding the mixer closes every tray.
        emit a->customContextMenuRequested(QPoint(2, 2));
        mixer.hide();
        QVERIFY(!a->filamentTray()->isVisible());
    }

    // After the drop the source swatch has the library filament's own colour, so that filament is
    // at distance 0 and is owned, which puts it in the first row.
    void trayListsLibraryFilamentsOfSwatchType()
    {
        ColorMixerWidget mixer(true);
        mixer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mixer, 30000));
        SuggestionLabel *source = mixer.sourceSwatch();
        QMimeData dropped;
        dropped.setData("text/uuid", libraryRed->uuid.toByteArray());
        QVERIFY(source->takeDrop(&dropped));
        source->showFilamentTray(QPoint(2, 2));
        QVERIFY(source->filamentTray());
        const auto &rows = source->filamentTray()->rows();
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.first().filament, libraryRed);
    }

    void drops_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("taken");
        // This filament is never added to the library, so a successful drop must take the colour
        // from the JSON alone.
        FilamentDef good(true, QColor(0, 128, 255), "Maker", "Blue", 2.0, "PLA", 0, Qt::black, 0.0f);
        const QByteArray goodJson = QJsonDocument(good.toJson(false)).toJson();
        QTest::newRow("filament json") << QByteArray("application/json") << goodJson << true;
        QTest::newRow("not json") << QByteArray("application/json") << QByteArray("{nope") << false;
        QTest::newRow("json array") << QByteArray("application/json") << QByteArray("[1,2]") << false;
        // Has a brand and a valid colour, so the "sliders" key is what sets it apart from a
        // filament.
        QTest::newRow("slider selection") << QByteArray("application/json")
                                          << QByteArray("{\"sliders\":[], \"Brand\":\"X\", \"Color\":\"#ff0000\"}") << false;
        QTest::newRow("no brand reads INVALID") << QByteArray("application/json")
                                                << QByteArray("{\"Color\":\"#ff0000\"}") << false;
        // Well formed, but freshly generated, so no library entry matches it.
        QTest::newRow("unknown uuid") << QByteArray("text/uuid") << QUuid::createUuid().toByteArray() << false;
        QTest::newRow("garbage uuid") << QByteArray("text/uuid") << QByteArray("xyz") << false;
        QTest::newRow("plain text") << QByteArray("text/plain") << QByteArray("#ff0000") << false;
    }
    void drops()
    {
        QFETCH(QByteArray, format);
        QFETCH(QByteArray, payload);
        QFETCH(bool, taken);
        ColorMixerWidget mixer(true);
        const QColor before = mixer.targetColor();
        // Uses 4 steps, the mixer's starting value, so index 3 is the swatch captioned 5/4.
        const QList<QColor> gradientBefore = ColorMixerWidget::gradientColors(mixer.sourceColor(), before, 4);
        QMimeData data;
        data.setData(QString::fromLatin1(format), payload);
        // acceptsMime judges by format only: broken JSON and unknown uuids pass here and are
        // refused by takeDrop, which must then leave target and gradient as they were.
        QCOMPARE(SuggestionLabel::acceptsMime(&data), format != "text/plain");
        QCOMPARE(mixer.targetSwatch()->takeDrop(&data), taken);
        if (taken) {
            QCOMPARE(mixer.targetColor(), QColor(0, 128, 255));
            QCOMPARE(mixer.suggestions()[3]->color(),
                     ColorMixerWidget::gradientColors(mixer.sourceColor(), QColor(0, 128, 255), 4)[3]);
        } else {
            QCOMPARE(mixer.targetColor(), before);
            QCOMPARE(mixer.suggestions()[3]->color(), gradientBefore[3]);
        }
        // Gradient swatches take no drops at all.
        QVERIFY(!mixer.suggestions()[0]->acceptDrops());
        QVERIFY(mixer.targetSwatch()->acceptDrops());
    }

    // Reads real screen pixels from a patch of one known colour, #0cc85a. The steps build on each
    // other: the cursor stays over the patch, and the cancelled pick leaves the target grey for
    // the later gradient check.
    void picker()
    {
        QWidget patch;
        patch.setAutoFillBackground(true);
        QPalette palette = patch.palette();
        palette.setColor(QPalette::Window, QColor(12, 200, 90));
        patch.setPalette(palette);
        patch.setGeometry(600, 400, 200, 200);
        patch.show();
        QVERIFY(QTest::qWaitForWindowExposed(&patch, 30000));
        ColorMixerWidget mixer(true);
        mixer.move(0, 0);
        mixer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mixer, 30000));
        QCursor::setPos(patch.mapToGlobal(QPoint(100, 100)));
        // The window system may apply the cursor move late, so this polls instead of checking
        // once.
        QTRY_COMPARE(QCursor::pos(), patch.mapToGlobal(QPoint(100, 100)));
        const auto pixel = ColorMixerWidget::readScreenPixel();
        if (!pixel)
            QSKIP("This display grants no screen image");
        // An exposed window may not have been painted yet, so the read is repeated until the patch
        // colour arrives.
        QTRY_COMPARE(ColorMixerWidget::readScreenPixel().value(), QColor(12, 200, 90));

        // Escape cancels: the preview goes, the colour stays.
        mixer.startDesiredPicker();
        QVERIFY(mixer.isPickingTarget());
        QTRY_VERIFY(mixer.targetSwatch()->styleSheet().contains("#0cc85a"));
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&mixer, &escape);
        QVERIFY(!mixer.isPicking());
        QCOMPARE(mixer.targetColor(), QColor(Qt::gray));
        QVERIFY(!mixer.targetSwatch()->styleSheet().contains("#0cc85a"));

        // A click commits the pixel under the cursor.
        mixer.startSourcePicker();
        QVERIFY(mixer.isPickingSource());
        mixer.handleGlobalClick();
        QVERIFY(!mixer.isPicking());
        QCOMPARE(mixer.sourceColor(), QColor(12, 200, 90));
        QCOMPARE(mixer.sourceSwatch()->color(), QColor(12, 200, 90));
        QCOMPARE(mixer.suggestions()[0]->color(),
                 ColorMixerWidget::gradientColors(QColor(12, 200, 90), Qt::gray, 4)[0]);

        // A mouse press anywhere commits too, and is consumed.
        mixer.startDesiredPicker();
        // The patch has a single colour, so the result is the same whether the pixel is read at
        // the press or at the cursor.
        QTest::mousePress(&patch, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(!mixer.isPicking());
        QCOMPARE(mixer.targetColor(), QColor(12, 200, 90));

        // Destroying the mixer while picking ends the picker.
        auto *doomed = new ColorMixerWidget(true);
        doomed->show();
        QVERIFY(QTest::qWaitForWindowExposed(doomed, 30000));
        doomed->startSourcePicker();
        delete doomed;
        // Nothing is checked after this event; the point is that it can be delivered once the
        // mixer that was picking is gone.
        QKeyEvent later(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&patch, &later);
    }

    // A widget holds one layout at a time, so switching means replacing it. Label counts of 1 show
    // that the labels were carried over or replaced, not duplicated. The size is checked without
    // running the event loop, so setHorizontal must resize at once.
    void orientationSwitch()
    {
        ColorMixerWidget mixer(true);
        mixer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mixer, 30000));
        mixer.setHorizontal(false);
        QVERIFY(qobject_cast<QVBoxLayout *>(mixer.layout()));
        QCOMPARE(captions(mixer), QStringList({"1/4", "2/4", "3/4", "5/4", "6/4", "7/4", "8/4"}));
        QCOMPARE(labelsWithText(mixer, "Start Color"), 1);
        QCOMPARE(labelsWithText(mixer, "Type"), 1);
        QVERIFY(mixer.height() > mixer.width());
        mixer.setHorizontal(true);
        QVERIFY(qobject_cast<QHBoxLayout *>(mixer.layout()));
        QVERIFY(mixer.width() > mixer.height());
        QCOMPARE(labelsWithText(mixer, "Target Color"), 1);
    }

    void screenshot()
    {
        ColorMixerWidget mixer(true);
        mixer.move(20, 20);
        mixer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mixer, 30000));
        QMimeData data;
        data.setData("text/uuid", libraryRed->uuid.toByteArray());
        QVERIFY(mixer.targetSwatch()->takeDrop(&data));
        mixer.targetSwatch()->showFilamentTray(QPoint(10, 20));
        QVERIFY(mixer.targetSwatch()->filamentTray()->isVisible());
        QTest::qWait(100);
        // The picture is saved only when this variable is set; the colour check below runs either
        // way.
        const QString dir = qEnvironmentVariable("TINTARA_SHOTS_DIR");
        if (!dir.isEmpty()) {
            QPixmap shot = mixer.screen()->grabWindow(0, 0, 0, 1100, 400);
            shot.save(dir + "/mixer.png");
        }
        // The swatch is drawn in its colour.
        const QImage image = mixer.suggestions()[1]->grab().toImage();
        // QColor's equality also compares the colour model, so both sides are reduced to 8-bit RGB
        // first.
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), mixer.suggestions()[1]->color().rgb());
    }
};

// Supplies main() with the application object. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ColorMixerTest)
#include "tst_colormixer.moc"
