// The window's connections between its parts, driven on the real window:
// each sender's effect happens, and happens once. The window starts from a
// settings file whose options the settings load changes, so the handlers of
// those options must be joined before the load.
#include "mainwindow/MainWindow.h"

#include "../support/PostedEvents.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "image/BaseImage.h"
#include "render/IMeshModel.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"
#include "mainwindow/MainWindowForm.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginInstaller.h"
#include "plugins/PluginRemover.h"
#include "plugins/PluginSystem.h"
#include "project/ProjectState.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStackedLayout>
#include <QtTest>

#include <atomic>

namespace {

// Counts the warnings that start with a text, passing every message on.
class WarningCounter
{
public:
    explicit WarningCounter(QString prefix)
    {
        active() = this;
        m_prefix = std::move(prefix);
        m_previous = qInstallMessageHandler(&WarningCounter::handle);
    }
    ~WarningCounter()
    {
        qInstallMessageHandler(m_previous);
        active() = nullptr;
    }
    int count() const { return m_count; }

private:
    static WarningCounter *&active()
    {
        static WarningCounter *counter = nullptr;
        return counter;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        WarningCounter *counter = active();
        if (counter && type == QtWarningMsg && message.startsWith(counter->m_prefix))
            ++counter->m_count;
        if (counter && counter->m_previous)
            counter->m_previous(type, context, message);
    }
    QString m_prefix;
    int m_count = 0;
    QtMessageHandler m_previous = nullptr;
};

// The first layer box of a core that is on the screen.
LayerBox *shownLayerBox(ColorCoreControl *core)
{
    for (LayerBox *box : core->findChildren<LayerBox *>())
        if (box->isVisible() && box->width() > 2 && box->height() > 2)
            return box;
    return nullptr;
}

} // namespace

class TestMainWindowWiring : public SharedWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(prepareFolders());
        // Options the settings load turns on while the window's signals flow.
        QDir().mkpath(config());
        {
            QSettings ini(QDir(config()).filePath(QStringLiteral("tintara.ini")), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Options/AutoReloadImage"), true);
            ini.setValue(QStringLiteral("Options/IgnoreImageUpdates"), true);
            ini.setValue(QStringLiteral("Options/InvertZoom"), true);
            ini.sync();
            QCOMPARE(ini.status(), QSettings::NoError);
        }
        {
            // No start-up help box over the window.
            QSettings program = WindowTestEnv::programSettings();
            program.setValue(QStringLiteral("ShowResources"), false);
            program.setValue(QStringLiteral("ShowTDInfo"), false);
        }
        buildWindow();
        QVERIFY(showExposed());
    }
    void cleanupTestCase() { releaseWindow(); }

    // The settings load reaches the handlers of the options it sets: the
    // image-update pair stays exclusive (the later "Ignore" wins), and the
    // zoom direction reaches both views.
    void settingsLoadReachesHandlers()
    {
        QVERIFY(window->ignoreImageUpdatesAction->isChecked());
        QVERIFY(!window->autoReloadImageUpdatesAction->isChecked());
        QVERIFY(window->ui->actionInvert_Zoom->isChecked());
        QVERIFY(window->glCanvas->invertZoom);
        QVERIFY(window->baseImage->invertZoom);

        // And later toggles still reach them, once.
        window->autoReloadImageUpdatesAction->setChecked(true);
        QVERIFY(!window->ignoreImageUpdatesAction->isChecked());
        window->ui->actionInvert_Zoom->setChecked(false);
        QVERIFY(!window->glCanvas->invertZoom);
        QVERIFY(!window->baseImage->invertZoom);
    }

    // A double-click on the picture, and the picture's "Load New Image"
    // entry, open the file dialog once.
    void pictureOpensFileDialogOnce_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("double-click") << false;
        QTest::newRow("Load New Image") << true;
    }
    void pictureOpensFileDialogOnce()
    {
        QFETCH(bool, fromMenu);
        BaseImage *image = window->baseImage;
        QTRY_VERIFY_WITH_TIMEOUT(image->isVisible() && image->width() > 10 && image->height() > 10, 30000);
        auto opened = std::make_shared<int>(0);
        const auto answer = [opened](QFileDialog *dialog) {
            ++*opened;
            dialog->reject();
        };
        // A second watcher catches a second dialog.
        whenModal<QFileDialog>(answer);
        whenModal<QFileDialog>(answer);
        const QPoint centre = image->rect().center();
        if (fromMenu) {
            whenPopup<QMenu>([](QMenu *menu) {
                for (QAction *entry : menu->actions())
                    if (entry->text() == QLatin1String("Load New Image")) {
                        menu->close();
                        entry->trigger();
                        return;
                    }
                menu->close();
            });
            QTest::mouseClick(image, Qt::RightButton, {}, centre);
        } else {
            QWidget *target = image->childAt(centre) ? image->childAt(centre) : image;
            QTest::mouseDClick(target, Qt::LeftButton, {}, target->mapFrom(image, centre));
        }
        QTRY_COMPARE_WITH_TIMEOUT(*opened, 1, 30000);
        // A doubled connection's second dialog would be up and answered by
        // now: its notice was queued, or its timer due.
        QVERIFY(timersDueWithin(300));
        QVERIFY(postedEventsDelivered());
        QCOMPARE(*opened, 1);
    }

    // A click on a core's layer box makes that core the active one.
    void coreClickMakesItActive_data()
    {
        QTest::addColumn<bool>("meshCore");
        QTest::newRow("colour core") << false;
        QTest::newRow("mesh core") << true;
    }
    void coreClickMakesItActive()
    {
        QFETCH(bool, meshCore);
        ColorCoreControl *clicked = meshCore ? window->meshCore : window->colorCore;
        float *matchColors = window->colorMatchRender->colorBuffer();
        float *coreColors = window->projectState->colorBuffer.data();
        QVERIFY(matchColors && matchColors != coreColors);
        // Start from the other core's colours with both cores in view.
        window->projectState->currentColors = meshCore ? coreColors : matchColors;
        window->coreStack->setCurrentIndex(1);
        QTRY_VERIFY(clicked->isVisible());
        LayerBox *box = nullptr;
        QTRY_VERIFY((box = shownLayerBox(clicked)) != nullptr);

        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        QCOMPARE(window->projectState->currentColors, meshCore ? matchColors : coreColors);
        QCOMPARE(window->coreStack->currentIndex(), meshCore ? 1 : 0);
        if (QPushButton *column = window->baseImage->activeColumnButton())
            QCOMPARE(column->isChecked(), !meshCore);
    }

    // After a save the plugin host reports the project's name.
    void saveTellsPluginHostProjectName()
    {
        PluginSystem *plugins = window->pluginSystem();
        QVERIFY(plugins && plugins->host);
        plugins->host->setProjectName(QString());
        const QString path = dir.filePath(QStringLiteral("wired.tnt"));
        QVERIFY(window->SaveProject(path, false, true, QJsonObject()));
        QCOMPARE(plugins->host->projectName(), window->projectPath);
        QVERIFY(plugins->host->projectName().endsWith(QLatin1String("wired.tnt")));
    }

    // An install or removal failure is logged once.
    void pluginFailureLoggedOnce_data()
    {
        QTest::addColumn<bool>("removal");
        QTest::newRow("install") << false;
        QTest::newRow("removal") << true;
    }
    void pluginFailureLoggedOnce()
    {
        QFETCH(bool, removal);
        PluginSystem *plugins = window->pluginSystem();
        QVERIFY(plugins && plugins->installer && plugins->remover);
        WarningCounter counter(removal ? QStringLiteral("Plugin removal failed:")
                                       : QStringLiteral("Plugin installation failed:"));
        if (removal)
            emit plugins->remover->pluginRemovalFailed(QStringLiteral("file in use"));
        else
            emit plugins->installer->pluginInstallationFailed(QStringLiteral("no space left"));
        QCOMPARE(counter.count(), 1);
    }
};

QTEST_MAIN(TestMainWindowWiring)
#include "tst_mainwindowwiring.moc"
