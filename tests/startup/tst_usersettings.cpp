/*
 * Follows user settings from the .usersettings.ini file in a given folder, through load into the
 * public fields, on to the dialog's inputs, and back through apply and save. Most tests build
 * their own temporary folder, so they share no settings file. The default paths are different:
 * they are read back from the QSettings store named by the application's identity. The dialog
 * tests cover unit conversion, bounds, resetting and what the Return key may do.
 */
#include "../support/TestFiles.h"
#include "startup/AppIdentity.h"
#include "startup/UserSettings.h"
#include "startup/UserSettingsDialog.h"

#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>

namespace {

// Gives an empty array when the file can't be opened, so a missing file shows up as a failed text
// check in the caller.
QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestUserSettings : public QObject
{
    Q_OBJECT

private slots:
    void loadAppliesDefaultsAndLowerBounds_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<int>("sliders");
        QTest::addColumn<int>("snapshots");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("triangles");
        // A null array means that no file is written at all. Loading still succeeds and sets 10
        // sliders, which differs from the 16 a newly constructed object holds.
        QTest::newRow("no file") << QByteArray() << true << 10 << 100 << 50 << 6000000;
        QTest::newRow("empty group") << QByteArray("[Geometry]\n") << true << 10 << 100 << 50 << 6000000;
        // Each value is raised to its own minimum: 2 sliders become 4, 5 snapshots become 10 and
        // an interval of 0 becomes 10.
        QTest::newRow("below the bounds")
            << QByteArray("[Geometry]\nNumSliders=2\nMaxAutoSaveSnapshots=5\nCheckpointInterval=0\n") << true << 4
            << 10 << 10 << 6000000;
        // Values inside the bounds pass unchanged, and 123 triangles shows that load sets no
        // higher minimum for that field.
        QTest::newRow("values taken as they are")
            << QByteArray("[Geometry]\nNumSliders=30\nMaxAutoSaveSnapshots=12\nCheckpointInterval=11\n"
                          "MaxTriangles=123\n")
            << true << 30 << 12 << 11 << 123;
        QTest::newRow("above the slider bound") << QByteArray("[Geometry]\nNumSliders=100000\n") << true << 64 << 100
                                                << 50 << 6000000;
        // The slider count tells the outcomes apart: 16 means the fields were left alone, while 10
        // would mean the defaults had been applied despite the failure. Snapshots and interval are
        // 100 and 50 either way.
        QTest::newRow("malformed file keeps construction values")
            << QByteArray("[Geometry\nNumSliders=\"2\n\x00\xff=3\n") << false << 16 << 100 << 50 << 6000000;
    }
    void loadAppliesDefaultsAndLowerBounds()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, loads);
        QTemporaryDir dir;
        if (!file.isNull())
            QVERIFY(writeBytes(dir.filePath(".usersettings.ini"), file));
        UserSettings settings(dir.path());
        QCOMPARE(settings.load(), loads);
        QTEST(settings.numSliders, "sliders");
        QTEST(settings.maxAutoSaveSnapshots, "snapshots");
        QTEST(settings.checkpointInterval, "interval");
        QTEST(settings.maxTriangles, "triangles");
    }

    void unreadableFileFails()
    {
        QTemporaryDir dir;
        // A folder with the settings file's name exists but can't be read as a file, so load has
        // to report failure instead of treating it as "no file".
        QVERIFY(QDir().mkpath(dir.filePath(".usersettings.ini")));
        UserSettings settings(dir.path());
        QVERIFY(!settings.load());
        QCOMPARE(settings.numSliders, 16);
    }

    void saveRoundTripKeepsOtherSections()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("not/yet/there");
        // The unrelated section is there before save runs, so save must merge its values into the
        // file rather than replace it.
        QVERIFY(writeBytes(folder + "/.usersettings.ini", "[Other]\nkeep=yes\n"));
        UserSettings settings(folder);
        settings.maxTriangles = 4099999;
        settings.maxImageSizeMB = 800;
        settings.maximumWidthMM = 450.5f;
        settings.maximumHeightMM = 0.1f;
        settings.maximumDepthMM = 12.0f;
        settings.numSliders = 20;
        settings.maxAutoSaveSnapshots = 300;
        settings.checkpointInterval = 70;
        // A load without this key leaves the option on, as the dialog test shows, so only false
        // proves that the value was really stored.
        settings.autoSnapshotOnMeshModeChange = false;
        QVERIFY(settings.save());

        const QString text = QString::fromUtf8(readText(folder + "/.usersettings.ini"));
        QVERIFY(text.contains("[Other]\nkeep=yes\n"));
        // Numbers must be written in short form: 0.1f widened to double would otherwise print as
        // 0.10000000149, and 12.0f is expected as plain 12.
        for (const char *line : {"MaxTriangles=4099999\n", "MaximumWidthMM=450.5\n", "MaximumHeightMM=0.1\n",
                                 "MaximumDepthMM=12\n", "AutoSnapshotOnMeshModeChange=false\n"})
            QVERIFY2(text.contains(line), line);

        // A second object, so the values compared below come from the file and not from the fields
        // set above.
        UserSettings loaded(folder);
        QVERIFY(loaded.load());
        QCOMPARE(loaded.maxTriangles, 4099999);
        QCOMPARE(loaded.maxImageSizeMB, 800);
        QCOMPARE(loaded.maximumWidthMM, 450.5f);
        QCOMPARE(loaded.maximumHeightMM, 0.1f);
        QCOMPARE(loaded.maximumDepthMM, 12.0f);
        QCOMPARE(loaded.numSliders, 20);
        QCOMPARE(loaded.maxAutoSaveSnapshots, 300);
        QCOMPARE(loaded.checkpointInterval, 70);
        QCOMPARE(loaded.autoSnapshotOnMeshModeChange, false);

        // A missing configuration folder is created by save.
        UserSettings fresh(dir.filePath("created/by/save"));
        QVERIFY(fresh.save());
        QVERIFY(QFileInfo::exists(dir.filePath("created/by/save/.usersettings.ini")));
    }

    void defaultPaths()
    {
        QTemporaryDir dir;
        UserSettings settings(dir.path());
        // Connected before the defaults are restored, so the count of one further down also shows
        // that restoring emits no signal.
        QSignalSpy projectPath(&settings, &UserSettings::UpdateProjectPath);
        settings.RestoreDefaultPaths();
        // QSettings objects for the same store share their data within a process, so this one sees
        // the restored paths without a sync.
        const QSettings store(AppIdentity::OrganizationName, AppIdentity::ApplicationName);
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Tintara/Projects";
        for (const char *key : {"ProjectPath", "STLPath", "ImagePath"})
            QCOMPARE(store.value(key).toString(), expected);
        // The "/./" must be gone from the path that the signal carries.
        settings.setProjectPath(dir.path() + "/./projects");
        QCOMPARE(projectPath.size(), 1);
        QCOMPARE(projectPath.first().first().toString(), dir.path() + "/projects");
        // The setter takes 2 as it is, although load would raise the same number to 4.
        settings.SetNumSliders(2);
        QCOMPARE(settings.numSliders, 2);
    }

    void dialogShowsAndConvertsValues()
    {
        QTemporaryDir dir;
        QVERIFY(writeBytes(dir.filePath(".usersettings.ini"), "[Geometry]\nMaxImageSizeMB=50\nMaximumHeightMM=4\n"));
        UserSettings settings(dir.path());
        QVERIFY(settings.load());
        UserSettingsDialog dialog(&settings);
        QVERIFY(dialog.windowTitle().isEmpty() || dialog.windowTitle() == QCoreApplication::applicationName());
        // The input counts in millions, so the default of 6000000 triangles shows as 6.0.
        QCOMPARE(dialog.trianglesInput()->value(), 6.0);
        QCOMPARE(dialog.imageSizeInput()->value(), 100.0); // nearest bound
        QCOMPARE(dialog.heightInput()->minimum(), 4.0);
        QCOMPARE(dialog.widthInput()->minimum(), 5.0);
        QCOMPARE(dialog.heightInput()->value(), 4.0);
        QCOMPARE(dialog.sliderCountInput()->value(), 10);
        QVERIFY(dialog.autoSnapshotCheck()->isChecked());
        // Qt makes push buttons in a dialog auto-default unless told otherwise, and Return would
        // then press one of them. All three must opt out for Return in an input to leave the
        // dialog open.
        for (QPushButton *button : {dialog.resetButton(), dialog.saveButton(), dialog.cancelButton()})
            QVERIFY(!button->isDefault() && !button->autoDefault());

        dialog.trianglesInput()->setValue(4.1);
        dialog.sliderCountInput()->setValue(33);
        dialog.apply(&settings);
        // One below 4.1 million: 4.1 has no exact binary form, its product with a million lands
        // just under 4100000, and conversion to int drops the fraction.
        QCOMPARE(settings.maxTriangles, 4099999);
        // This input was never touched, yet apply changes the setting from 50 to 100, because the
        // input had already moved the value to its nearest bound.
        QCOMPARE(settings.maxImageSizeMB, 100);
        QCOMPARE(settings.numSliders, 33);
    }

    void resetBringsBackTheOpeningValues()
    {
        QTemporaryDir dir;
        UserSettings settings(dir.path());
        // Neither value is a default, so a reset that went back to defaults instead of the opening
        // values would give 10 sliders and fail.
        settings.numSliders = 24;
        settings.maximumDepthMM = 30.0f;
        UserSettingsDialog dialog(&settings);
        dialog.sliderCountInput()->setValue(50);
        dialog.depthInput()->setValue(100);
        dialog.resetButton()->click();
        QCOMPARE(dialog.sliderCountInput()->value(), 24);
        QCOMPARE(dialog.depthInput()->value(), 30.0);
    }

    void returnInDecimalInputKeepsDialogOpen()
    {
        QTemporaryDir dir;
        UserSettings settings(dir.path());
        UserSettingsDialog dialog(&settings);
        // Watches for any way of closing, since QDialog emits finished on both accept and reject.
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        // No window manager under the test server: activate by hand.
        QApplication::setActiveWindow(&dialog);
        QDoubleSpinBox *width = dialog.widthInput();
        width->setFocus();
        // Typed digits replace the selection; without it they would be inserted into the number
        // already shown.
        width->selectAll();
        QTest::keyClicks(width, "800");
        QTest::keyClick(width, Qt::Key_Return);
        // Return must commit the typed 800 and go no further: the dialog stays open and the input
        // keeps the focus.
        QVERIFY(dialog.isVisible());
        QVERIFY(finished.isEmpty());
        QCOMPARE(width->value(), 800.0);
        QVERIFY(width->hasFocus());

        dialog.saveButton()->click();
        // Exactly one signal in total, so the closing came from the save button and not from the
        // earlier Return.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The first dialog has already finished as accepted, so cancelling is tried on a new one.
        UserSettingsDialog second(&settings);
        second.cancelButton()->click();
        QCOMPARE(second.result(), int(QDialog::Rejected));
    }
};

// Widgets need a QApplication, which this macro creates when QtWidgets is in use.
QTEST_MAIN(TestUserSettings)
#include "tst_usersettings.moc"
