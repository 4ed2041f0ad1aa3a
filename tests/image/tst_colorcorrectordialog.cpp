/*
 * Drives the correction dialog as a user would, by clicking buttons, moving sliders and feeding
 * sensor samples, then inspects its widgets and the corrector behind it. Clicks that open a colour
 * or file dialog block until it closes, so the helpers arm a timer beforehand that answers from
 * inside the nested event loop. The weight scale and the remembered table path outlive a dialog,
 * and are reset before each test. Some tests wait on real time, because the dialog loads its last
 * table from a timer after construction. A final test paints the heat map into an image and reads
 * back its pixels.
 */
#include "image/ColorCorrectorDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
// Answers the next modal dialog from a timer: the test's clicks block in exec().
void answerNextDialog(std::function<void(QWidget*)> answer)
{
    auto* timer = new QTimer;
    timer->setInterval(50);
    // The timer's lambda is not mutable, so the dialog seen last is kept behind a shared pointer.
    // The QPointer inside clears itself when that dialog is destroyed, so a later one at the same
    // address is not mistaken for it.
    auto seen = std::make_shared<QPointer<QWidget>>();
    QObject::connect(timer, &QTimer::timeout, [timer, answer, seen] {
        QWidget* modal = QApplication::activeModalWidget();
        // Other modal windows are left alone; only a visible colour or file dialog counts.
        if (!modal || !modal->isVisible() || !(qobject_cast<QColorDialog*>(modal) || qobject_cast<QFileDialog*>(modal)))
            return;
        // Answer on the second tick that finds it: its exec() loop runs by then.
        if (*seen != modal) {
            *seen = modal;
            return;
        }
        {
            {
                // Stopped before answering, so that events handled during the answer cannot
                // trigger a second one. Deletion is deferred because this code runs inside the
                // timer's own signal.
                timer->stop();
                timer->deleteLater();
                answer(modal);
            }
        }
    });
    timer->start();
}

void chooseColour(QColor colour)
{
    // The colour is captured by value: the answer runs later, from the timer, after this function
    // has returned.
    answerNextDialog([colour](QWidget* w) {
        auto* d = qobject_cast<QColorDialog*>(w);
        d->setCurrentColor(colour);
        d->accept();
    });
}

// An empty path stands for the user pressing cancel.
void chooseFile(QString path)
{
    answerNextDialog([path](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (path.isEmpty()) {
            d->reject();
        } else {
            d->setDirectory(QFileInfo(path).absolutePath());
            d->selectFile(QFileInfo(path).fileName());
            // This is the name of the line edit inside Qt's own file dialog, so it exists only
            // when native dialogs are off. findChild gives null otherwise, hence the check.
            if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->setText(QFileInfo(path).fileName());
            // accept() would wait for the folder listing.
            static_cast<QDialog*>(d)->done(QDialog::Accepted);
        }
    });
}
} // namespace

class TestColorCorrectorDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The helpers need Qt's own dialogs: a native one would not expose the child widgets they
        // fill in.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }
    void init()
    {
        ColorCorrector::setWeightScale(100.0);
        // A path left by an earlier test would make the next dialog load that table about a second
        // after it is built.
        setColorCorrectorLastTable(QString());
    }

    void layoutAndStartingState()
    {
        ColorCorrectorDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Color Correction"));
        QCOMPARE(dialog.minimumSize(), QSize(700, 400));
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Ready"));
        QVERIFY(dialog.adjustPointsBox()->isChecked());
        // Six columns: the sensor reading in the first three, the chosen target in the others.
        QCOMPARE(dialog.feedbackTable()->columnCount(), 6);
        // The influence slider shows the scale in force and reaches beyond it.
        QCOMPARE(dialog.influenceSlider()->value(), 10000);
        QVERIFY(dialog.influenceSlider()->maximum() >= 10000);
        QCOMPARE(dialog.influenceLabel()->text(), QStringLiteral("100.00"));
        QCOMPARE(ColorCorrector::weightScale(), 100.0);
        dialog.influenceSlider()->setValue(9999);
        // The expected value repeats the float division, as a double 99.99 would not match closely
        // enough.
        QCOMPARE(ColorCorrector::weightScale(), double(9999.0f / 100.0f));
        QCOMPARE(dialog.influenceLabel()->text(), QStringLiteral("99.99"));
    }

    void readingsShowAndCalibrate()
    {
        ColorCorrectorDialog dialog;
        dialog.receiveSensorSample(11400, 11400, 11400);
        QVERIFY(dialog.sensorLabel()->text().startsWith(QStringLiteral("Sensor: R:11400 G:11400 B:11400\nDefault: R:")));
        QVERIFY(dialog.sensorSwatch()->styleSheet().startsWith(QStringLiteral("background-color: rgb(")));
        QVERIFY(dialog.correctedLabel()->text().startsWith(QStringLiteral("Corrected: R:")));

        // From here on samples feed the calibration: the first is taken as black, the second as
        // white.
        dialog.button(QStringLiteral("Start Calibration"))->click();
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Calibration started. Scan black point first."));
        // "Adjust Color" while calibrating does nothing (no dialog opens).
        dialog.button(QStringLiteral("Adjust Color"))->click();
        QVERIFY(dialog.corrector()->calibrating);
        QCOMPARE(dialog.corrector()->calibrationStep, 0);
        dialog.receiveSensorSample(500, 600, 700);
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Black point set, scan white point next."));
        dialog.receiveSensorSample(30000, 31000, 32000);
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Calibration complete!"));
        QCOMPARE(dialog.corrector()->blackPoint, (RGBData{500, 600, 700}));
        QCOMPARE(dialog.corrector()->whitePoint, (RGBData{30000, 31000, 32000}));
        // The two calibration samples are not treated as readings, so the last one is still that
        // from before the start.
        QCOMPARE(dialog.lastReading(), (RGBData{11400, 11400, 11400}));
        // Tracked list: black point, then white point.
        QCOMPARE(dialog.trackedList()->count(), 2);
    }

    void feedbackFromTheColourDialogAndRemoval()
    {
        ColorCorrectorDialog dialog;
        dialog.show();
        dialog.receiveSensorSample(5000, 6000, 7000);
        // Armed before the click, since the click blocks inside the colour dialog.
        chooseColour(QColor(10, 200, 30));
        dialog.button(QStringLiteral("Adjust Color"))->click();
        QCOMPARE(dialog.corrector()->points.size(), 1);
        QCOMPARE(dialog.feedbackTable()->rowCount(), 1);
        QCOMPARE(dialog.feedbackTable()->item(0, 3)->text(), QStringLiteral("10"));
        // The current reading now sits exactly on a feedback point, so its corrected colour is the
        // chosen target itself.
        QCOMPARE(dialog.lastCorrected(), (RGBData{10, 200, 30}));

        // Double click on the corrected swatch opens the colour dialog too.
        dialog.receiveSensorSample(1234567, 2, 3);
        chooseColour(QColor(1, 2, 3));
        QTest::mouseDClick(dialog.correctedSwatch(), Qt::LeftButton);
        QCOMPARE(dialog.corrector()->points.size(), 2);
        // The table shows six significant digits, so 1234567 appears as 1.23457e+06. Reading that
        // text back would give 1234570, which matches no point. The removal below therefore has to
        // use the stored value and not the cell text.
        QCOMPARE(dialog.feedbackTable()->item(1, 0)->text(), QStringLiteral("1.23457e+06"));

        // Removing the selected row removes that exact reading.
        dialog.feedbackTable()->setCurrentCell(1, 0);
        dialog.button(QStringLiteral("Remove Selected Correction"))->click();
        QCOMPARE(dialog.corrector()->points.size(), 1);
        QCOMPARE(dialog.corrector()->points[0].sensor, (RGBData{5000, 6000, 7000}));

        dialog.button(QStringLiteral("Add Current Color"))->click();
        // Removing the correction leaves the current reading alone, so 1234567, 2, 3 is what gets
        // tracked. The list shows three rows because the black and white points are listed along
        // with it.
        QCOMPARE(dialog.trackedColors().size(), 1);
        QCOMPARE(dialog.trackedList()->count(), 3);
        QVERIFY(dialog.trackedList()->item(1)->text().startsWith(QStringLiteral("Sensor: R:1234567 G:2 B:3 → Corrected:")));

        dialog.button(QStringLiteral("Remove Last Adjustment"))->click();
        QVERIFY(dialog.corrector()->points.isEmpty());
        QCOMPARE(dialog.feedbackTable()->rowCount(), 0);
        dialog.button(QStringLiteral("Clear LUT"))->click();
        QVERIFY(dialog.trackedColors().isEmpty());
    }

    void saveAndLoadTheTableWithTrackedColours()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("table.csv"));
        {
            ColorCorrectorDialog dialog;
            dialog.show();
            QSignalSpy saved(&dialog, &ColorCorrectorDialog::TableSaved);
            chooseFile(QString());
            dialog.button(QStringLiteral("Save Table"))->click();
            QCOMPARE(saved.count(), 0); // a cancel writes nothing and announces nothing

            dialog.gainSlider(0)->setValue(150);
            // Gain sliders also count in hundredths: 150 means 1.5, here for index 0, the first
            // channel.
            QCOMPARE(dialog.corrector()->lutScale[0], 1.5);
            dialog.receiveSensorSample(4000, 5000, 6000);
            dialog.button(QStringLiteral("Add Current Color"))->click();
            dialog.influenceSlider()->setValue(9000);
            chooseFile(path);
            dialog.button(QStringLiteral("Save Table"))->click();
            QCOMPARE(colorCorrectorLastTable(), path);
            QCOMPARE(saved.count(), 1);
            QCOMPARE(saved[0][0].toString(), path);
            // Tracked colours are stored beside the table, under the same path with ".track"
            // added.
            QVERIFY(QFile::exists(path + QStringLiteral(".track")));
            QCOMPARE(colorCorrectorLastTable(), path);
        }
        // The saved scale loads exactly.
        ColorCorrector::setWeightScale(100.0);
        ColorCorrectorDialog dialog;
        dialog.show();
        chooseFile(path);
        dialog.button(QStringLiteral("Load Table"))->click();
        QCOMPARE(ColorCorrector::weightScale(), 90.0);
        QCOMPARE(dialog.influenceSlider()->value(), 9000);
        QCOMPARE(dialog.gainSlider(0)->value(), 150);
        QCOMPARE(dialog.trackedColors().size(), 1);
        QCOMPARE(dialog.trackedColors()[0], (RGBData{4000, 5000, 6000}));

        // A larger scale widens the slider and stays exact.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write("Weight Scale,250.125\n");
        }
        chooseFile(path);
        dialog.button(QStringLiteral("Load Table"))->click();
        // 250.125 would be position 25012.5, which a whole-number slider cannot hold. The scale
        // must stay as loaded and not be overwritten by the slider's rounded value, while the
        // maximum grows to at least 25013.
        QCOMPARE(ColorCorrector::weightScale(), 250.125);
        QVERIFY(dialog.influenceSlider()->maximum() >= 25013);
    }

    void startupLoadAndBrokenTrackFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Black Point,100,100,100\nWhite Point,20000,20000,20000\nLUT Scale,1,1,1\nWeight Scale,100\n");
            QFile t(path + QStringLiteral(".track"));
            QVERIFY(t.open(QIODevice::WriteOnly));
            // Only a line of exactly three finite numbers counts. Those with two or four fields,
            // the one with nan and the binary one are skipped, which leaves 10, 20, 30.
            t.write("1,2\n1,2,3,4\n10,20,30\nnan,1,2\n\x01\x02\n");
        }
        // Set before the dialog is built, as that is where the delayed load starts from.
        setColorCorrectorLastTable(path);
        ColorCorrectorDialog dialog;
        // Runs the event loop while polling, so the dialog's load timer can fire; a plain check
        // here would come too early.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.trackedColors().size(), 1, 3000);
        QCOMPARE(dialog.trackedColors()[0], (RGBData{10, 20, 30}));
        QCOMPARE(dialog.corrector()->blackPoint, (RGBData{100, 100, 100}));

        // Calibration after a load rescales the tracked colours.
        dialog.startCalibration();
        dialog.receiveSensorSample(200, 200, 200);
        dialog.receiveSensorSample(40200, 40200, 40200);
        // The colour lies below the old black point, so its relative place is negative: -90 /
        // 19900. It is carried over without clamping and lands near 19.1, whereas clamping would
        // have given 200.
        QCOMPARE(dialog.trackedColors()[0].r, (10.0 - 100) / 19900 * 40000 + 200);
    }

    void missingLastTableOnlyLogs()
    {
        setColorCorrectorLastTable(QStringLiteral("/no/such/table.csv"));
        // Two warnings are expected, one for the table and one for its tracked colours. An ignored
        // message that never arrives fails the test, so these lines also prove that the load was
        // tried.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load file"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No tracking color file found"));
        ColorCorrectorDialog dialog;
        // The dialog looks for its last table from a timer of a second:
        // a timer started after it, with a longer wait, fires after it.
        QObject witness;
        bool looked = false;
        // The witness is the context object, so the callback is dropped if it is destroyed first.
        // The long limit below only matters on a slow machine.
        QTimer::singleShot(1200, Qt::PreciseTimer, &witness, [&looked] { looked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(looked, 60000);
        QVERIFY(dialog.corrector()->points.isEmpty());
        ColorCorrector main({800, 800, 800}, {12000, 16000, 20000});
        // A registered message is used up by one match, so this second attempt needs its own. The
        // failed reload must leave the points of the given corrector as they were.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load file"));
        ColorCorrector::reloadLastTable(&main);
        QCOMPARE(main.blackPoint, (RGBData{800, 800, 800}));
    }

    void screenshot()
    {
        const QString dir = qEnvironmentVariable("TINTARA_SHOT_DIR");
        // Runs only on request, as it writes an image to the folder named in the environment.
        if (dir.isEmpty())
            QSKIP("TINTARA_SHOT_DIR not set");
        QDir().mkpath(dir);
        ColorCorrectorDialog dialog;
        dialog.resize(900, 640);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        const int readings[4][3] = {{5000, 6000, 7000}, {15000, 9000, 3000}, {2500, 12000, 20000}, {11000, 11000, 11000}};
        for (const auto& r : readings) {
            dialog.receiveSensorSample(r[0], r[1], r[2]);
            dialog.button(QStringLiteral("Add Current Color"))->click();
        }
        dialog.receiveSensorSample(15000, 9000, 3000);
        chooseColour(QColor(230, 120, 20));
        dialog.button(QStringLiteral("Adjust Color"))->click();
        // A reading near the corrected one but not on it, so the picture does not just show the
        // chosen target.
        dialog.receiveSensorSample(12000, 8000, 4000);
        QTest::qWait(100);
        QVERIFY(dialog.grab().save(dir + QStringLiteral("/corrector_dialog.png")));
    }

    void heatMapPaintsOnlyWithData()
    {
        ColorHeatMap map;
        map.resize(360, 100);
        QImage empty(360, 100, QImage::Format_ARGB32);
        empty.fill(Qt::transparent);
        // Passing DrawChildren alone leaves out the window background, so pixels the map does not
        // paint stay transparent and the alpha checks mean something.
        map.render(&empty, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(empty.pixelColor(5, 99).alpha(), 0);
        auto histogram = QSharedPointer<QMap<int, quint64>>::create();
        (*histogram)[0] = 10;
        (*histogram)[120] = 5;
        int data = 0;
        map.setHistogram(histogram, &data);
        QImage shot(360, 100, QImage::Format_ARGB32);
        shot.fill(Qt::transparent);
        map.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        // At 360 pixels wide, one column stands for one hue: column 0 is red and column 120 is
        // green. Heights are relative to the largest count: 10 reaches the top, while 5 fills
        // about the lower half, so row 99 is green and row 40 is empty.
        QCOMPARE(shot.pixelColor(0, 99), QColor(255, 0, 0));
        QCOMPARE(shot.pixelColor(0, 1), QColor(255, 0, 0));
        QCOMPARE(shot.pixelColor(120, 99), QColor(0, 255, 0));
        QCOMPARE(shot.pixelColor(120, 40).alpha(), 0);
    }
};

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestColorCorrectorDialog)
#include "tst_colorcorrectordialog.moc"
