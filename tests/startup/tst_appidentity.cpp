#include <QtTest>

#include "startup/AppIdentity.h"

class TestAppIdentity : public QObject
{
    Q_OBJECT
private slots:
    void versionIsADottedNumber()
    {
        QVERIFY2(QRegularExpression(R"(^\d+\.\d+(\.\d+)?$)").match(AppIdentity::versionString()).hasMatch(),
                 qPrintable(AppIdentity::versionString()));
    }

    // No organisation or application name is set on the application object,
    // so the default folder is named after the executable.
    void configurationFolder()
    {
        QSettings settings(AppIdentity::OrganizationName, AppIdentity::ApplicationName);
        settings.remove(AppIdentity::ConfigurationDirectoryKey);
        settings.sync();
        const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QCOMPARE(QFileInfo(AppIdentity::defaultConfigurationDirectory()).fileName(), executable);
        QCOMPARE(AppIdentity::configurationDirectory(), AppIdentity::defaultConfigurationDirectory());

        // A stored folder is used exactly as it was typed.
        settings.setValue(AppIdentity::ConfigurationDirectoryKey, "some/typed/../folder");
        settings.sync();
        QCOMPARE(AppIdentity::configurationDirectory(), QStringLiteral("some/typed/../folder"));
        settings.remove(AppIdentity::ConfigurationDirectoryKey);
    }

    void documentsFolder()
    {
        QCOMPARE(AppIdentity::documentsFolder(),
                 QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Tintara");
    }
};

QTEST_GUILESS_MAIN(TestAppIdentity)
#include "tst_appidentity.moc"
