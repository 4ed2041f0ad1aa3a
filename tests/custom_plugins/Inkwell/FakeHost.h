/*
 * Answers a plugin's questions from public fields, so a test decides what project the plugin sees.
 * setStack fills the fields that describe the model together; the measures are set one by one, and
 * detail has to be set before that call, since the height map is built with it. What the plugin
 * does in return, such as log lines, registered actions and a saved guide, is kept in fields for
 * the test to read.
 */
#pragma once

#include <addin_base/PluginContext.h>
#include <addin_base/PluginInterfaces.h>
#include <tessel/HeightMap.h>

#include <QAction>
#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <vector>

// A plugin host with a project the test sets field by field; every other
// operation answers nothing.
class FakeHost : public PluginHostInterface
{
public:
    // A flat model of `rows` x `cols` points at `level`, one filament a name.
    void setStack(const QStringList& stack, const QStringList& colors, int levelsPerLayer = 5, int rows = 6,
                  int cols = 6)
    {
        // These three lists are appended to below, so a second call must empty them first.
        names.clear();
        records.clear();
        swaps.clear();
        for (int i = 0; i < stack.size(); ++i) {
            names.push_back(stack[i]);
            QJsonObject record;
            // A missing colour gives an empty string, as value() allows an index past the end.
            record.insert(QStringLiteral("Color"), colors.value(i));
            record.insert(QStringLiteral("uuid"), QStringLiteral("uuid-%1").arg(i));
            records.push_back(record);
            // Running totals: three names at 5 levels each give 5, 10 and 15, so the last equals
            // the level of the flat model.
            swaps.push_back(levelsPerLayer * (i + 1));
        }
        levels.assign(std::size_t(rows), std::vector<int>(std::size_t(cols), levelsPerLayer * int(stack.size())));
        // A new object each time, so a plugin still holding the earlier map keeps that one.
        map = std::make_shared<HeightMap>(levels, detail);
        meshReady = true;
    }

    // False until setStack, so a fresh host shows a plugin the state without a model.
    bool meshReady = false;
    std::vector<QString> names;
    std::vector<QJsonObject> records;
    std::vector<int> swaps;
    std::vector<std::vector<int>> levels;
    std::shared_ptr<HeightMap> map;
    float detail = 0.5f;
    float layer = 0.12f;
    float firstLayer = 0.24f;
    bool litho = true;
    bool border = false;
    float borderWidth = 0.0f;
    float borderHeight = 0.0f;
    AddinBase::PluginContext context;
    QStringList logs;
    std::vector<std::unique_ptr<QAction>> actions;
    QStringList actionScopes;

    int apiVersion() override { return 2; }
    void logMessage(const QString& text) override { logs << text; }
    void registerAction(QAction* action, const QString& scope) override
    {
        // The host takes ownership and deletes the action with itself; the scope goes to the same
        // index in actionScopes.
        actions.emplace_back(action);
        actionScopes << scope;
    }
    void registerMenu(QMenu*, const QString&) override {}
    std::vector<std::vector<int>> currentLayerLevels() override { return levels; }
    std::shared_ptr<HeightMap> currentHeightMap() override { return map; }
    bool isMeshReady() override { return meshReady; }
    // The same for every stack, so a plugin that compares ids sees no new mesh after a second
    // setStack.
    quint64 currentMeshId() override { return 1; }
    QWidget* mainWindow() override { return nullptr; }
    float detailSizeMm() override { return detail; }
    float firstLayerHeightMm() override { return firstLayer; }
    float layerHeightMm() override { return layer; }
    float minDepthMm() override { return 0.0f; }
    // Counts the names, one layer for each filament, not the levels.
    int layerCount() override { return int(names.size()); }
    QImage projectImage() override { return {}; }
    void SetImageWithSize(const QSizeF&, const QImage&) override {}
    double heightMm() override { return 0.0; }
    void reserved18() override {}
    void setDetailSizeMm(const double&) override {}
    double widthMm() override { return 0.0; }
    void reserved21() override {}
    std::vector<int> swapLayers() override { return swaps; }
    // Repeats numbered as the program numbers them.
    std::vector<QString> filamentNames(bool uniquify) override
    {
        if (!uniquify)
            return names;
        std::vector<QString> numbered;
        QHash<QString, int> seen;
        for (const QString& n : names) {
            // A new name starts at 0, so its first use is number 1 and stays plain: Red, Blue, Red
            // gives Red, Blue, Red_2.
            const int occurrence = ++seen[n];
            numbered.push_back(occurrence > 1 ? n + QStringLiteral("_%1").arg(occurrence) : n);
        }
        return numbered;
    }
    std::vector<QJsonObject> filaments() override { return records; }
    QString projectName() override { return {}; }
    QString projectDirectory() override { return {}; }
    QColor defaultColor() override { return {}; }
    void reserved28() override {}
    void setAutosaveDisabled(bool) override {}
    QIcon themedIcon(const QString&) override { return {}; }
    bool eventReceived(const QString&) override { return false; }
    void clearEvent(const QString&) override {}
    void waitForQuiet(qint64) override {}
    void saveProject(const QString&, const QJsonObject&) override {}
    // A member of the host: the plugin must not delete it, and the pointer ends with the host.
    AddinBase::PluginContext* pluginContext() override { return &context; }
    AddinBase::JobRegistry* jobRegistry() override { return nullptr; }
    void indexPlugin(QObject*) override {}
    ProgressCenter* progressCenter() override { return nullptr; }
    QList<IOptionsSession*> optionSessions(const QStringList&, QObject*, QObject*, QObject*, const QJsonObject&,
                                           const SessionQuery&) override
    {
        return {};
    }
    QList<IOptionsSession*> optionSessionsFor(const QString&, QObject*, QObject*, QObject*, const QJsonObject&,
                                              const SessionQuery&) override
    {
        return {};
    }
    QList<LooseJob> planJobsWithOverrides(const QList<IOptionsSession*>&, PipelineContext*, const QString&,
                                          const QJsonObject&, const QHash<QString, QJsonObject>&, QString*) override
    {
        return {};
    }
    QList<LooseJob> planJobs(const QList<IOptionsSession*>&, PipelineContext*, const QString&, QString*) override
    {
        return {};
    }
    // Reports failure without filling in an error text.
    bool runLoosePlan(const QList<LooseJob>&, PipelineContext*, QString*) override { return false; }
    QString runLoosePlanAsync(const QList<LooseJob>&, PipelineContext*) override { return {}; }
    bool borderEnabled() override { return border; }
    float borderWidthMm() override { return borderWidth; }
    float borderHeightMm() override { return borderHeight; }
    bool externalBorder() override { return false; }
    void setExternalBorder(bool) override {}
    bool reverseLitho() override { return litho; }
    bool hasEnabledSpotFixes() override { return false; }
    bool autosaveDisabled() override { return false; }
    void setSuppressSpotFix(bool) override {}
    QString planRefusal(const QList<IOptionsSession*>&, const QList<IOptionsSession*>&, const QStringList&,
                        const QHash<QString, QString>&) override
    {
        // Empty unless the test sets it; the arguments are not looked at.
        return refusal;
    }
    // Runs the export and keeps the guide it hands over, as a saved project
    // would hold it.
    bool saveProjectWithExport(const QString& path, const std::function<bool(QJsonObject&)>& exportFiles) override
    {
        QJsonObject guide;
        // Results are stored only after the export succeeded: a failed one leaves savedPath and
        // savedGuide from an earlier save. The path is merely recorded; any file comes from the
        // export itself.
        if (!exportFiles(guide))
            return false;
        savedPath = path;
        savedGuide = guide;
        return true;
    }
    QString refusal;
    QString savedPath;
    QJsonObject savedGuide;
};
