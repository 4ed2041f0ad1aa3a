// The version text and the uninstall entry, on an INI stand-in for the
// system registry.

#include "mainwindow/InstallRegistration.h"
#include "startup/AppResources.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace InstallRegistration;

namespace {

// Checks how a version text is split and read from the resources, and when updateUninstallEntry
// writes its values. The entry test goes through an INI-backed IInstallRegistry that counts
// writes, so it can tell a full rewrite from no write at all. Its steps build on one another: each
// call sees the stored values and the tool file left by the step before, so their order matters.
class IniRegistry : public IInstallRegistry
{
public:
    explicit IniRegistry(const QString &path) : settings(path, QSettings::IniFormat) {}
    QVariant value(const QString &key) const override { return settings.value(key); }
    void setValue(const QString &key, const QVariant &value) override
    {
        settings.setValue(key, value);
        ++writes;
    }
    // Public so that a test can call contains and remove, which the overrides here don't offer and
    // which leave the write count alone.
    QSettings settings;
    // Counts a test's own setValue calls too, so entry() sets it back to 0 after preparing a
    // value.
    int writes = 0;
};

} // namespace

class TestInstallRegistration : public QObject
{
    Q_OBJECT

private slots:
    void versionSplit_data();
    void versionSplit();
    void versionResource();
    void entry();
    void linuxWritesNothing();
};

void TestInstallRegistration::versionSplit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("suffix");
    // The split is at the first dash; later ones stay in the suffix, so "beta-3" is kept whole.
    QTest::newRow("tagged") << "v1.2.0-beta-3" << "v1.2.0" << "beta-3";
    QTest::newRow("plain") << "v0.9.3.1" << "v0.9.3.1" << "";
    QTest::newRow("trailing dash") << "v1.0-" << "v1.0" << "";
    QTest::newRow("one tag") << "v1.0-rc1" << "v1.0" << "rc1";
}

void TestInstallRegistration::versionSplit()
{
    QFETCH(QString, text);
    QFETCH(QString, version);
    QFETCH(QString, suffix);
    const ProgramVersion split = splitVersion(text);
    QCOMPARE(split.versionText, version);
    QCOMPARE(split.versionSuffix, suffix);
}

void TestInstallRegistration::versionResource()
{
    tintaraInitResources();
    QString text;
    QVERIFY(readVersionText(&text));
    QCOMPARE(text, QStringLiteral("v" TINTARA_VERSION));
    // Has to come before the call that logs the warning. It also makes the test fail if the
    // warning never appears.
    QTest::ignoreMessage(QtWarningMsg, "Couldn't open version file.");
    QVERIFY(!readVersionText(&text, ":/missing.txt"));
}

void TestInstallRegistration::entry()
{
    QTemporaryDir dir;
    const QString program = dir.filePath("Tintara");
    // QFile doesn't create missing folders, so the program folder must exist before the tool file
    // is opened in it.
    QDir().mkpath(program);
    IniRegistry registry(dir.filePath("uninstall.ini"));

    // First start without the maintenance tool: six values.
    QVERIFY(updateUninstallEntry(registry, program, "v1.0.0"));
    QCOMPARE(registry.writes, 6);
    QVERIFY(!registry.settings.contains("UninstallString"));
    QCOMPARE(registry.value("DisplayIcon").toString(), program + "/Tintara.exe");
    QCOMPARE(registry.value("SystemComponent").toUInt(), 1u);

    // Nothing changed: nothing written, even with an old version shown.
    registry.setValue("DisplayVersion", "v0.1");
    registry.writes = 0;
    QVERIFY(!updateUninstallEntry(registry, program, "v1.0.0"));
    QCOMPARE(registry.writes, 0);
    QCOMPARE(registry.value("DisplayVersion").toString(), QStringLiteral("v0.1"));

    // With the tool present: seven values, its quoted path as the command.
    QFile tool(program + "/TintaraMaintenanceTool.exe");
    // Opening for writing creates an empty file, and its presence alone is enough to make the
    // stored entry out of date.
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.close();
    QVERIFY(updateUninstallEntry(registry, program, "v1.0.0"));
    QCOMPARE(registry.writes, 7);
    QCOMPARE(registry.value("UninstallString").toString(),
             "\"" + QDir::toNativeSeparators(program + "/TintaraMaintenanceTool.exe") + "\"");

    // The repair's own form is accepted: the two no longer undo each other.
    registry.setValue("UninstallString", maintenanceRepairCommand(program));
    registry.writes = 0;
    QVERIFY(!updateUninstallEntry(registry, program, "v1.0.0"));
    QCOMPARE(registry.writes, 0);

    // A moved folder, or a visible entry, rewrites everything.
    QVERIFY(updateUninstallEntry(registry, program + "2", "v1.0.1"));
    // The version is renewed as part of the rewrite, although a differing version alone didn't
    // cause one above.
    QCOMPARE(registry.value("DisplayVersion").toString(), QStringLiteral("v1.0.1"));
    registry.setValue("SystemComponent", 0);
    QVERIFY(updateUninstallEntry(registry, program + "2", "v1.0.1"));
    // A missing value counts as a difference, just like the 0 before it.
    registry.settings.remove("SystemComponent");
    QVERIFY(updateUninstallEntry(registry, program + "2", "v1.0.1"));
}

void TestInstallRegistration::linuxWritesNothing()
{
    auto registry = platformInstallRegistry();
    // The result is true although nothing can be read back afterwards, so here it doesn't show
    // that a value was stored.
    QVERIFY(updateUninstallEntry(*registry, "/opt/tintara", "v1.0.0"));
    QVERIFY(!registry->value("InstallLocation").isValid());
}

QTEST_GUILESS_MAIN(TestInstallRegistration)
#include "tst_installregistration.moc"
