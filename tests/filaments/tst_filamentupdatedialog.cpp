/*
 * Drives the filament dialog through its buttons, public methods and signals, then checks the
 * record it edits, its labels and the arguments it emits. Test cases build their own record with
 * makeRecord and their own dialog, so they share only the style and meta type set up in
 * initTestCase. The last constructor argument of the add form decides whether the dialog edits the
 * given record or a copy, which is why some checks read the record and others read
 * dialog.filament(). Where a call blocks in a modal loop, the action that will end it is handed to
 * whenModal beforehand.
 */
#include "../support/WhenModal.h"
#include "filaments/FilamentDef.h"
#include "filaments/FilamentRow.h"
#include "filaments/FilamentUpdateDialog.h"
#include "filaments/TagWidgets.h"

#include <panelry/RelaxedDoubleSpinBox.h>

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QtTest>

#include <functional>
#include <memory>

using RgbFactors = std::map<QString, int>;

namespace {

// The fixed values matter to the callers: 10, 20, 30 is a dark colour, "Ink" is a name that must
// survive or be emptied, and 3.2 differs from the distances that scans bring later.
FilamentDefPtr makeRecord(const QColor& colour = QColor(10, 20, 30), const QString& name = "Ink")
{
    return std::make_shared<FilamentDef>(true, colour, "Acme", name, 3.2, "PETG", 0, QColor(Qt::black), 0.0f);
}

// Looks the label up by object name. A missing label and a label without a pixmap both give a null
// image, so callers that expect a picture also check its size or pixels.
QImage squareImage(FilamentUpdateDialog& dialog, const char* name)
{
    auto* label = dialog.findChild<QLabel*>(name);
    return label && !label->pixmap().isNull() ? label->pixmap().toImage() : QImage();
}

// Below the fill, the bottom row holds the outline alone (half covered).
QColor outlineOf(const QImage& image)
{
    // In the 25 by 25 square, x = 12 is the middle column, well away from the corners. The partial
    // alpha is replaced by 255, so just red, green and blue are left to compare.
    QColor colour = image.pixelColor(12, 23);
    colour.setAlpha(255);
    return colour;
}

// Half-covered pixels lose a little to rounding of the premultiplied colour.
bool nearColour(const QColor& actual, const char* expected)
{
    // The tolerance applies to each channel separately. For "#111111", which is 17 per channel,
    // values from 14 to 20 pass, while the light outline at 229 is far outside.
    const QColor wanted(expected);
    return std::abs(actual.red() - wanted.red()) <= 3 && std::abs(actual.green() - wanted.green()) <= 3
        && std::abs(actual.blue() - wanted.blue()) <= 3;
}

// Blank means fully transparent, whatever the colour. A null image has no pixels to visit and
// counts as blank too, so a cleared pixmap and a transparent one are both accepted.
bool isBlank(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() != 0)
                return false;
    return true;
}

} // namespace

class FilamentUpdateDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addFormWithAndWithoutCopy();
    void updateFormResults_data();
    void updateFormResults();
    void addTwiceSavesTheEmptiedCopy();
    void messagesFollowTheDevice_data();
    void messagesFollowTheDevice();
    void correctionRecordsAndPaintsSquares();
    void correctionIgnoredWhileDisabled();
    void applyingSendsAndClearsFactors();
    void freshScanDropsPendingFactors();
    void scanColourAndTransmissionDistance();
    void glowAndLedButtons();
    void saveAndCloseTakesTypedTags();
    void screenshot();
};

void FilamentUpdateDialogTest::initTestCase()
{
    // A fixed style keeps sizes and painting from depending on the desktop the tests run on.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // QSignalSpy keeps signal arguments as QVariant values, so the map type has to be known to the
    // meta-type system before UpdateRgbFactors is spied on.
    qRegisterMetaType<RgbFactors>();
}

void FilamentUpdateDialogTest::addFormWithAndWithoutCopy()
{
    auto record = makeRecord();
    // With false as the last argument the dialog works on the caller's own record, and the colour
    // passed in is left unused even though it differs from the record's.
    FilamentUpdateDialog own(record, "Edit", QColor(200, 0, 0), nullptr, false);
    QCOMPARE(own.windowTitle(), QStringLiteral("Add Filament"));
    QCOMPARE(own.filament(), record);
    QCOMPARE(record->color, QColor(10, 20, 30)); // the colour is not used
    QCOMPARE(own.firstButton()->text(), QStringLiteral("Add"));
    QCOMPARE(own.secondButton()->text(), QStringLiteral("Save and Close"));
    QCOMPARE(own.thirdButton()->text(), QStringLiteral("Cancel"));
    QVERIFY(own.row()->tdEditor()->isEnabled());
    QVERIFY(own.row()->isEditLayout());

    // With true the dialog makes a copy under a new uuid and gives it the passed colour, while the
    // name is carried over.
    FilamentUpdateDialog copy(record, "Add", QColor(200, 0, 0), nullptr, true);
    QVERIFY(copy.filament() != record);
    QVERIFY(copy.filament()->uuid != record->uuid);
    QCOMPARE(copy.filament()->color, QColor(200, 0, 0));
    // The Lab value has to be derived again from the new colour. A copy that kept the old one
    // would have a colour and a Lab value that disagree.
    QCOMPARE(copy.filament()->lab.L, colorToLab(QColor(200, 0, 0)).L);
    QCOMPARE(copy.filament()->name, QStringLiteral("Ink"));
    for (const char* name : {"original_color", "new_color", "SetFactorsButton", "GlowButton"}) {
        auto* widget = copy.findChild<QWidget*>(name);
        QVERIFY2(widget, name);
        // isHidden() asks whether the widget itself was hidden. The dialog has not been shown
        // here, so !isVisible() would be true for any child and prove nothing.
        QVERIFY(widget->isHidden());
    }
    QVERIFY(!copy.findChild<QWidget*>("SetFactorsButton")->isEnabled());
}

// The button column counts from 1, and the result column is what exec() must return. Cancel is
// button 3 but gives 0, the value of QDialog::Rejected.
void FilamentUpdateDialogTest::updateFormResults_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("Replace") << 1 << 1;
    QTest::newRow("Make New") << 2 << 2;
    QTest::newRow("Cancel") << 3 << 0;
}

void FilamentUpdateDialogTest::updateFormResults()
{
    QFETCH(int, button);
    QFETCH(int, result);
    auto record = makeRecord();
    FilamentUpdateDialog dialog(record, QColor(0, 0, 255));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Update Filament"));
    QCOMPARE(dialog.firstButton()->text(), QStringLiteral("Replace"));
    QCOMPARE(dialog.secondButton()->text(), QStringLiteral("Make New"));
    // This has to be set up before exec(), which does not return until the dialog is finished.
    whenModal<FilamentUpdateDialog>([button](FilamentUpdateDialog* d) {
        QPushButton* buttons[] = {d->firstButton(), d->secondButton(), d->thirdButton()};
        QTest::mouseClick(buttons[button - 1], Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), result);
    // These checks run for Cancel as well: the copy holds the new colour whichever button was
    // pressed, and the original stays as it was. A caller therefore has to go by the result of
    // exec() before using filament().
    QVERIFY(dialog.filament() != record);
    QVERIFY(dialog.filament()->uuid != record->uuid);
    QCOMPARE(dialog.filament()->color, QColor(0, 0, 255));
    QCOMPARE(record->color, QColor(10, 20, 30));
}

void FilamentUpdateDialogTest::addTwiceSavesTheEmptiedCopy()
{
    auto record = makeRecord();
    // Values other than the defaults are needed here, or the later check that the second record
    // was reset would pass without any reset.
    record->secondaryType = 2;
    record->secondaryStrength = 3.0f;
    FilamentUpdateDialog dialog(record, "Add New Filament", QColor(40, 50, 60), nullptr, true);
    QSignalSpy saved(&dialog, &FilamentUpdateDialog::SaveFilament);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
    // Holding the shared pointer keeps the first record reachable after the dialog has moved on to
    // another one, so both can be compared at the end.
    const FilamentDefPtr first = dialog.filament();
    QTest::mouseClick(dialog.firstButton(), Qt::LeftButton);
    // The second click comes with no scan or typing in between, so it saves the emptied record
    // that the first click left in the dialog.
    QTest::mouseClick(dialog.firstButton(), Qt::LeftButton);
    QCOMPARE(saved.count(), 2);
    QCOMPARE(saved.at(0).at(0).value<FilamentDefPtr>(), first);
    const auto second = saved.at(1).at(0).value<FilamentDefPtr>();
    QVERIFY(second != first);
    QVERIFY(second->uuid != first->uuid);
    QVERIFY(second->name.isEmpty());
    // Secondary type and strength go from 2 and 3.0 back to 0, and the secondary colour becomes
    // white. The main colour is the exception and stays at 40, 50, 60.
    QCOMPARE(second->secondaryType, 0);
    QCOMPARE(second->secondaryStrength, 0.0f);
    QCOMPARE(second->secondaryColor, QColor(Qt::white));
    QCOMPARE(second->color, QColor(40, 50, 60));
    QCOMPARE(first->name, QStringLiteral("Ink")); // the saved one is left alone
    QVERIFY(dialog.isSaved());
    QVERIFY(!dialog.row()->tdEditor()->isEnabled()); // the next scan brings the TD
    QVERIFY(dialog.isVisible());
}

// Each row gives the opening message and the texts expected after a save and after the next scan.
// The lower-case row shows that the device name is matched with regard to case: "kx-1 scan" is
// treated like an entry made by hand.
void FilamentUpdateDialogTest::messagesFollowTheDevice_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("afterAdd");
    QTest::addColumn<QString>("afterScan");
    QTest::newRow("device") << "KX-1 Scan Complete.  Set Brand/Name/Type" << "Waiting for new KX-1 Scan"
                            << "KX-1 Scan Complete.  Set Brand/Name/Type";
    QTest::newRow("by hand") << "Add New Filament" << "Enter new Filament Information"
                             << "Enter new Filament Information";
    QTest::newRow("lower-case kx-1") << "kx-1 scan" << "Enter new Filament Information"
                                     << "Enter new Filament Information";
}

void FilamentUpdateDialogTest::messagesFollowTheDevice()
{
    QFETCH(QString, message);
    QFETCH(QString, afterAdd);
    QFETCH(QString, afterScan);
    FilamentUpdateDialog dialog(makeRecord(), message, QColor(1, 2, 3), nullptr, true);
    QCOMPARE(dialog.messageLabel()->text(), message);
    dialog.save();
    QCOMPARE(dialog.messageLabel()->text(), afterAdd);
    // The scanned record has an empty name, and its distance of 8.4 differs from the 3.2 of
    // makeRecord, so the value checked below can only have come from the scan.
    auto scanned = makeRecord(QColor(90, 90, 90), QString());
    scanned->transmissivity = 8.4;
    dialog.applyScanResult(scanned);
    QCOMPARE(dialog.messageLabel()->text(), afterScan);
    // A scan starts a new unsaved entry: it clears the saved state that save() set and makes the
    // distance editor usable again. The dialog takes over the values under a uuid of its own
    // instead of adopting the scanned object.
    QVERIFY(!dialog.isSaved());
    QVERIFY(dialog.filament() != scanned);
    QVERIFY(dialog.filament()->uuid != scanned->uuid);
    QCOMPARE(dialog.filament()->color, QColor(90, 90, 90));
    QCOMPARE(dialog.filament()->transmissivity, 8.4);
    QVERIFY(dialog.row()->tdEditor()->isEnabled());
}

void FilamentUpdateDialogTest::correctionRecordsAndPaintsSquares()
{
    auto record = makeRecord(QColor(10, 20, 30));
    FilamentUpdateDialog dialog(record, "KX-1 Scan Complete.  Set Brand/Name/Type", QColor(10, 20, 30), nullptr,
                                true);
    // Must be on before the colour is changed, because changes made while it is off leave no
    // factors behind.
    dialog.correctionEnabled = true;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
    // Through the row's real colour dialog, accepted with the adjusted colour.
    whenModal<QColorDialog>([](QColorDialog* picker) {
        picker->setCurrentColor(QColor(200, 100, 50));
        picker->accept();
    });
    FilamentRow* row = dialog.row();
    // The double click is sent to the row, so the centre of the swatch is first converted to row
    // coordinates. The colour dialog opened by it is answered by the callback above.
    QTest::mouseDClick(row, Qt::LeftButton, {}, row->swatch()->mapTo(row, row->swatch()->rect().center()));
    const auto& factors = dialog.correctionFactors();
    // The factors are the channels of the adjusted colour as they stand, not ratios to the
    // original: red is 200, not 200 / 10 = 20.
    QCOMPARE(factors.at("red_factor"), 200);
    QCOMPARE(factors.at("green_factor"), 100);
    QCOMPARE(factors.at("blue_factor"), 50);
    QVERIFY(dialog.findChild<QPushButton*>("SetFactorsButton")->isEnabled());
    const QImage original = squareImage(dialog, "original_color");
    const QImage adjusted = squareImage(dialog, "new_color");
    QCOMPARE(original.size(), QSize(25, 25));
    // The outline contrasts with the colour it surrounds: dark around the brighter 200, 100, 50
    // and light around the dark 10, 20, 30.
    QVERIFY2(nearColour(outlineOf(adjusted), "#111111"), qPrintable(outlineOf(adjusted).name()));
    QVERIFY2(nearColour(outlineOf(original), "#e5e5e5"), qPrintable(outlineOf(original).name()));
    QCOMPARE(adjusted.pixelColor(12, 12), QColor(200, 100, 50));
    QCOMPARE(dialog.filament()->color, QColor(200, 100, 50));
}

// Two conditions each keep the factors empty: correction being switched off, and an adjusted
// colour equal to the original. The second is tried with correction on, so that it is tested by
// itself.
void FilamentUpdateDialogTest::correctionIgnoredWhileDisabled()
{
    FilamentUpdateDialog dialog(makeRecord(), "KX-1", QColor(10, 20, 30), nullptr, true);
    dialog.colorChanged(QColor(10, 20, 30), QColor(200, 100, 50));
    QVERIFY(dialog.correctionFactors().empty());
    dialog.correctionEnabled = true;
    dialog.colorChanged(QColor(10, 20, 30), QColor(10, 20, 30)); // unchanged
    QVERIFY(dialog.correctionFactors().empty());
    QVERIFY(!dialog.findChild<QPushButton*>("SetFactorsButton")->isEnabled());
}

void FilamentUpdateDialogTest::applyingSendsAndClearsFactors()
{
    FilamentUpdateDialog dialog(makeRecord(), "KX-1", QColor(10, 20, 30), nullptr, true);
    dialog.correctionEnabled = true;
    auto* apply = dialog.findChild<QPushButton*>("SetFactorsButton");
    apply->show();
    QSignalSpy sent(&dialog, &FilamentUpdateDialog::UpdateRgbFactors);
    // This has to come before the click, since it enables the button and click() does nothing on a
    // disabled one.
    dialog.colorChanged(QColor(10, 20, 30), QColor(200, 100, 50));
    apply->click();
    QCOMPARE(sent.count(), 1);
    const auto factors = sent.at(0).at(0).value<RgbFactors>();
    const RgbFactors expected{{"blue_factor", 50}, {"green_factor", 100}, {"red_factor", 200}};
    QVERIFY(factors == expected);
    QVERIFY(dialog.correctionFactors().empty());
    // Sending the factors also wipes both squares, so the dialog no longer shows a correction that
    // has already been handed over.
    QVERIFY(isBlank(squareImage(dialog, "original_color")));
    QVERIFY(isBlank(squareImage(dialog, "new_color")));
    QVERIFY(apply->isEnabled()); // keeps its state
    apply->click();              // nothing pending: an empty map
    QCOMPARE(sent.count(), 2);
    QVERIFY(sent.at(1).at(0).value<RgbFactors>().empty());
}

// A new scan makes the pending correction meaningless, as it belonged to the previous colour.
// Unlike applying the factors, this also disables the button.
void FilamentUpdateDialogTest::freshScanDropsPendingFactors()
{
    FilamentUpdateDialog dialog(makeRecord(), "KX-1", QColor(10, 20, 30), nullptr, true);
    dialog.correctionEnabled = true;
    dialog.colorChanged(QColor(10, 20, 30), QColor(200, 100, 50));
    QVERIFY(!dialog.correctionFactors().empty());
    dialog.applyScanResult(makeRecord(QColor(5, 5, 5)));
    QVERIFY(dialog.correctionFactors().empty());
    QVERIFY(!dialog.findChild<QPushButton*>("SetFactorsButton")->isEnabled());
    QVERIFY(isBlank(squareImage(dialog, "original_color")));
    QVERIFY(isBlank(squareImage(dialog, "new_color")));
}

void FilamentUpdateDialogTest::scanColourAndTransmissionDistance()
{
    auto record = makeRecord();
    // The dialog edits the record itself here, so the scanned colour and distance can be read
    // straight from the record.
    FilamentUpdateDialog dialog(record, "KX-1", QColor(10, 20, 30), nullptr, false);
    dialog.correctionEnabled = true;
    dialog.colorChanged(QColor(10, 20, 30), QColor(200, 100, 50));
    QSignalSpy scanRequested(&dialog, &FilamentUpdateDialog::DetailedScan);
    dialog.scanButton()->click();
    QCOMPARE(scanRequested.count(), 1);
    QVERIFY(dialog.scanInProgress());
    QCOMPARE(dialog.scanStatusLabel()->text(), QStringLiteral("Color Scan In Progress"));
    // Completion does three things at once: it stores the colour, drops the factors recorded for
    // the old colour and ends the running state that the click began.
    dialog.showScanCompleted(QColor(70, 80, 90));
    QCOMPARE(record->color, QColor(70, 80, 90));
    QVERIFY(dialog.correctionFactors().empty());
    QVERIFY(!dialog.scanInProgress());
    QCOMPARE(dialog.scanStatusLabel()->text(), QStringLiteral("Scan Completed"));
    // The value has to reach both the record and the editor, or the form would show something
    // other than what gets saved.
    dialog.setTransmissionDistance(12.3);
    QCOMPARE(record->transmissivity, 12.3);
    QCOMPARE(dialog.row()->tdEditor()->value(), 12.3);
}

void FilamentUpdateDialogTest::glowAndLedButtons()
{
    FilamentUpdateDialog add(makeRecord(), "KX-1", QColor(), nullptr, true);
    QSignalSpy glow(&add, &FilamentUpdateDialog::ReadGlow);
    // The button is hidden in this form, but click() only requires it to be enabled, so the signal
    // can be tested without showing anything.
    add.findChild<QPushButton*>("GlowButton")->click();
    QCOMPARE(glow.count(), 1);
    QSignalSpy explain(&add, &FilamentUpdateDialog::LaunchTDDialog);
    // Emitting the label's signal stands in for a user clicking the link in the caption.
    emit add.row()->tdCaption()->linkActivated("tintara:launchTDDialog");
    QCOMPARE(explain.count(), 1);

    FilamentUpdateDialog update(makeRecord(), QColor(1, 1, 1));
    QSignalSpy led(&update, &FilamentUpdateDialog::LEDCalibration);
    // Clicking in list order makes the recorded values follow the order of the buttons, so the
    // final comparison checks both the values and the order.
    QCOMPARE(update.ledButtons().size(), size_t(5));
    for (QPushButton* button : update.ledButtons()) {
        QVERIFY(button->isHidden());
        button->click();
    }
    QList<float> values;
    for (const auto& call : led)
        values << call.at(0).toFloat();
    QCOMPARE(values, (QList<float>{0.9f, 0.95f, -1.0f, 1.05f, 1.1f}));
}

void FilamentUpdateDialogTest::saveAndCloseTakesTypedTags()
{
    auto record = makeRecord();
    FilamentUpdateDialog dialog(record, "Add", QColor(), nullptr, false);
    whenModal<FilamentUpdateDialog>([](FilamentUpdateDialog* d) {
        // Keys go to the active window only: a dialog shown a moment ago may
        // not have been activated yet, and focus changes in an inactive window
        // send no focus-out that would commit the typed name.
        if (!QTest::qWaitForWindowActive(d, 10000)) {
            // QFAIL only returns from this callback. Without the reject() first, exec() would go
            // on waiting for a button.
            d->reject();
            QFAIL("The dialog was never activated");
        }
        auto* name = qobject_cast<QLineEdit*>(d->row()->nameWidget());
        name->setFocus();
        // With the old text selected, the first key replaces "Ink" instead of adding to it.
        name->selectAll();
        QTest::keyClicks(name, "Typed Name");
        // The tag is only placed in the input and never confirmed with a key, so the button has to
        // collect it when saving.
        d->row()->tagEditor()->input()->setText("dlgTyped");
        QTest::mouseClick(d->secondButton(), Qt::LeftButton);
    });
    // The second button of the add form gives 1, whereas in the update form the second button
    // gives 2.
    QCOMPARE(dialog.exec(), 1);
    QCOMPARE(record->name, QStringLiteral("Typed Name")); // committed by the focus move
    QVERIFY(record->tags().contains("dlgTyped"));
}

// Writes pictures for a person to look at and is skipped unless the environment variable names a
// directory. It compares nothing and fails only if a window is not exposed or a file cannot be
// saved.
void FilamentUpdateDialogTest::screenshot()
{
    const QString dir = qEnvironmentVariable("TINTARA_SHOTS");
    if (dir.isEmpty())
        QSKIP("TINTARA_SHOTS not set");
    auto record = makeRecord(QColor(10, 20, 30), QString());
    record->addTag("Matte", true);
    FilamentUpdateDialog dialog(record, "KX-1 Scan Complete.  Set Brand/Name/Type", QColor(10, 20, 30), nullptr,
                                true);
    dialog.correctionEnabled = true;
    // The correction widgets start hidden in this form and are shown for the picture. Layout items
    // such as spacers have no widget, hence the null check.
    for (int i = 0; i < dialog.correctionRow()->count(); ++i)
        if (QWidget* widget = dialog.correctionRow()->itemAt(i)->widget())
            widget->show();
    dialog.colorChanged(QColor(10, 20, 30), QColor(200, 100, 50));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
    QTest::qWait(200);
    // Saving does not create directories, so the target has to exist first.
    QDir().mkpath(dir);
    QVERIFY(dialog.grab().save(dir + "/filament_add_dialog.png"));
    FilamentUpdateDialog update(makeRecord(QColor(200, 40, 40), "Red"), QColor(0, 0, 255));
    update.show();
    QVERIFY(QTest::qWaitForWindowExposed(&update, 30000));
    QTest::qWait(200);
    QVERIFY(update.grab().save(dir + "/filament_update_dialog.png"));
}

// Widgets need a QApplication, which this macro creates. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(FilamentUpdateDialogTest)
#include "tst_filamentupdatedialog.moc"
