// The device settings editor: reading and writing settings.py, the layout per
// firmware version and model, and the change text sent to the device.
#include "../support/TestFiles.h"
#include <kx1/KX1SettingsDialog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Version parts as separate strings, major first; layouts_data labels this list 2.1.0. The raw
// sample and scale boxes stay hidden for it, yet their states are still read and saved, as the
// round trip below relies on.
const QStringList Comms2{QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("0")};

} // namespace

// Tests drive a KX1SettingsDialog through its widgets and judge it by the bytes it writes, by what
// a second dialog reads back, or by the text from GetSettingsDeltas. The constructor reads the
// file at the given path, so a test that needs certain contents must write them before it builds
// the dialog.
class TestKX1Settings : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Only names the file. The folder lives as long as this test object, so every test function
    // shares one path.
    QString path() const { return dir.filePath(QStringLiteral("settings.py")); }

private slots:
    // Qt Test runs init before each test function and before each data row, so a file saved by one
    // row can't feed the next. With no file there, remove just returns false.
    void init() { QFile::remove(path()); }

    // After init there is no settings.py, so the dialog falls back to its defaults and the write
    // shows them.
    void defaultsAreWrittenInFixedForm()
    {
        KX1SettingsDialog dialog(path(), Comms2, TD::KX1, nullptr);
        dialog.WriteSettings(path());
        // The whole file is compared byte for byte: key order, key case, comment wording and line
        // ends. A change to any comment text in the writer, even its spelling, has to be made here
        // as well. RGB_Enabled is the reverse of its check box: True stands for an unticked
        // disable color box.
        const QByteArray expected = "display_type = \"SSD1306\" # SH1106 or SSD1306\n"
                                    "display_flip = False # Rotate the screen image 180 degrees so filament is fed in "
                                    "through the left\n"
                                    "color_rgb = False # Display colors as (R, G, B) Decimal values instead of "
                                    "#rrggbb Hex codes\n"
                                    "continuous_mode = False # Will allow continuous mode to begin after the "
                                    "continuous_start_time elapses\n"
                                    "continuous_color = False # Only will be enabled if continuous_mode is also "
                                    "enabled\n"
                                    "RGB_Enabled = True # Don't use the color sensor when this is false\n"
                                    "sample_rate = 1 # Seconds between scans, color may force the rate to be longer "
                                    "than actaully setting\n"
                                    "continuous_start_time = 1 # Seconds before continuous starts after initial scan\n"
                                    "optical_button = False # Use the KX-1 sensors to act as a switch in the case of "
                                    "switch failure\n"
                                    "output_raw_rgb = False # Return both interpreted RGB and Raw sensor samples\n"
                                    "scale_adjustment = False # Scale the total values after adjustment\n"
                                    "scale_output = False # Scale the total values after correction before clamping\n"
                                    "screen_mirror = False # Mirror the screen to serial so that Tintara can display "
                                    "it\n";
        QCOMPARE(readBytes(path()), expected);
    }

    // Sets values that differ from the defaults, saves through the button, then reads the file
    // with a fresh dialog so that nothing can survive in memory alone.
    void roundTripKeepsStatesAndUnknownLines()
    {
        QVERIFY(writeBytes(path(), "alpha = 1 # first\nbeta = 'x'\n"));
        {
            KX1SettingsDialog dialog(path(), Comms2, TD::KX1, nullptr);
            // Index 2 is SH1107. The item text carries its own double quotes, as the second dialog
            // shows, and so matches the quoted form in the file.
            dialog.screenTypeBox()->setCurrentIndex(2);
            dialog.flipDisplayBox()->setChecked(true);
            dialog.colorRgbBox()->setChecked(true);
            dialog.disableColorBox()->setChecked(true);
            dialog.opticalButtonBox()->setChecked(true);
            dialog.rawSamplesBox()->setChecked(true);
            dialog.scaleOutputBox()->setChecked(true);
            dialog.screenMirrorBox()->setChecked(true);
            dialog.sampleRateSlider()->setValue(17);
            dialog.startDelaySlider()->setValue(42);
            // Goes through the button rather than WriteSettings, to prove that saving both writes
            // the file and ends the dialog as accepted.
            QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        KX1SettingsDialog again(path(), Comms2, TD::KX1, nullptr);
        QCOMPARE(again.screenTypeBox()->currentText(), QStringLiteral("\"SH1107\""));
        QVERIFY(again.flipDisplayBox()->isChecked());
        QVERIFY(again.colorRgbBox()->isChecked());
        QVERIFY(again.disableColorBox()->isChecked());
        // Follows from the ticked disable color box: with the color sensor off, continuous color
        // can't be chosen.
        QVERIFY(!again.continuousColorBox()->isEnabled());
        QVERIFY(again.opticalButtonBox()->isChecked());
        QVERIFY(again.rawSamplesBox()->isChecked());
        // The one scale flag left alone, which shows that the two scale keys aren't mixed up.
        QVERIFY(!again.scaleAdjustmentBox()->isChecked());
        QVERIFY(again.scaleOutputBox()->isChecked());
        QVERIFY(again.screenMirrorBox()->isChecked());
        QCOMPARE(again.sampleRateSlider()->value(), 17);
        QCOMPARE(again.startDelaySlider()->value(), 42);
        // The first read cut "alpha = 1 # first" at the # and kept the space before it, as the
        // file check below shows. Read again without a comment, the line loses that space too.
        QCOMPARE(again.extraSettingLines(), (QStringList{"alpha = 1", "beta = 'x'"}));
        // Lines with unknown keys go after screen_mirror, the last known key, in the order they
        // were read.
        QVERIFY(readBytes(path()).endsWith("screen_mirror = True # Mirror the screen to serial so that Tintara can "
                                         "display it\nalpha = 1 \nbeta = 'x'\n"));
        // Nothing was edited since loading, so only the closing line is left. The unknown alpha
        // and beta lines aren't sent.
        QCOMPARE(again.GetSettingsDeltas(), QStringLiteral("done\n"));
    }

    // Saves continuous color on with continuous mode off, a pair the reader doesn't keep: a true
    // continuous_color ticks the continuous TD box as well.
    void continuousColorAloneReadsBackWithContinuousTd()
    {
        {
            KX1SettingsDialog dialog(path(), Comms2, TD::KX1, nullptr);
            dialog.continuousColorBox()->setChecked(true);
            // Unticked after the color box, so the file gets continuous_mode = False whatever
            // ticking color may do to this box.
            dialog.continuousTdBox()->setChecked(false);
            dialog.WriteSettings(path());
        }
        KX1SettingsDialog again(path(), Comms2, TD::KX1, nullptr);
        QVERIFY(again.continuousColorBox()->isChecked());
        QVERIFY(again.continuousTdBox()->isChecked());
        // Changes are measured against the values in the file. The file says False and the box is
        // now ticked, so continuous_mode is sent, while continuous_color agrees with the file and
        // is left out.
        QCOMPARE(again.GetSettingsDeltas(), QStringLiteral("continuous_mode = True\ndone\n"));
    }

    // Blank and comment lines, CRLF endings: every key after them still counts,
    // and comments pass through to the written file.
    void blankAndCommentLinesDoNotStopReading()
    {
        // Mixes known keys, blank lines, comment lines and a line without an equals sign, so a
        // reader that stops at the first odd line would miss sample_rate.
        QVERIFY(writeBytes(path(), "# device settings\r\n\r\ndisplay_type = \"SH1106\"\r\n\r\n# flags\r\n"
                          "screen_mirror = True\r\nnot a setting\r\nsample_rate = 7 # s\r\nfoo = 1 # note\r\n"));
        KX1SettingsDialog dialog(path(), Comms2, TD::KX1, nullptr);
        QCOMPARE(dialog.screenTypeBox()->currentText(), QStringLiteral("\"SH1106\""));
        QVERIFY(dialog.screenMirrorBox()->isChecked());
        QCOMPARE(dialog.sampleRateSlider()->value(), 7);
        // Blank lines are dropped and whole comment lines are kept. "foo = 1 # note" is cut at the
        // #, which leaves its trailing space.
        QCOMPARE(dialog.extraSettingLines(),
                 (QStringList{"# device settings", "# flags", "not a setting", "foo = 1 "}));
        dialog.WriteSettings(path());
        const QByteArray written = readBytes(path());
        // The CRLF input comes back with plain line feeds, so no carriage return may cling to a
        // kept line or a value.
        QVERIFY(!written.contains('\r'));
        QVERIFY(written.endsWith("\n# device settings\n# flags\nnot a setting\nfoo = 1 \n"));
        QVERIFY(written.contains("screen_mirror = True #"));
        QVERIFY(written.contains("sample_rate = 7 #"));
    }

    // Each row holds one line of a file and the flip state, screen type and sample rate it should
    // give. Columns that the line doesn't touch expect the defaults: False, "SSD1306" and 1.
    void valuesRead_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("rate");
        // Key case is ignored on reading, but value case is not: the next row's lower-case true
        // counts as False.
        QTest::newRow("upper-case key") << QByteArray("DISPLAY_FLIP = True\n") << true << "\"SSD1306\"" << 1;
        QTest::newRow("lower-case true") << QByteArray("display_flip = true\n") << false << "\"SSD1306\"" << 1;
        // The quotes are part of the value. Without them SH1106 matches no entry of the list and
        // the default stays selected.
        QTest::newRow("type without quotes") << QByteArray("display_type = SH1106\n") << false << "\"SSD1306\"" << 1;
        QTest::newRow("type with quotes") << QByteArray("display_type = \"SH1106\"\n") << false << "\"SH1106\"" << 1;
        // The slider stops at 60, so 90 is cut to 60, and valuesRead checks that 60 is also what
        // gets written.
        QTest::newRow("rate above range") << QByteArray("sample_rate = 90\n") << false << "\"SSD1306\"" << 60;
        QTest::newRow("rate not a number") << QByteArray("sample_rate = fast\n") << false << "\"SSD1306\"" << 1;
    }
    void valuesRead()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, flip);
        QFETCH(QString, screen);
        QFETCH(int, rate);
        QVERIFY(writeBytes(path(), line));
        KX1SettingsDialog dialog(path(), Comms2, TD::KX1, nullptr);
        QCOMPARE(dialog.flipDisplayBox()->isChecked(), flip);
        QCOMPARE(dialog.screenTypeBox()->currentText(), screen);
        QCOMPARE(dialog.sampleRateSlider()->value(), rate);
        dialog.WriteSettings(path());
        QVERIFY(readBytes(path()).contains("sample_rate = " + QByteArray::number(rate) + " #"));
    }

    // The file turns color on while mode and sensor are off. Color then pulls continuous mode on,
    // and the disabled sensor greys the color box without unticking it.
    void continuousColorCase()
    {
        QVERIFY(writeBytes(path(), "continuous_mode = False\ncontinuous_color = True\nRGB_Enabled = False\n"));
        KX1SettingsDialog dialog(path(), Comms2, TD::KX1, nullptr);
        QVERIFY(dialog.continuousTdBox()->isChecked());
        QVERIFY(dialog.continuousColorBox()->isChecked());
        QVERIFY(!dialog.continuousColorBox()->isEnabled());
        QVERIFY(dialog.disableColorBox()->isChecked());
        // The box was ticked by the reader and not by the user, yet it differs from the file's
        // False and so has to reach the device.
        QVERIFY(dialog.GetSettingsDeltas().contains(QStringLiteral("continuous_mode = True\n")));
        dialog.disableColorBox()->setChecked(false);
        QVERIFY(dialog.continuousColorBox()->isEnabled());
    }

    // The change text has one "key = value" line per changed setting and ends with "done", which
    // is there even when nothing changed.
    void deltas_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing changed") << 1 << false << "done\n";
        // The test sets the rate before the flip, but display_flip comes first: lines follow the
        // order of the keys in the file, not the order of the edits.
        QTest::newRow("rate and flip") << 5 << true << "display_flip = True\nsample_rate = 5\ndone\n";
        QTest::newRow("rate only") << 60 << false << "sample_rate = 60\ndone\n";
    }
    void deltas()
    {
        QFETCH(int, rate);
        QFETCH(bool, flip);
        QFETCH(QString, expected);
        {
            // A full file is needed first, because a key that wasn't loaded counts as changed and
            // would add lines to each row.
            KX1SettingsDialog writer(path(), Comms2, TD::KX1, nullptr);
            writer.WriteSettings(path());
        }
        KX1SettingsDialog dialog(path(), Comms2, TD::KX1, nullptr);
        dialog.sampleRateSlider()->setValue(rate);
        dialog.flipDisplayBox()->setChecked(flip);
        QCOMPARE(dialog.GetSettingsDeltas(), expected);
    }

    // The comparison behind the change text is strict about key case, unlike reading. Display_Flip
    // therefore doesn't count as a loaded display_flip, which is sent although it is False in
    // both. display_type is absent from the file and is sent too; sample_rate is present and
    // equal, so it is left out.
    void keysNotLoadedCountAsChanged()
    {
        QVERIFY(writeBytes(path(), "Display_Flip = False\nsample_rate = 1\n"));
        KX1SettingsDialog dialog(path(), Comms2, TD::KX1, nullptr);
        const QString deltas = dialog.GetSettingsDeltas();
        QVERIFY(deltas.startsWith(QStringLiteral("display_type = \"SSD1306\"\ndisplay_flip = False\n")));
        QVERIFY(!deltas.contains(QStringLiteral("sample_rate")));
        QVERIFY(deltas.endsWith(QStringLiteral("screen_mirror = False\ndone\n")));
    }

    void layouts_data()
    {
        QTest::addColumn<QStringList>("version");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        const QStringList all{"screen", "flip", "disable", "td", "color", "mirror", "optical", "rgb", "raw", "scaleAdj",
                              "scaleOut"};
        // Builds the hidden list from the shown one, so each row accounts for every name in all
        // and a new widget can't go unchecked once it is listed there.
        auto minus = [&](const QStringList &shown) {
            QStringList rest;
            for (const QString &name : all)
                if (!shown.contains(name))
                    rest.append(name);
            return rest;
        };
        const QStringList v103{"screen", "td", "color"};
        QTest::newRow("KX1 1.0.3") << QStringList{"1", "0", "3"} << int(TD::KX1) << v103 << minus(v103);
        // 1.0.4 adds the flip and disable color boxes to what 1.0.3 shows, and 2.1.0 adds mirror,
        // optical and rgb. The raw and scale boxes are hidden in every row.
        const QStringList v104{"screen", "flip", "disable", "td", "color"};
        QTest::newRow("KX1 1.0.4") << QStringList{"1", "0", "4"} << int(TD::KX1) << v104 << minus(v104);
        const QStringList v2{"screen", "flip", "disable", "td", "color", "mirror", "optical", "rgb"};
        QTest::newRow("KX1 2.1.0") << Comms2 << int(TD::KX1) << v2 << minus(v2);
        const QStringList kx0{"td", "mirror", "optical"};
        QTest::newRow("KX0 2.1.0") << Comms2 << int(TD::KX0) << kx0 << minus(kx0);
        // A list with fewer than three parts must still be accepted, and gives the same layout as
        // 1.0.3.
        QTest::newRow("short version") << QStringList{"1"} << int(TD::KX1) << v103 << minus(v103);
    }
    void layouts()
    {
        QFETCH(QStringList, version);
        QFETCH(int, type);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        // The file names the flip key, which Flip Display needs to show.
        QVERIFY(writeBytes(path(), "display_flip = False\n"));
        KX1SettingsDialog dialog(path(), version, TD::TDSensorType(type), nullptr);
        // isVisible is false for children of a window that isn't shown, so the dialog has to be on
        // screen before the checks mean anything.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        const QMap<QString, QWidget *> widgets{
            {"screen", dialog.screenTypeBox()},        {"flip", dialog.flipDisplayBox()},
            {"disable", dialog.disableColorBox()},     {"td", dialog.continuousTdBox()},
            {"color", dialog.continuousColorBox()},    {"mirror", dialog.screenMirrorBox()},
            {"optical", dialog.opticalButtonBox()},    {"rgb", dialog.colorRgbBox()},
            {"raw", dialog.rawSamplesBox()},           {"scaleAdj", dialog.scaleAdjustmentBox()},
            {"scaleOut", dialog.scaleOutputBox()}};
        for (const QString &name : shown)
            QVERIFY2(widgets.value(name)->isVisible(), qPrintable(name));
        for (const QString &name : hidden)
            QVERIFY2(!widgets.value(name)->isVisible(), qPrintable(name));
        // Optional screenshots: the variable names a folder, and the row's tag gives the file
        // name, so "KX1 1.0.3" becomes KX1_1.0.3.png.
        if (qEnvironmentVariableIsSet("KX1_SETTINGS_SHOT"))
            dialog.grab().save(qEnvironmentVariable("KX1_SETTINGS_SHOT") + QLatin1Char('/')
                               + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".png");
    }

    // The same version and model show the flip box in layouts when the file names display_flip.
    // Here the file loads but lacks that key, and this alone hides the box.
    void flipHiddenWithoutItsKey()
    {
        QVERIFY(writeBytes(path(), "sample_rate = 3\n"));
        KX1SettingsDialog dialog(path(), Comms2, TD::KX1, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        QVERIFY(!dialog.flipDisplayBox()->isVisible());
    }

    // Building the dialog on a path in a folder that doesn't exist must work; only the write
    // warns, and it creates neither file nor folder.
    void unwritablePathLeavesNothing()
    {
        const QString missing = dir.filePath(QStringLiteral("no/such/folder/settings.py"));
        KX1SettingsDialog dialog(missing, Comms2, TD::KX1, nullptr);
        // Must be set before the write. Qt Test fails the test if the expected warning doesn't
        // come, so this line also checks the wording.
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Unable to open " + missing));
        dialog.WriteSettings(missing);
        QVERIFY(!QFile::exists(missing));
    }
};

// Supplies main with an application object, which the widgets need. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestKX1Settings)
#include "tst_kx1_settings.moc"
