#pragma once

#include "NestingEngine.h"
#include "NestingRecords.h"

#include <tessel/HeightMap.h>
#include <tessel/Mesh.h>
#include <tessel/viewer/MeshViewerState.h>

#include <QColor>
#include <QFuture>
#include <QPromise>
#include <QList>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class QMutex;

// The model behind the nesting dialog and its 3D preview: a snapshot of the
// project inputs the nesting engine needs, the nests the user chose (kept
// from one use of the dialog to the next), and every piece of the latest
// preview build as one viewer entry.
//
// Detection and suggestion run on the caller's thread. Preview builds run on
// the global thread pool, one at a time: a build asked for while another
// runs waits for it and then starts with the inputs and points it was asked
// with. Each build keeps its own inputs and result; the result reaches
// lastResult() and the viewer entries on the state's thread, before that
// build's buildFinished(). The destructor waits for a running build.
//
// Export builds (buildExportData) run on whatever thread calls them and
// never overlap a preview build over the same height map, which the engine
// splits in place.
class InkwellState : public MeshViewerState
{
    Q_OBJECT
public:
    struct ExportMesh
    {
        std::shared_ptr<libTessel::Mesh> mesh;
        QString name;
    };

    struct ExportResult
    {
        QList<ExportMesh> meshes;
        QList<NestPiece> pieces;
        QList<NestingEngine::PieceDHMs> pieceDHMs;
        float originalHeightMm = 0.0f;
        float tallestPieceMm = 0.0f;
        float heightSavedMm = 0.0f;
        std::uint64_t gridWidth = 0;
        std::uint64_t gridHeight = 0;
    };

    using LevelGrid = std::vector<std::vector<int>>;

    explicit InkwellState(QObject* parent = nullptr);
    ~InkwellState() override;

    // Plain assignments: no signal, no build.
    void setHeightMapData(std::shared_ptr<HeightMap> heightMap);
    void setRawHeights(const LevelGrid& levels);
    void setSwapHeights(const std::vector<int>& swapHeights);
    void setFilamentNames(const std::vector<QString>& names);
    void setFilamentColors(const std::vector<QColor>& colors);
    void setFilamentUuids(const std::vector<QString>& uuids);
    void setDetailSizeMm(float mm);
    void setLayerHeightMm(float mm);
    void setFirstLayerHeightMm(float mm);
    void setBorderEnabled(bool enabled);
    void setBorderWidth(float mm);
    void setBorderDepth(float mm);
    void setFrontLit(bool frontLit);
    void setDetectedNests(const std::vector<NestingPoint>& nests);
    void setSelectedNests(const std::vector<NestingPoint>& nests);
    void setHasUserSelection(bool has);

    const std::vector<NestingPoint>& selectedNests() const { return m_selectedNests; }
    const std::vector<NestingPoint>& detectedNests() const { return m_detectedNests; }
    const std::vector<QString>& filamentNames() const { return m_filamentNames; }
    const std::vector<QColor>& filamentColors() const { return m_filamentColors; }
    const std::vector<QString>& filamentUuids() const { return m_filamentUuids; }
    const std::vector<int>& swapHeights() const { return m_swapHeights; }
    std::shared_ptr<HeightMap> heightMapData() const { return m_heightMapData; }
    float detailSizeMm() const { return m_detailSizeMm; }
    float layerHeightMm() const { return m_layerHeightMm; }
    float firstLayerHeightMm() const { return m_firstLayerHeightMm; }
    bool borderEnabled() const { return m_borderEnabled; }
    float borderWidth() const { return m_borderWidth; }
    float borderDepth() const { return m_borderDepth; }
    bool frontLit() const { return m_frontLit; }
    bool hasUserSelection() const { return m_hasUserSelection; }
    // The points of the latest preview build that was asked for.
    const std::vector<NestingPoint>& buildNests() const { return m_buildNests; }
    // Result of the latest finished preview build. Read it on the state's
    // thread (buildFinished() handlers see the build that just finished).
    const NestingEngine::BuildResult& lastResult() const { return m_lastResult; }
    // Future of the latest preview build asked for; it carries the engine's
    // progress and the result true.
    QFuture<bool> currentBuildFuture() const { return m_currentBuildFuture; }

    // All candidate points / the suggested points for the current inputs;
    // empty without a height map. Nothing is stored.
    std::vector<NestingPoint> detectNestingPoints() const;
    std::vector<NestingPoint> autoSuggest() const;

    // Emits buildStarted() at once and builds the preview for `points` on
    // the global pool; buildFinished() follows on the state's thread.
    void rebuildMeshesAsync(const std::vector<NestingPoint>& points);

    // Replaces the viewer entries (and the mesh list) with `entries`, on the
    // state's thread, after control returns to its event loop.
    void applyEntries(const QList<MeshViewerState::Entry>& entries);

    // Every piece with the border settings, for the export. Blocks the
    // calling thread (never the GUI thread). Leaves lastResult(), the
    // entries and currentBuildFuture() alone.
    ExportResult buildExportData(const std::vector<NestingPoint>& points) const;

    void clearLastResult();
    // Frees the preview meshes, the build result, the height map and the
    // level grid; a preview build still running or waiting is dropped (it
    // still finishes with buildFinished(), but changes nothing).
    void releaseHeavyData();

signals:
    void buildStarted();
    void buildFinished();

private:
    struct Build;

    std::shared_ptr<Build> makeBuild(const std::vector<NestingPoint>& points) const;
    void startBuild(const std::shared_ptr<Build>& build);
    void startNextBuild();
    static void buildMeshes(QPromise<bool>& promise, Build& build);
    void finishBuild(const std::shared_ptr<Build>& build);
    void applyEntriesNow(const QList<MeshViewerState::Entry>& entries);
    void dropPendingBuilds();
    NestingEngine makeEngine(bool withBorder) const;

    std::shared_ptr<HeightMap> m_heightMapData;
    // Shared with running builds, so a new grid never changes a build's input.
    std::shared_ptr<const LevelGrid> m_rawHeights;
    std::vector<int> m_swapHeights;
    std::vector<QString> m_filamentNames;
    std::vector<QColor> m_filamentColors;
    std::vector<QString> m_filamentUuids;
    float m_detailSizeMm = 0.3f;
    float m_layerHeightMm = 0.12f;
    float m_firstLayerHeightMm = 0.3f;
    bool m_borderEnabled = false;
    float m_borderWidth = 0.0f;
    float m_borderDepth = 0.0f;
    bool m_frontLit = true;
    std::vector<NestingPoint> m_buildNests;
    std::vector<NestingPoint> m_detectedNests;
    std::vector<NestingPoint> m_selectedNests;
    bool m_hasUserSelection = false;
    NestingEngine::BuildResult m_lastResult;
    QFuture<bool> m_currentBuildFuture;

    // Engine builds split the height map in place: one at a time, preview
    // or export. Shared so a running build holds it on its own.
    std::shared_ptr<QMutex> m_engineMutex;
    std::shared_ptr<Build> m_runningBuild;
    std::deque<std::shared_ptr<Build>> m_pendingBuilds;
    // Raised by releaseHeavyData(): builds asked for earlier change nothing.
    std::uint64_t m_generation = 0;
};
