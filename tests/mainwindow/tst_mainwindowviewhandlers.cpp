// The window's handlers around the slider panels and colour cores, the
// snapshot tree, status texts, plugin notices, undo and redo, and the button
// handlers of its short-lived dialogs, run on the real window.
#include "mainwindow/MainWindow.h"

#include "../support/FileDialogChoice.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "filaments/FilamentLibrary.h"
#include "image/BaseImage.h"
#include "render/IMeshModel.h"
#include "layers/CategoryPopup.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "mainwindow/MainWindowDialogs.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowMaintenance.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginInstaller.h"
#include "plugins/PluginRemover.h"
#include "plugins/PluginSystem.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/undo/UndoCoordinator.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "services/ServerAddresses.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"
#include "startup/RunLog.h"

#include <docshelf/FileDownloader.h>
#include <docshelf/RecentLocationsManager.h>
#include <kx1/KX1Manager.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSlider>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

#include <algorithm>

#include <memory>

namespace {

// Answers one text for one source in the window's context.
class OneTextTranslator : public QTranslator
{
public:
    OneTextTranslator(QString source, QString translation)
        : m_source(std::move(source)), m_translation(std::move(translation))
    {
    }
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (QLatin1String(context) == QLatin1String("MainWindow") && QString::fromUtf8(sourceText) == m_source)
            return m_translation;
        return {};
    }

private:
    QString m_source;
    QString m_translation;
};

// Records the addresses handed to the system's URL handler.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

// A change of one integer that a full undo may pass over with its run.
class StepCommand : public UndoClasses::IUndoCommand
{
public:
    StepCommand(int *value, int before, int after, QObject *target)
        : IUndoCommand(QStringLiteral("step %1").arg(after), target), m_value(value), m_before(before), m_after(after)
    {
    }
    void undo() override { *m_value = m_before; }
    void redo() override { *m_value = m_after; }
    bool isChanged() override { return true; }
    bool canMerge() override { return false; }
    bool isMergeable() override { return true; }
    bool canMergeWith(const IUndoCommand *other) override { return dynamic_cast<const StepCommand *>(other); }

private:
    int *m_value;
    int m_before;
    int m_after;
};

FilamentDefPtr makeFilament(const QString &name, const QColor &color)
{
    auto filament = std::make_shared<FilamentDef>();
    filament->name = name;
    filament->color = color;
    return filament;
}

} // namespace

class TestMainWindowViewHandlers : public SharedWindowTest
{
    Q_OBJECT

private:

    // Shows one of the two panels in the dock, as the image mode does.
    void showPanel(bool meshPanel)
    {
        LayerSliders *panel = meshPanel ? window->meshCoreSliders.get() : window->colorCoreSliders.get();
        window->sliderStack->setCurrentWidget(panel);
        QTRY_VERIFY(panel->isVisible());
    }

    UndoClasses::UndoCoordinator *undo() const { return UndoClasses::UndoCoordinator::instance(); }

private slots:
    void initTestCase()
    {
        QVERIFY(prepareFolders());
        buildWindow();
        QVERIFY(showExposed());
        if (!window->colorSlidersDock->isVisible())
            window->colorSlidersDock->show();
        QTRY_VERIFY(window->colorSlidersDock->isVisible());
    }
    void cleanupTestCase() { releaseWindow(); }

    // ---- Slider panels

    // "+" and " - " follow the shown panel; "Reset Unused Sliders" the mesh
    // panel only while the mesh core is highlighted and the colour match runs.
    void panelChoice_data()
    {
        QTest::addColumn<bool>("meshShown");
        QTest::addColumn<bool>("meshHighlighted");
        QTest::addColumn<bool>("matchActive");
        QTest::addColumn<bool>("addOnMesh");
        QTest::addColumn<bool>("resetOnMesh");
        QTest::newRow("colour panel, nothing highlighted") << false << false << false << false << false;
        QTest::newRow("colour panel, mesh core highlighted, match on") << false << true << true << false << true;
        QTest::newRow("mesh panel, match off") << true << true << false << true << false;
        QTest::newRow("mesh panel, mesh core not highlighted") << true << false << true << true << false;
        QTest::newRow("mesh panel, highlighted, match on") << true << true << true << true << true;
    }
    void panelChoice()
    {
        QFETCH(bool, meshShown);
        QFETCH(bool, meshHighlighted);
        QFETCH(bool, matchActive);
        QFETCH(bool, addOnMesh);
        QFETCH(bool, resetOnMesh);
        showPanel(meshShown);
        const bool wasHighlighted = window->meshCore->isHighlighted();
        const bool wasActive = window->colorMatchRender->isActive();
        window->meshCore->setHighlighted(meshHighlighted);
        window->colorMatchRender->setActive(matchActive);

        LayerSliders *mesh = window->meshCoreSliders.get();
        LayerSliders *colour = window->colorCoreSliders.get();
        QCOMPARE(window->sliderPanelForAddRemove(), addOnMesh ? mesh : colour);
        QCOMPARE(window->sliderPanelForReset(), resetOnMesh ? mesh : colour);

        // The buttons themselves change the chosen panel and leave the other.
        LayerSliders *chosen = addOnMesh ? mesh : colour;
        LayerSliders *other = addOnMesh ? colour : mesh;
        const int chosenBefore = chosen->sliderCount();
        const int otherBefore = other->sliderCount();
        window->addSliderButton->click();
        QCOMPARE(chosen->sliderCount(), chosenBefore + 1);
        QCOMPARE(other->sliderCount(), otherBefore);
        window->removeSliderButton->click();
        QCOMPARE(chosen->sliderCount(), chosenBefore);
        QCOMPARE(other->sliderCount(), otherBefore);

        window->meshCore->setHighlighted(wasHighlighted);
        window->colorMatchRender->setActive(wasActive);
        showPanel(false);
    }

    // "Replace Left" copies the mesh panel's active sliders into the colour
    // panel and "Replace Right" the other way, each as one undo step.
    void replaceSlidersIsOneUndoStep_data()
    {
        QTest::addColumn<bool>("left");
        QTest::newRow("Replace Left") << true;
        QTest::newRow("Replace Right") << false;
    }
    void replaceSlidersIsOneUndoStep()
    {
        QFETCH(bool, left);
        LayerSliders *from = left ? window->meshCoreSliders.get() : window->colorCoreSliders.get();
        LayerSliders *into = left ? window->colorCoreSliders.get() : window->meshCoreSliders.get();
        // Two differing panels: three active sliders on the source, with
        // filaments of their own, and one on the target.
        from->LoadFilamentSet({makeFilament(QStringLiteral("Red"), Qt::red),
                               makeFilament(QStringLiteral("Teal"), Qt::cyan),
                               makeFilament(QStringLiteral("Ink"), Qt::black)},
                              false);
        std::vector<int> sourceValues(std::size_t(from->sliderCount()), 0);
        sourceValues[0] = 4;
        sourceValues[1] = 9;
        sourceValues[2] = 17;
        from->applyValues(sourceValues);
        into->LoadFilamentSet({makeFilament(QStringLiteral("Sand"), QColor(0xd8c49a))}, false);
        std::vector<int> targetValues(std::size_t(into->sliderCount()), 0);
        targetValues[0] = 2;
        into->applyValues(targetValues);
        const std::vector<int> expectedValues = from->sliderValues(false);
        const std::vector<FilamentDefPtr> expectedFilaments = from->activeFilaments(false);
        QCOMPARE(expectedValues.size(), std::size_t(3));
        QCOMPARE(expectedFilaments.size(), std::size_t(3));
        QCOMPARE(expectedFilaments[1]->name, QStringLiteral("Teal"));
        QVERIFY(into->sliderValues(false) != expectedValues);
        const std::vector<FilamentDefPtr> targetFilaments = into->activeFilaments(true);
        undo()->ClearUndoState();

        (left ? window->replaceLeftButton : window->replaceRightButton)->click();

        QCOMPARE(undo()->macroLevel(), 0);
        QCOMPARE(into->sliderValues(false), expectedValues);
        QCOMPARE(into->activeFilaments(false), expectedFilaments);
        // The source panel is left as it was.
        QCOMPARE(from->sliderValues(false), expectedValues);
        // One history entry, named for the button.
        const auto entries = undo()->undoStackCopy();
        QCOMPARE(int(entries.size()), 1);
        QVERIFY(entries.front()->description.startsWith(left ? QStringLiteral("Replace Left")
                                                             : QStringLiteral("Replace Right")));
        // Undo takes the whole replacement back in one go.
        window->ui->actionUndo->trigger();
        QCOMPARE(into->sliderValues(false), std::vector<int>{2});
        QCOMPARE(into->activeFilaments(true), targetFilaments);

        from->applyValues(std::vector<int>(std::size_t(from->sliderCount()), 0));
        into->applyValues(std::vector<int>(std::size_t(into->sliderCount()), 0));
        undo()->ClearUndoState();
    }

    // With no active slider on the mesh panel, "Replace Left" leaves the
    // colour panel with an empty set, and still no open macro.
    void replaceLeftFromEmptyPanel()
    {
        LayerSliders *mesh = window->meshCoreSliders.get();
        LayerSliders *colour = window->colorCoreSliders.get();
        mesh->applyValues(std::vector<int>(std::size_t(mesh->sliderCount()), 0));
        QVERIFY(mesh->sliderValues(false).empty());
        std::vector<int> colourValues(std::size_t(colour->sliderCount()), 0);
        colourValues[0] = 6;
        colourValues[1] = 11;
        colour->applyValues(colourValues);
        QCOMPARE(colour->sliderValues(false).size(), std::size_t(2));
        undo()->ClearUndoState();
        window->replaceLeftButton->click();
        QCOMPARE(undo()->macroLevel(), 0);
        QVERIFY(colour->activeFilaments(false).empty());
        QVERIFY(colour->sliderValues(false).empty());
        QCOMPARE(int(undo()->undoStackCopy().size()), 1);
        undo()->ClearUndoState();
    }

    void tenthsLabel_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("top") << 300 << QStringLiteral("30.0");
        QTest::newRow("one tenth") << 1 << QStringLiteral("0.1");
        QTest::newRow("odd") << 157 << QStringLiteral("15.7");
        QTest::newRow("bottom") << 0 << QStringLiteral("0.0");
    }
    void tenthsLabel()
    {
        QFETCH(int, value);
        QFETCH(QString, shown);
        window->tenthsSlider->setValue(value == 0 ? 1 : 0);
        window->tenthsSlider->setValue(value);
        QCOMPARE(window->tenthsLabel->text(), shown);
    }

    // Entering a layer marks its top in the 3D view (layer 0 at the first
    // layer's height); leaving clears it.
    void layerHighlights_data()
    {
        QTest::addColumn<bool>("meshCore");
        QTest::addColumn<int>("layer");
        QTest::newRow("colour core, layer 0") << false << 0;
        QTest::newRow("colour core, layer 12") << false << 12;
        QTest::newRow("mesh core, layer 5") << true << 5;
    }
    void layerHighlights()
    {
        QFETCH(bool, meshCore);
        QFETCH(int, layer);
        ColorCoreControl *core = meshCore ? window->meshCore : window->colorCore;
        const float h = window->projectState->layer_height;
        const float f = window->projectState->base_layer_height;
        emit core->EnteredLayer(layer);
        QCOMPARE(window->glCanvas->highlightHeight(), float(layer) * h + f);
        QVERIFY(window->glCanvas->highlightHeight() > 0.0f);
        emit core->LeftLayer(layer);
        QCOMPARE(window->glCanvas->highlightHeight(), 0.0f);
    }

    // TD mode and the opposite-side heights reach every handle of both cores.
    void coreSwitchesReachBothCores()
    {
        window->tdModeButton->setChecked(true);
        for (ColorCoreControl *core : {window->colorCore, window->meshCore})
            for (SliderControl *handle : core->handlesInOrder())
                QVERIFY(handle->showsTD());
        window->tdModeButton->setChecked(false);
        for (ColorCoreControl *core : {window->colorCore, window->meshCore})
            for (SliderControl *handle : core->handlesInOrder())
                QVERIFY(!handle->showsTD());
    }

    // "Clear Disable" enables every layer of the mesh core inside one macro.
    void clearDisabledClosesItsMacro()
    {
        ColorCoreControl *core = window->meshCore;
        QVERIFY(core->layerCount() > 3);
        core->DisableLayer(1, true);
        core->DisableLayer(3, true);
        QVERIFY(core->isMasked(1, Masks::Disabled) && core->isMasked(3, Masks::Disabled));
        undo()->ClearUndoState();
        window->clearDisabledButton->click();
        // One history entry, and Undo brings both disabled layers back.
        QCOMPARE(int(undo()->undoStackCopy().size()), 1);
        QVERIFY(undo()->undoStackCopy().front()->description.startsWith(QStringLiteral("Clear Disable")));
        window->ui->actionUndo->trigger();
        QVERIFY(core->isMasked(1, Masks::Disabled) && core->isMasked(3, Masks::Disabled));
        window->ui->actionRedo->trigger();
        QCOMPARE(undo()->macroLevel(), 0);
        for (int i = 0; i < window->meshCore->layerCount(); ++i)
            QVERIFY(!window->meshCore->isMasked(i, Masks::Disabled));
    }

    void clearCoreHistoryMarksMeshCore()
    {
        window->coreHistory = {QJsonObject{{QStringLiteral("a"), 1}}, QJsonObject{{QStringLiteral("b"), 2}}};
        window->meshCore->UpdateHeights();
        window->clearCoreHistoryButton->click();
        QVERIFY(window->coreHistory.isEmpty());
        QVERIFY(window->meshCore->heightsDirty());
    }

    // The dock's companions in the slider tool bar follow its visibility.
    void dockCompanionsFollowDock()
    {
        QAction *reorder = window->toolBarWidgetActions.value(window->ui->reorderButton);
        QAction *reset = window->toolBarWidgetActions.value(window->resetUnusedSlidersButton);
        QVERIFY(reorder && reset);
        window->colorSlidersDock->hide();
        QTRY_VERIFY(!reorder->isVisible() && !reset->isVisible());
        window->colorSlidersDock->show();
        QTRY_VERIFY(reorder->isVisible() && reset->isVisible());
    }

    // A height or layer-height change drops both cores' selections.
    void heightChangeResetsSelections()
    {
        for (ColorCoreControl *core : {window->colorCore, window->meshCore})
            core->setSelectionRangeForPaint(2, 5);
        emit window->projectState->HeightUpdated();
        for (ColorCoreControl *core : {window->colorCore, window->meshCore})
            QCOMPARE(core->selectionRange(), (std::vector<int>{0, 0}));
    }

    // A saved sample shows in the popup only while it is there, and only
    // what the library stored.
    void savedSampleShowsInOpenPopup()
    {
        QVERIFY(!window->categoryPopup);
        const QJsonObject sample{{QStringLiteral("sliders"), QJsonArray{}}, {QStringLiteral("layers"), 4}};
        emit window->colorCore->SaveCoreSample(QStringLiteral("first"), QStringLiteral("Tests"), sample);

        auto *popup = new CategoryPopup(QSize(110, 400), {}, {}, window.get());
        window->categoryPopup = popup;
        emit window->meshCore->SaveCoreSample(QStringLiteral("second"), QStringLiteral("Tests"), sample);
        QVERIFY(!window->filamentLibrary->coreSample(QStringLiteral("Tests"), QStringLiteral("second")).isEmpty());
        CategoryContent *page = popup->page(QStringLiteral("Tests"));
        QVERIFY(page);
        // Only the sample saved while the popup was up.
        QCOMPARE(page->items().size(), 1);
        delete popup;
        QVERIFY(!window->categoryPopup);
    }

    // ---- Snapshot tree

    void treeRequestsWaitAndRename()
    {
        ProjectTreeManager *manager = window->projectTreeDialog->currentManager();
        QVERIFY(manager);
        manager->startTree(QJsonObject{{QStringLiteral("depth"), 3}});
        const QUuid first = manager->createSnapshot(QJsonObject{{QStringLiteral("depth"), 4}}, QStringLiteral("one"),
                                                    false, {}, false);
        const QUuid second = manager->createSnapshot(QJsonObject{{QStringLiteral("depth"), 5}}, QStringLiteral("two"),
                                                     false, {}, false);
        QVERIFY(!first.isNull() && !second.isNull());
        // The dialog stays hidden, so a refresh shows as a pending one.
        window->projectTreeDialog->show();
        window->projectTreeDialog->hide();
        QVERIFY(!window->projectTreeDialog->isRefreshPending());

        // Rename: Cancel and an empty text change nothing and refresh nothing.
        const QList<std::pair<QString, bool>> answers = {{QStringLiteral("renamed"), false}, {QString(), true}};
        for (const auto &[text, accept] : answers) {
            whenModal<QInputDialog>([text = text, accept = accept](QInputDialog *input) {
                QCOMPARE(input->windowTitle(), QStringLiteral("Rename Snapshot"));
                QCOMPARE(input->labelText(), QStringLiteral("Label:"));
                QCOMPARE(input->textValue(), QStringLiteral("two"));
                input->setTextValue(text);
                accept ? input->accept() : input->reject();
            });
            emit window->projectTreeDialog->nodeRenameRequested(second);
            QCOMPARE(manager->nodeInfo(second).label, QStringLiteral("two"));
            QVERIFY(!window->projectTreeDialog->isRefreshPending());
        }
        whenModal<QInputDialog>([](QInputDialog *input) {
            input->setTextValue(QStringLiteral("renamed"));
            input->accept();
        });
        emit window->projectTreeDialog->nodeRenameRequested(second);
        QCOMPARE(manager->nodeInfo(second).label, QStringLiteral("renamed"));
        QVERIFY(window->projectTreeDialog->isRefreshPending());
        window->projectTreeDialog->show();
        window->projectTreeDialog->hide();

        // Navigation waits for the event loop; the request itself refreshes
        // nothing, and once the state is restored the hidden dialog keeps
        // the navigated node to show. The snapshot's bare state is no
        // project, so it is handed to a recorder instead of being opened.
        QList<QJsonObject> opened;
        window->navigatedStateLoader = [&opened](QJsonDocument document) {
            opened << document.object();
            return true;
        };
        QSignalSpy navigated(manager, &ProjectTreeManager::navigatedTo);
        emit window->projectTreeDialog->nodeNavigateRequested(first);
        QCOMPARE(navigated.count(), 0);
        QVERIFY(!window->projectTreeDialog->isRefreshPending());
        QTRY_COMPARE(navigated.count(), 1);
        window->navigatedStateLoader = nullptr;
        QCOMPARE(navigated.first().first().toUuid(), first);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().value(QStringLiteral("depth")).toInt(), 4);
        QCOMPARE(manager->activeNodeId(), first);
        QVERIFY(window->projectTreeDialog->isRefreshPending());
        window->projectTreeDialog->show();
        window->projectTreeDialog->hide();
        QVERIFY(!window->projectTreeDialog->isRefreshPending());

        // Deleting waits too, then refreshes.
        emit window->projectTreeDialog->nodeDeleteRequested(second);
        QVERIFY(manager->nodeIds().contains(second));
        QTRY_VERIFY(!manager->nodeIds().contains(second));
        QVERIFY(window->projectTreeDialog->isRefreshPending());
    }

    // A deferred deletion acts on the tab shown when it runs, not on the
    // one shown when it was asked for.
    void deferredDeletionFollowsShownTab()
    {
        const QUuid shared = QUuid::createUuid();
        for (ProjectTreeManager *manager : {window->userTreeManager, window->autosaveTreeManager}) {
            manager->startTree(QJsonObject{{QStringLiteral("depth"), 1}});
            QCOMPARE(manager->createSnapshot(QJsonObject{{QStringLiteral("depth"), 2}}, QStringLiteral("b"), false, {},
                                             false, shared),
                     shared);
        }
        QTabBar *tabs = window->projectTreeDialog->tabs();
        tabs->setCurrentIndex(0);
        QCOMPARE(window->projectTreeDialog->currentManager(), window->userTreeManager);
        emit window->projectTreeDialog->nodeDeleteBranchRequested(shared);
        tabs->setCurrentIndex(1);
        QCOMPARE(window->projectTreeDialog->currentManager(), window->autosaveTreeManager);
        QTRY_VERIFY(!window->autosaveTreeManager->nodeIds().contains(shared));
        QVERIFY(window->userTreeManager->nodeIds().contains(shared));
        tabs->setCurrentIndex(0);
    }

    // A new snapshot in either tree refreshes the dialog.
    void snapshotsRefreshDialog()
    {
        for (ProjectTreeManager *manager : {window->userTreeManager, window->autosaveTreeManager}) {
            window->projectTreeDialog->show();
            window->projectTreeDialog->hide();
            QVERIFY(!window->projectTreeDialog->isRefreshPending());
            if (!manager->hasTree())
                manager->startTree(QJsonObject{{QStringLiteral("depth"), 1}});
            // A state no snapshot of the tree holds yet.
            const QJsonObject state{{QStringLiteral("depth"), 1000 + manager->nodeIds().size()}};
            const QUuid made = manager->createSnapshot(state, QStringLiteral("s"), false, {}, false);
            QVERIFY(!made.isNull());
            QVERIFY(window->projectTreeDialog->isRefreshPending());
        }
    }

    // ---- Status texts

    void deviceStatusTranslatedInWindowContext()
    {
        OneTextTranslator translator(QStringLiteral("KX1 Connected"), QStringLiteral("KX1 verbunden"));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        emit window->kx1Manager->StatusMsg(QStringLiteral("KX1 Connected"), 3000);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("KX1 verbunden"));
        emit window->kx1Manager->StatusMsg(QStringLiteral("Port 7 busy"), 3000);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Port 7 busy"));
        QCoreApplication::removeTranslator(&translator);
    }

    void thumbnailCacheStatus_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none loaded clears") << 0 << QString();
        QTest::newRow("some loaded") << 3 << QStringLiteral("Thumbnail cache ready (3 loaded)");
    }
    void thumbnailCacheStatus()
    {
        QFETCH(int, count);
        QFETCH(QString, shown);
        window->connectThumbnailCacheStatus(window->recentLocations);
        emit window->recentLocations->cachingProgress(2, 5);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Caching thumbnails… 2 / 5"));
        emit window->recentLocations->cachingFinished(count);
        QCOMPARE(window->statusBar()->currentMessage(), shown);
    }

    void checkForUpdateShowsStatus()
    {
        // Nothing listens on port 1 of this machine: the check it starts
        // ends at once, before the next test looks at the status bar.
        QSettings settings = AppIdentity::programSettings();
        const QVariant server = settings.value(QString::fromLatin1(ServerAddresses::VersionServerKey));
        settings.setValue(QString::fromLatin1(ServerAddresses::VersionServerKey), QStringLiteral("http://127.0.0.1:1"));
        settings.sync();
        const auto restore = qScopeGuard([server] {
            QSettings after = AppIdentity::programSettings();
            if (server.isValid())
                after.setValue(QString::fromLatin1(ServerAddresses::VersionServerKey), server);
            else
                after.remove(QString::fromLatin1(ServerAddresses::VersionServerKey));
        });
        window->statusBar()->clearMessage();
        // The failure is shown for three seconds: read from what the bar
        // showed, not from what it still shows.
        QSignalSpy messages(window->statusBar(), &QStatusBar::messageChanged);
        window->checkForUpdateAction->trigger();
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Checking Current Release Version"));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(messages.cbegin(), messages.cend(),
                                             [](const QList<QVariant> &call) {
                                                 return call.at(0).toString().startsWith(
                                                     QStringLiteral("Update check failed: "));
                                             }),
                                 30000);
    }

    // A failed tutorials download says so and frees its downloader.
    void tutorialsDownloadFailure()
    {
        // Nothing listens on port 1 of this machine: the connection is refused.
        // The failure is shown for three seconds: read from what the bar
        // showed, not from what it still shows.
        QSignalSpy messages(window->statusBar(), &QStatusBar::messageChanged);
        QPointer<FileDownloader> downloader =
            new FileDownloader(QUrl(QStringLiteral("http://127.0.0.1:1/tutorials.json")), window.get());
        window->connectTutorialsDownloadStatus(downloader);
        QTRY_VERIFY_WITH_TIMEOUT(!downloader, 30000);
        QString failure;
        for (const QList<QVariant> &call : messages)
            if (call.at(0).toString().startsWith(QStringLiteral("Failed to update tutorials: ")))
                failure = call.at(0).toString();
        QVERIFY2(!failure.isEmpty(), qPrintable(window->statusBar()->currentMessage()));
        QVERIFY(failure.size() > QStringLiteral("Failed to update tutorials: ").size());
    }

    void treeDialogStatusMessage()
    {
        emit window->projectTreeDialog->statusMessage(QStringLiteral("Snapshot saved"), 1500);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Snapshot saved"));
    }

    // ---- Plugin notices

    void pluginNotices()
    {
        PluginSystem *plugins = window->pluginSystem();
        QVERIFY(plugins && plugins->installer && plugins->remover && plugins->host);
        QTest::ignoreMessage(QtWarningMsg, "Plugin installation failed: no space left");
        emit plugins->installer->pluginInstallationFailed(QStringLiteral("no space left"));
        QTest::ignoreMessage(QtWarningMsg, "Plugin removal failed: file in use");
        emit plugins->remover->pluginRemovalFailed(QStringLiteral("file in use"));
        plugins->host->clearEvent(QStringLiteral("MeshFullyLoaded"));
        QVERIFY(!plugins->host->eventReceived(QStringLiteral("MeshFullyLoaded")));
        emit window->MeshFullyLoaded();
        QVERIFY(plugins->host->eventReceived(QStringLiteral("MeshFullyLoaded")));
        for (bool suppress : {true, false}) {
            emit plugins->host->SuppressSpotFixChanged(suppress);
            QCOMPARE(window->projectState->suppressSpotFixes, suppress);
        }
    }

    // ---- Undo and redo

    // Undo and Redo take a whole run of merged changes; the step entries one.
    void undoRedoByMacroAndStep()
    {
        QSlider target;
        undo()->registerWidget(&target);
        undo()->ClearUndoState();
        int value = 4;
        undo()->AddToUndo(std::make_shared<StepCommand>(&value, 1, 2, &target));
        undo()->AddToUndo(std::make_shared<StepCommand>(&value, 2, 3, &target));
        undo()->AddToUndo(std::make_shared<StepCommand>(&value, 3, 4, &target));
        QCOMPARE(int(undo()->undoStackCopy().size()), 3);

        window->stepUndoAction->trigger();
        QCOMPARE(value, 3);
        window->ui->actionUndo->trigger();
        QCOMPARE(value, 1);
        QVERIFY(undo()->undoStackCopy().empty());
        window->stepRedoAction->trigger();
        QCOMPARE(value, 2);
        window->ui->actionRedo->trigger();
        QCOMPARE(value, 4);
        QVERIFY(undo()->redoStackCopy().empty());
        undo()->unregisterWidget(&target);
        undo()->ClearUndoState();
    }

    // ---- Dialog buttons

    // The three-way prompts: the first two buttons record 0 and 1 and
    // accept, the last rejects and records nothing.
    void promptButtons_data()
    {
        QTest::addColumn<int>("prompt");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("close") << int(DialogButtons::Prompt::CloseProgram)
                               << QStringList{"Save and Quit", "Discard", "Cancel"};
        QTest::newRow("close project") << int(DialogButtons::Prompt::CloseProject)
                                       << QStringList{"Save and Close", "Discard", "Cancel"};
        QTest::newRow("quit") << int(DialogButtons::Prompt::Quit) << QStringList{"Save and Quit", "Discard", "Cancel"};
        QTest::newRow("save") << int(DialogButtons::Prompt::Save) << QStringList{"Save as", "Overwrite", "Cancel"};
        QTest::newRow("missing image") << int(DialogButtons::Prompt::MissingImage)
                                       << QStringList{"Browse...", "Use Current Image", "Cancel"};
    }
    void promptButtons()
    {
        QFETCH(int, prompt);
        QFETCH(QStringList, texts);
        for (int pressed = 0; pressed < 3; ++pressed) {
            AutoResizeButtonDialog dialog(window.get());
            int choice = -1;
            const QList<QPushButton *> buttons =
                DialogButtons::addPromptButtons(&dialog, DialogButtons::Prompt(prompt), &choice);
            QStringList shown;
            for (QPushButton *button : buttons)
                shown << button->text();
            QCOMPARE(shown, texts);
            dialog.show();
            buttons.at(pressed)->click();
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), pressed < 2 ? int(QDialog::Accepted) : int(QDialog::Rejected));
            QCOMPARE(choice, pressed < 2 ? pressed : -1);
        }
    }

    void resultCodes_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("always") << QStringLiteral("Always Set to Edit") << 1;
        QTest::newRow("this image") << QStringLiteral("Edit this Image") << 2;
        QTest::newRow("never") << QStringLiteral("Never Change Edit Status") << 3;
        QTest::newRow("do not edit") << QStringLiteral("Do Not Edit this Image") << 0;
    }
    void resultCodes()
    {
        QFETCH(QString, button);
        QFETCH(int, result);
        AutoResizeButtonDialog dialog(window.get());
        const QList<QPushButton *> buttons = DialogButtons::addEditStatusButtons(&dialog);
        QCOMPARE(buttons.size(), 4);
        dialog.setResult(-7);
        dialog.show();
        for (QPushButton *b : buttons)
            if (b->text() == button)
                b->click();
        QCOMPARE(dialog.result(), result);
    }

    void discardAutosaveResult()
    {
        QDialog dialog(window.get());
        auto *discard =
            DialogButtons::addDiscardAutosaveButton(&dialog, new QPushButton(QStringLiteral("Discard"), &dialog));
        dialog.show();
        discard->click();
        QCOMPARE(dialog.result(), 0x800000);
    }

    // Each image-changed button stores the four boxes first, then closes with
    // its own code whatever the boxes say.
    void imageChangedButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::addColumn<QList<bool>>("boxes"); // auto all, auto this, ignore all, ignore this
        QTest::newRow("Ok") << QStringLiteral("Ok") << 0 << QList<bool>{true, false, false, true};
        QTest::newRow("Load Updates, reload this image") << QStringLiteral("Load Updates") << 1
                                                         << QList<bool>{false, true, false, false};
        QTest::newRow("Ignore Update, boxes off") << QStringLiteral("Ignore Update") << 2
                                                  << QList<bool>{false, false, false, false};
        QTest::newRow("Ignore Update, ignore all") << QStringLiteral("Ignore Update") << 2
                                                   << QList<bool>{false, false, true, false};
    }
    void imageChangedButtons()
    {
        QFETCH(QString, button);
        QFETCH(int, result);
        QFETCH(QList<bool>, boxes);
        // Start from the opposite of what the boxes will say.
        window->storeImageChangedBoxes(!boxes[0], !boxes[1], !boxes[2], !boxes[3]);

        AutoResizeButtonDialog dialog(window.get());
        window->addImageChangedControls(&dialog);
        const QList<QAbstractButton *> checks = dialog.buttons(AutoResizeButtonDialog::CHECKBOX);
        QStringList checkTexts;
        for (QAbstractButton *check : checks)
            checkTexts << check->text();
        QCOMPARE(checkTexts, (QStringList{"Auto-Reload All Image Updates", "Auto-Reload Updates to this Image",
                                          "Ignore All Image Updates", "Ignore Updates to this Image"}));
        for (int i = 0; i < 4; ++i)
            checks.at(i)->setChecked(boxes[i]);
        dialog.show();
        for (QAbstractButton *b : dialog.buttons(AutoResizeButtonDialog::PUSHBUTTON))
            if (b->text() == button)
                b->click();
        QCOMPARE(dialog.result(), result);
        QCOMPARE(window->autoReloadImageUpdatesAction->isChecked(), boxes[0]);
        QCOMPARE(window->autoReloadThisImage, boxes[1]);
        QCOMPARE(window->ignoreImageUpdatesAction->isChecked(), boxes[2]);
        QCOMPARE(window->ignoreThisImage, boxes[3]);
    }

    void copyButtonsFillClipboard()
    {
        {
            QDialog dialog(window.get());
            auto *text = new QTextEdit(&dialog);
            text->setPlainText(QStringLiteral("Print at 100% infill"));
            auto *copy = new QPushButton(QStringLiteral("Copy"), &dialog);
            auto *close = new QPushButton(QStringLiteral("Close"), &dialog);
            DialogButtons::wireDescribeButtons(&dialog, copy, close, text);
            QApplication::clipboard()->setText(QStringLiteral("before"));
            dialog.setResult(-1);
            dialog.show();
            close->click();
            QCOMPARE(dialog.result(), 0);
            QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
            dialog.setResult(-1);
            dialog.show();
            copy->click();
            QCOMPARE(dialog.result(), 0);
            QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Print at 100% infill"));
        }
        QDialog dialog(window.get());
        auto *copyLink = new QPushButton(QStringLiteral("Copy Link"), &dialog);
        DialogButtons::wireCopyLinkButton(&dialog, copyLink, QStringLiteral("https://example.invalid/wiki"));
        dialog.setResult(-1);
        dialog.show();
        copyLink->click();
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("https://example.invalid/wiki"));
    }

    // The configuration manager's wizard buttons close with the wizard's
    // result; "Find Tintara Install" imports the chosen folder.
    void configurationButtons()
    {
        QDialog dialog(window.get());
        auto *wizardButton = new QPushButton(QStringLiteral("No Previous Tintara"), &dialog);
        DialogButtons::closeWithResultOf(wizardButton, &dialog, [] { return 4; });
        dialog.show();
        wizardButton->click();
        QCOMPARE(dialog.result(), 4);

        QTemporaryDir earlier;
        QString imported;
        auto *find = new QPushButton(QStringLiteral("Find Tintara Install"), &dialog);
        DialogButtons::wireFindInstallButton(
            find, &dialog,
            [&imported](const QString &folder) {
                imported = folder;
                return true;
            },
            [&dialog] { dialog.done(DialogButtons::ConfigImported); });
        QString title;
        whenModal<QFileDialog>([&](QFileDialog *chooser) {
            title = chooser->windowTitle();
            QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
            typeIntoFileDialog(chooser, earlier.path());
            static_cast<QDialog *>(chooser)->accept();
        });
        dialog.setResult(-1);
        dialog.show();
        find->click();
        QCOMPARE(title, QStringLiteral("Location of Previous Tintara"));
        QCOMPARE(QDir(imported).absolutePath(), QDir(earlier.path()).absolutePath());
        QCOMPARE(dialog.result(), 3);

        // Cancelling the folder question imports nothing.
        imported.clear();
        whenModal<QFileDialog>([](QFileDialog *chooser) { chooser->reject(); });
        dialog.setResult(-1);
        dialog.show();
        find->click();
        QVERIFY(imported.isEmpty());
        QCOMPARE(dialog.result(), -1);
    }

    void tdPageLinks()
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("project"), &recorder, "open");
        QVERIFY(!DialogButtons::openTdPageLink(QUrl(QStringLiteral("project:vizuderiTest"))));
        QVERIFY(recorder.urls.isEmpty());
        QVERIFY(DialogButtons::openTdPageLink(QUrl(QStringLiteral("https://example.invalid/td"))));
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/td"))});
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("project"));

        QVERIFY(DialogButtons::vizuderiTestProject().endsWith(QStringLiteral("/Tintara/Tools/Vizuderi_Test.tnt")));
        QVERIFY(DialogButtons::deviceShopUrl().isValid());
    }

    // The log export dialog's select and deselect buttons, and the dialog
    // looked at as a user would.
    void logExportDialog()
    {
        const QDir logs(config() + QStringLiteral("/Logs"));
        QVERIFY(logs.mkpath(QStringLiteral(".")));
        const QString host = RunLog::currentCleanHostName();
        const QStringList names{QStringLiteral("tintara_%1_2026-12-14_09-12-40.log").arg(host),
                                QStringLiteral("tintara_%1_2026-12-13_18-02-11.log").arg(host),
                                QStringLiteral("tintara_otherbox_2026-12-12_07-55-00.log")};
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < names.size(); ++i) {
            QFile file(logs.filePath(names.at(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("line\n");
            file.flush();
            // Newest first, as the runs wrote them.
            QVERIFY(file.setFileTime(now.addSecs(-3600 * (i + 1)), QFileDevice::FileModificationTime));
        }
        int selectedAll = -1;
        int selectedNone = -1;
        int entries = 0;
        int preselected = -1;
        whenModal<MainWindowMaintenance::LogExportDialog>([&](MainWindowMaintenance::LogExportDialog *dialog) {
            auto *list = dialog->findChild<QListWidget *>();
            if (list) {
                entries = list->count();
                preselected = int(list->selectedItems().size());
                WindowTestEnv::screenshot(dialog, QStringLiteral("log-export.png"));
                for (QPushButton *button : dialog->findChildren<QPushButton *>())
                    if (button->text() == QStringLiteral("Select All"))
                        button->click();
                selectedAll = int(list->selectedItems().size());
                WindowTestEnv::screenshot(dialog, QStringLiteral("log-export-all.png"));
                for (QPushButton *button : dialog->findChildren<QPushButton *>())
                    if (button->text() == QStringLiteral("Deselect All"))
                        button->click();
                selectedNone = int(list->selectedItems().size());
            }
            dialog->reject();
        });
        window->ExportLogFiles();
        QCOMPARE(entries, 3);
        QCOMPARE(preselected, 1);
        QCOMPARE(selectedAll, 3);
        QCOMPARE(selectedNone, 0);
    }
};

QTEST_MAIN(TestMainWindowViewHandlers)
#include "tst_mainwindowviewhandlers.moc"
