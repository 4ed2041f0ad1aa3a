// The plugin manager on real plugin files: the outcome of every kind of
// fixture plugin as one table, the folder scan's rules, name replacement,
// trust records and the failure dialog, answered through its buttons.
#include "ModalAnswer.h"
#include "../support/PostedEvents.h"

#include "plugins/PluginHost.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginSignature.h"
#include "plugins/PluginTrust.h"
#include "plugins/PrivatePluginHost.h"
#include "startup/AppIdentity.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QDir>
#include <QFile>
#include <QPluginLoader>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

QString fixture(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return QStringLiteral(FILE_PLUGIN_DIR "/%1.so").arg(name);
}

void markerHandler(int) {}

QObject* objectOf(PluginInterface* plugin)
{
    return dynamic_cast<QObject*>(plugin);
}

PluginInterface* findPlugin(const PluginManager& manager, const QString& name)
{
    for (PluginInterface* plugin : manager.plugins())
        if (plugin->name() == name)
            return plugin;
    return nullptr;
}

// Clicks the named push button of the failure dialog.
void clickDialogButton(QWidget* modal, const QString& text)
{
    for (QPushButton* button : modal->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
}

} // namespace

class TestPluginManager : public QObject
{
    Q_OBJECT

private:
    int caseNumber = 0;

    // A fresh folder holding one copy of each fixture under a new file name.
    QString folderWith(const QTemporaryDir& temp, const QStringList& fixtures, const QString& sub = QString())
    {
        const QString folder = temp.filePath(sub.isEmpty() ? QStringLiteral("PlugIns") : sub);
        QDir().mkpath(folder);
        for (const QString& name : fixtures) {
            const QString target =
                QStringLiteral("%1/%2_%3.so").arg(folder, QFileInfo(name).baseName()).arg(++caseNumber);
            QFile::copy(fixture(name), target);
        }
        return folder;
    }

    static void clearTrust()
    {
        QSettings(QString::fromLatin1(AppIdentity::OrganizationName),
                  QString::fromLatin1(AppIdentity::PluginSettingsApplicationName))
            .clear();
    }

    // Loads the folder and answers the failure dialog with No, returning the
    // failures it listed and its text.
    QList<QPair<QString, QString>> loadAnsweringNo(PluginManager& manager, const QString& folder,
                                                    QString* dialogText = nullptr)
    {
        QList<QPair<QString, QString>> failures;
        answerNextModal([&](QWidget* modal) {
            failures = PluginManager::pendingFailures();
            if (auto* dialog = qobject_cast<AutoResizeButtonDialog*>(modal)) {
                if (dialogText)
                    *dialogText = dialog->windowTitle() + QLatin1Char('\n') + dialog->getTextContent();
            }
            clickDialogButton(modal, QStringLiteral("No"));
        });
        manager.loadPlugins(folder);
        postedEventsDelivered();
        cancelPendingAnswers();
        return failures;
    }

private slots:
    void init() { clearTrust(); }
    void cleanup() { cancelPendingAnswers(); }

    void outcomes_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QString>("trust");
        QTest::addColumn<QString>("reason"); // empty: loaded
        QTest::addColumn<bool>("codeRan");
        QTest::newRow("signed API 2") << "fp_good" << "" << "" << true;
        QTest::newRow("unsigned API 2") << "fp_plain" << "" << "" << true;
        QTest::newRow("foreign API 2") << "fp_foreign" << "" << "" << true;
        QTest::newRow("API 1") << "fp_api1" << ""
                               << "Plugin \"Old Plugin\" was built for an older version of Tintara (API 1) and is no "
                                  "longer compatible. Please update the plugin to API version 2 or later."
                               << false;
        QTest::newRow("API missing") << "fp_apimissing" << ""
                                     << "Plugin \"Bare Plugin\" was built for an older version of Tintara (API 0) and "
                                        "is no longer compatible. Please update the plugin to API version 2 or later."
                                     << false;
        QTest::newRow("API 3") << "fp_api3" << "" << "Plugin requires API version 3 but host provides 2" << false;
        QTest::newRow("null dereference") << "fp_crash" << ""
                                          << "Plugin crashed during initialize() — SEH exception 0xc0000005" << true;
        QTest::newRow("throws boom") << "fp_throw" << ""
                                     << "Plugin threw C++ exception during initialize(): boom" << true;
        QTest::newRow("throws an int") << "fp_throwother" << ""
                                       << "Plugin threw unknown C++ exception during initialize()" << true;
        QTest::newRow("private, own signer") << "fp_private_own" << "" << "" << true;
        // The private-access interface is known only from the loaded object.
        QTest::newRow("private, unsigned") << "fp_private_plain" << ""
                                           << "Requires SignedTrusted private host access" << true;
        QTest::newRow("private, foreign") << "fp_private_foreign" << ""
                                           << "Requires SignedTrusted private host access" << true;
        QTest::newRow("trust rejected") << "fp_good" << "rejected" << "Rejected by trust policy" << false;
        QTest::newRow("trust Rejected, other case") << "fp_good" << "Rejected" << "" << true;
        QTest::newRow("trust accepted") << "fp_plain" << "accepted" << "" << true;
        // A real Qt plugin of another interface, from Debian's Qt: refused on
        // its metadata, never loaded.
        QTest::newRow("Qt image plugin") << "/usr/lib/x86_64-linux-gnu/qt6/plugins/imageformats/libqsvg.so" << ""
                                         << "Invalid PluginInterface cast" << false;
    }
    void outcomes()
    {
        QFETCH(QString, fixtureName);
        QFETCH(QString, trust);
        QFETCH(QString, reason);
        QFETCH(bool, codeRan);
        QTemporaryDir temp;
        const QString folder = folderWith(temp, {fixtureName});
        const QString file = QDir(folder).entryInfoList(QDir::Files).value(0).absoluteFilePath();
        const QString metaName =
            QPluginLoader(file).metaData().value("MetaData").toObject().value("name").toString();
        if (!trust.isEmpty()) {
            QSettings store(QString::fromLatin1(AppIdentity::OrganizationName),
                            QString::fromLatin1(AppIdentity::PluginSettingsApplicationName));
            store.setValue(pluginTrustGroup(metaName) + QStringLiteral("/status"), trust);
        }

        if (!QFileInfo::exists(fixture(fixtureName)))
            QSKIP("Qt's image plugins are not installed");
        const QByteArray mark = "FIXTURE_LOADED_" + fixtureName.toLatin1();
        qunsetenv(mark.constData());
        // Handlers installed before (the crash reporter's) are there after.
        struct sigaction marker{};
        marker.sa_handler = markerHandler;
        sigemptyset(&marker.sa_mask);
        for (int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            ::sigaction(signalNumber, &marker, nullptr);

        PluginHost host(nullptr, nullptr, nullptr);
        PrivatePluginHost privateHost(nullptr);
        PluginManager manager;
        manager.setHostInterface(&host);
        manager.registerBuiltinPlugins(&privateHost);
        const auto failures = loadAnsweringNo(manager, folder);

        for (int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            struct sigaction now{};
            ::sigaction(signalNumber, nullptr, &now);
            QVERIFY(now.sa_handler == markerHandler);
            ::signal(signalNumber, SIG_DFL);
        }
        QCOMPARE(qEnvironmentVariableIsSet(mark.constData()), codeRan);

        if (reason.isEmpty()) {
            QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).second));
            PluginInterface* plugin = findPlugin(manager, metaName);
            QVERIFY(plugin);
            QCOMPARE(objectOf(plugin)->property("initialized").toBool(), true);
            QCOMPARE(objectOf(plugin)->property("apiSeen").toInt(), 2);
            QCOMPARE(manager.loaderKeyForPlugin(metaName), QFileInfo(file).canonicalFilePath());
            QCOMPARE(manager.pluginVersion(metaName), QStringLiteral("1.0"));
            QCOMPARE(manager.pluginCreator(metaName), QStringLiteral("Tintara Tests"));
            if (fixtureName.startsWith(QLatin1String("fp_private")))
                QCOMPARE(objectOf(plugin)->property("privateHost").toBool(), true);
        } else {
            QCOMPARE(failures.size(), 1);
            QCOMPARE(failures.first().first, file);
            QCOMPARE(failures.first().second, reason);
            QVERIFY(!findPlugin(manager, metaName));
            QVERIFY(manager.loaderKeyForPlugin(metaName).isEmpty());
            // A refused file is unloaded again; one refused on its metadata
            // was never loaded at all.
            QVERIFY(!QPluginLoader(file).isLoaded());
        }
        // The built-ins come first, always.
        QCOMPARE(objectOf(manager.plugins().at(0))->metaObject()->className(), "OutputSTLPlugin");
        QCOMPARE(objectOf(manager.plugins().at(1))->metaObject()->className(), "MeshOperationTool");
        QVERIFY(manager.pluginVersion(QStringLiteral("OutputSTLPlugin")).isEmpty());
        QVERIFY(manager.loaderKeyForPlugin(QStringLiteral("MeshOperationTool")).isEmpty());
    }

    void failureDialogListsEveryFailure()
    {
        QTemporaryDir temp;
        const QString folder = folderWith(temp, {"fp_api3", "fp_throw", "fp_good"});
        PluginHost host(nullptr, nullptr, nullptr);
        PluginManager manager;
        manager.setHostInterface(&host);
        QString text;
        const auto failures = loadAnsweringNo(manager, folder, &text);
        QCOMPARE(failures.size(), 2);
        QVERIFY(text.startsWith(QStringLiteral("Some plugins failed to load\n")));
        QVERIFY(text.contains(QStringLiteral("Plugin requires API version 3 but host provides 2")));
        QVERIFY(text.contains(QStringLiteral("boom")));
        QVERIFY(PluginManager::pendingFailures().isEmpty());
        // "No" deleted nothing.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
        QVERIFY(findPlugin(manager, QStringLiteral("Good Plugin")));
    }

    void yesDeletesOnlyFailedFilesOfTheFolder()
    {
        QTemporaryDir temp;
        const QString folder = folderWith(temp, {"fp_api3", "fp_good"});
        const QString outside = folderWith(temp, {"fp_api1"}, QStringLiteral("elsewhere"));
        const QString outsideFile = QDir(outside).entryInfoList(QDir::Files).value(0).absoluteFilePath();
        PluginHost host(nullptr, nullptr, nullptr);
        PluginManager manager;
        manager.setHostInterface(&host);
        manager.loadSinglePlugin(outsideFile); // a failure outside the scanned folder
        QString summary;
        answerModals({[](QWidget* modal) { clickDialogButton(modal, QStringLiteral("Yes")); },
                      [&](QWidget* modal) {
                          summary = modal->windowTitle() + QLatin1Char('|') + modalText(modal);
                          clickBox(modal, QMessageBox::Ok);
                      }});
        manager.loadPlugins(folder);
        QTRY_COMPARE(summary.section(QLatin1Char('|'), 0, 0), QStringLiteral("Could not remove all plugins"));
        QVERIFY(summary.contains(QStringLiteral("Removed 1 item(s), but 1 could not be deleted")));
        QVERIFY(QFileInfo::exists(outsideFile));
        const QStringList left = QDir(folder).entryList(QDir::Files);
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().startsWith(QStringLiteral("fp_good")));
    }

    void yesWithEverythingRemovedSaysSo()
    {
        QTemporaryDir temp;
        const QString folder = folderWith(temp, {"fp_api1"});
        PluginManager manager;
        QString summary;
        answerModals({[](QWidget* modal) { clickDialogButton(modal, QStringLiteral("Yes")); },
                      [&](QWidget* modal) {
                          summary = modal->windowTitle() + QLatin1Char('|') + modalText(modal);
                          clickBox(modal, QMessageBox::Ok);
                      }});
        manager.loadPlugins(folder);
        QTRY_COMPARE(summary, QStringLiteral("Removal complete|Removed 1 item(s)."));
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }

    void fileReachedTwiceLoadsOnce()
    {
        QTemporaryDir temp;
        const QString folder = folderWith(temp, {"fp_good"});
        const QString alias = temp.filePath(QStringLiteral("alias"));
        QVERIFY(QFile::link(folder, alias));
        PluginHost host(nullptr, nullptr, nullptr);
        PluginManager manager;
        manager.setHostInterface(&host);
        manager.loadPlugins(folder);
        manager.loadPlugins(alias);
        manager.loadPlugins(folder + QStringLiteral("/."));
        QCOMPARE(manager.plugins().size(), 1);
        QVERIFY(PluginManager::pendingFailures().isEmpty());
    }

    void laterFileOfOneNameReplacesEarlier()
    {
        QTemporaryDir temp;
        const QString first = folderWith(temp, {"fp_twin1"}, QStringLiteral("first"));
        const QString second = folderWith(temp, {"fp_twin2"}, QStringLiteral("second"));
        PluginHost host(nullptr, nullptr, nullptr);
        PluginManager manager;
        manager.setHostInterface(&host);
        manager.loadPlugins(first);
        QPointer<QObject> earlier = objectOf(findPlugin(manager, QStringLiteral("Twin Plugin")));
        QVERIFY(earlier);
        manager.loadPlugins(second);
        QVERIFY(!earlier); // unloaded with its library
        QCOMPARE(manager.pluginVersion(QStringLiteral("Twin Plugin")), QStringLiteral("2.0"));
        QCOMPARE(manager.plugins().size(), 1);
    }

    void refusedNewcomerLeavesEarlierLoaded()
    {
        QTemporaryDir temp;
        const QString first = folderWith(temp, {"fp_twin1"}, QStringLiteral("first"));
        const QString second = folderWith(temp, {"fp_twin_private"}, QStringLiteral("second"));
        PluginHost host(nullptr, nullptr, nullptr);
        PrivatePluginHost privateHost(nullptr);
        PluginManager manager;
        manager.setHostInterface(&host);
        manager.registerBuiltinPlugins(&privateHost);
        manager.loadPlugins(first);
        QPointer<QObject> earlier = objectOf(findPlugin(manager, QStringLiteral("Twin Plugin")));
        const auto failures = loadAnsweringNo(manager, second);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().second, QStringLiteral("Requires SignedTrusted private host access"));
        QVERIFY(earlier);
        QCOMPARE(manager.pluginVersion(QStringLiteral("Twin Plugin")), QStringLiteral("1.0"));
    }

    void scanRules()
    {
        QTemporaryDir temp;
        const QString folder = temp.filePath(QStringLiteral("PlugIns"));
        QDir().mkpath(folder + QStringLiteral("/Thing.plugin/Contents/MacOS"));
        QDir().mkpath(folder + QStringLiteral("/Other.Plugin"));
        QString deep = folder;
        for (int i = 0; i < PluginManager::kMaxScanDepth + 2; ++i)
            deep += QStringLiteral("/d%1").arg(i);
        QDir().mkpath(deep);
        QFile::copy(fixture("fp_good"), folder + QStringLiteral("/Thing.plugin/Contents/MacOS/binary"));
        QFile::copy(fixture("fp_twin1"), folder + QStringLiteral("/Other.Plugin/twin.so"));
        QFile::copy(fixture("fp_plain"), folder + QStringLiteral("/PLAIN.SO"));
        QFile::copy(fixture("fp_foreign"), deep + QStringLiteral("/deep.so"));
        QFile::copy(fixture("fp_private_own"), temp.filePath(QStringLiteral("target.so")));
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("target.so")), folder + QStringLiteral("/link.so")));
        QFile trash(folder + QStringLiteral("/x.so.trash"));
        QVERIFY(trash.open(QIODevice::WriteOnly));
        trash.close();

        PluginHost host(nullptr, nullptr, nullptr);
        PluginManager manager;
        manager.setHostInterface(&host);
        manager.loadPlugins(folder);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/x.so.trash")));
        QStringList names;
        for (PluginInterface* plugin : manager.plugins())
            names.append(plugin->name());
        names.sort();
        QCOMPARE(names, (QStringList{"Good Plugin", "Plain Plugin", "Twin Plugin"}));
        QVERIFY(PluginManager::pendingFailures().isEmpty());
    }

    void singlePluginPaths()
    {
        QTemporaryDir temp;
        const QString bundle = temp.filePath(QStringLiteral("Solo.plugin"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        QFile::copy(fixture("fp_good"), bundle + QStringLiteral("/Contents/MacOS/solo"));
        QDir().mkpath(temp.filePath(QStringLiteral("Empty.plugin/Contents/MacOS")));
        PluginHost host(nullptr, nullptr, nullptr);
        PluginManager manager;
        manager.setHostInterface(&host);
        manager.loadSinglePlugin(temp.filePath(QStringLiteral("Empty.plugin")));
        manager.loadSinglePlugin(temp.filePath(QStringLiteral("nothing-here")));
        manager.loadSinglePlugin(bundle);
        QCOMPARE(manager.plugins().size(), 1);
        QVERIFY(PluginManager::pendingFailures().isEmpty());
    }

    void trustRecordsResistRenaming()
    {
        QTemporaryDir temp;
        // A name with "/" reaches its own record only.
        setPluginTrust(QStringLiteral("Slash/Plugin"), Rejected, QString(), QStringLiteral("1.0"));
        QCOMPARE(pluginTrustStatus(QStringLiteral("Slash/Plugin")), Rejected);
        QCOMPARE(pluginTrustStatus(QStringLiteral("Slash")), Unknown);
        QSettings store(QString::fromLatin1(AppIdentity::OrganizationName),
                        QString::fromLatin1(AppIdentity::PluginSettingsApplicationName));
        QVERIFY(store.childGroups().contains(QStringLiteral("PluginTrust")));
        store.beginGroup(QStringLiteral("PluginTrust"));
        QCOMPARE(store.childGroups(), QStringList{QStringLiteral("Slash%2FPlugin")});
        store.endGroup();

        // The foreign publisher refused under another plugin's name.
        const QString foreignThumbprint = verifyFileSignature(fixture("fp_foreign")).thumbprint;
        setPluginTrust(QStringLiteral("Some Earlier Plugin"), Rejected, foreignThumbprint, QString());
        const QString folder = folderWith(temp, {"fp_named_slash", "fp_foreign", "fp_good"});
        PluginHost host(nullptr, nullptr, nullptr);
        PluginManager manager;
        manager.setHostInterface(&host);
        const auto failures = loadAnsweringNo(manager, folder);
        QCOMPARE(failures.size(), 2);
        for (const auto& failure : failures)
            QCOMPARE(failure.second, QStringLiteral("Rejected by trust policy"));
        QCOMPARE(manager.plugins().size(), 1);
        QCOMPARE(manager.plugins().first()->name(), QStringLiteral("Good Plugin"));
    }

    void missingFolderIsOnlyAWarning()
    {
        PluginManager manager;
        manager.loadPlugins(QStringLiteral("/nonexistent/PlugIns"));
        QVERIFY(manager.plugins().isEmpty());
    }
};

QTEST_MAIN(TestPluginManager)
#include "tst_pluginmanager.moc"
