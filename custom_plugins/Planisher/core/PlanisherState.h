#pragma once

#include "PlanisherLevels.h"
#include "tessel/HeightMap.h"
#include "tessel/Mesh.h"
#include "tessel/MeshBuilder.h"
#include "tessel/viewer/MeshViewerState.h"

#include <QColor>
#include <QFuture>
#include <QIcon>
#include <QList>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class FlatHeightMap;
template <typename T>
class QFutureWatcher;
template <typename T>
class QPromise;

// What the flat mesh viewer shows and the flat export writes: the project's
// height map, layer heights, swap levels and filaments, the mode (flatten or
// flat fill) with its options, and the meshes built from them.
//
// Geometry changes rebuild the meshes on the global thread pool, debounced by
// a 100 ms single-shot timer. A build reads every setting it needs once, when
// it starts, and works on its own copy of the height map; its results (layer
// meshes, cap mesh, builders, effective top) reach the state only through
// queued calls on the state's thread. So a setter, clearMeshes() or the
// export's clean-up may run at any time during a build, and the destructor
// cancels a running build and waits for it. The build meshes its maps on
// its own thread and on whichever pool threads are idle, never waiting on
// work queued behind it, so it finishes even on a pool of one thread.
//
// In flatten mode the last built map is a flat cap one first-layer high; in
// flat-fill mode it is the resin poured up to the flat-fill level. Double
// sided adds mirrored "(Back)" copies of the layers in front of the list;
// face down turns the exported meshes over.
class PlanisherState : public MeshViewerState
{
    Q_OBJECT
    Q_PROPERTY(bool faceDownEnabled READ faceDownEnabled WRITE setFaceDownEnabled NOTIFY faceDownEnabledChanged)
    Q_PROPERTY(bool verticalWalls READ verticalWalls WRITE setVerticalWalls NOTIFY verticalWallsChanged)
    Q_PROPERTY(float detailSizeMm READ detailSizeMm WRITE setDetailSizeMm NOTIFY detailSizeMmChanged)
    Q_PROPERTY(float layerHeightMm READ layerHeightMm WRITE setLayerHeightMm NOTIFY layerHeightMmChanged)
    Q_PROPERTY(int numLayers READ numLayers WRITE setNumLayers NOTIFY numLayersChanged)
    Q_PROPERTY(std::vector<int> swapHeights READ swapHeights WRITE setSwapHeights NOTIFY swapHeightsChanged)
    Q_PROPERTY(std::vector<QString> filamentNames READ filamentNames WRITE setFilamentNames NOTIFY
                   filamentNamesChanged)
    Q_PROPERTY(std::vector<QColor> filamentColors READ filamentColors WRITE setFilamentColors NOTIFY
                   filamentColorsChanged)
    Q_PROPERTY(bool flattenMesh READ flattenMesh WRITE setFlattenMesh NOTIFY flattenMeshChanged)
    Q_PROPERTY(bool doubleSided READ doubleSided WRITE setDoubleSided NOTIFY doubleSidedChanged)
    Q_PROPERTY(double flatFillLevelMm READ flatFillLevelMm WRITE setFlatFillLevelMm NOTIFY flatFillLevelMmChanged)
    Q_PROPERTY(double effectiveTopMm READ effectiveTopMm NOTIFY effectiveTopMmChanged)
    Q_PROPERTY(bool flatFill READ flatFill WRITE setFlatFill NOTIFY flatFillChanged)

public:
    explicit PlanisherState(QObject* parent = nullptr);
    ~PlanisherState() override;

    float detailSizeMm() const { return m_detailSizeMm; }
    float layerHeightMm() const { return m_layerHeightMm; }
    int numLayers() const { return m_numLayers; }
    bool verticalWalls() const { return m_verticalWalls; }
    bool flattenMesh() const { return m_flattenMesh; }
    bool flatFill() const { return m_flatFill; }
    double flatFillLevelMm() const { return m_flatFillLevelMm; }
    double effectiveTopMm() const { return m_effectiveTopMm; }
    const std::vector<int>& swapHeights() const { return m_swapHeights; }
    const std::vector<QString>& filamentNames() const { return m_filamentNames; }
    const std::vector<QColor>& filamentColors() const { return m_filamentColors; }
    // The state's own flat copy of the map last given (null when none).
    std::shared_ptr<HeightMap> heightMapData() const;
    QIcon wireframeIcon() const { return m_wireframeIcon; }

    // Flatten mode and the double-sided request.
    bool doubleSided() const;
    // Flatten mode and the face-down request.
    bool faceDownEnabled() const;
    // Whether the transparent cap is part of the print: a flat fill always,
    // a flattened model only turned face down, where the cap lies under it
    // (face up it would lie over the visible fronts). Every road that
    // shows or writes the pieces follows this.
    bool printsCap() const;
    // Number of layers times the layer height.
    double totalHeightMm() const;
    bool translucentPass() const override;
    int zAxisSign() const override;

    void setDetailSizeMm(float mm);
    void setLayerHeightMm(float mm);
    void setNumLayers(int layers);
    void setFirstLayers(int layers);
    void setFirstLayerHeightMm(float mm);
    void setMaxLevelOverride(int level);
    void setSwapHeights(const std::vector<int>& heights);
    void setFilamentNames(const std::vector<QString>& names);
    void setFilamentColors(const std::vector<QColor>& colors);
    void setHeightMapData(std::shared_ptr<HeightMap> map);
    void setVerticalWalls(bool on);
    void setFlattenMesh(bool on);
    void setFlatFill(bool on);
    void setFlatFillLevelMm(double mm);
    void setDoubleSided(bool on);
    void setFaceDownEnabled(bool on);
    void setWireframeIcon(const QIcon& icon);
    void setAutoRebuild(bool on);
    void setFaceDownCapMesh(std::shared_ptr<libTessel::Mesh> mesh, const QString& name);
    // The project's border, carried by the meshes: flattened, a frame of the
    // first layer from the ground to the flat top and one around the cap;
    // filled, the border sliced by the layers as the program's own output
    // slices it, and the pour over it up to the fill's top. A border above
    // the relief raises the flat top to it. Takes effect with the next build.
    void setBorder(const PlanisherLevels::Border& border);
    const PlanisherLevels::Border& border() const { return m_border; }

    // With auto rebuild on, (re)starts the 100 ms timer; capOnly asks for a
    // build of the cap alone, reusing the layer meshes of the last full build.
    void scheduleRebuild(bool capOnly);
    // Starts a build at once; while one is running the request is kept and
    // a new build starts when it has ended, so the last settings are always
    // built. Without a height map the build does nothing, but it still
    // starts and finishes.
    void rebuildMeshesAsync();
    const QFuture<void>& currentBuildFuture() const { return m_buildFuture; }
    // Whether a change has not reached the meshes yet: a rebuild waiting for
    // its timer or for the running build to end.
    bool rebuildPending() const;
    // Finishes once the meshes are those of the settings as they are now:
    // a rebuild waiting for its timer starts at once, a running build (and
    // the one after it, when settings changed meanwhile) is waited for. It
    // finishes on the state's thread after the results are applied, so
    // whoever waits for it reads the new meshes at once.
    QFuture<void> settled();
    // The builders of the last applied build, one per built map (the cap
    // last). Shared, so that a caller may mesh them again without the state.
    std::vector<std::shared_ptr<MeshBuilder>>& meshBuilders() { return m_meshBuilders; }
    const std::vector<std::shared_ptr<MeshBuilder>>& meshBuilders() const { return m_meshBuilders; }

    // The meshes to write: every entry's mesh in entry order (back meshes,
    // layers, cap), copied; turned over and lifted to z = 0 when the print
    // is face down or double sided.
    QList<std::shared_ptr<libTessel::Mesh>> buildExportMeshes() const;

    // Whether the entry shows a mirrored back copy of a layer.
    bool isBackEntry(const Entry& entry) const;

    // Rebuilds the entry list from the current meshes (no mirror entries).
    void refreshLayoutFromCurrentMeshes();
    void clearMirrors();

signals:
    void detailSizeMmChanged();
    void layerHeightMmChanged();
    void totalHeightMmChanged();
    void numLayersChanged();
    void firstLayersChanged();
    void swapHeightsChanged();
    void filamentNamesChanged();
    void filamentColorsChanged();
    void heightMapDataChanged();
    void verticalWallsChanged();
    void flattenMeshChanged();
    void flatFillChanged();
    void autoRebuildChanged();
    void doubleSidedChanged();
    void faceDownEnabledChanged();
    void wireframeIconChanged();
    void flatFillLevelMmChanged();
    void effectiveTopMmChanged(double mm);
    void buildStarted();
    void buildProgressRange(int min, int max);
    void buildProgress(int value);
    void buildFinished();

private:
    struct BuildInputs;
    struct BuildResult;

    void onGeometryChanged();
    void onBuildEnded();
    void addMirrorMeshes();
    void removeMirrorMeshes();
    void ensureCapEntry();
    void removeBackEntries();
    void emitTotalHeightIfChanged(double oldTotal);
    void applyEffectiveTop(double mm);
    void applyBuild(const std::shared_ptr<BuildResult>& result);
    static void runBuild(QPromise<void>& promise, const BuildInputs& in, PlanisherState* state);

    float m_detailSizeMm = 0.2f;
    float m_layerHeightMm = 0.2f;
    int m_numLayers = 0;
    int m_maxLevelOverride = 0;
    int m_firstLayers = 0;
    float m_firstLayerHeightMm = 0.0f;
    bool m_verticalWalls = true;
    bool m_flattenMesh = false;
    bool m_flatFill = false;
    double m_flatFillLevelMm = 0.0;
    double m_effectiveTopMm = 0.0;
    std::vector<int> m_swapHeights;
    std::vector<QString> m_filamentNames;
    std::vector<QColor> m_filamentColors;
    std::shared_ptr<FlatHeightMap> m_heightMap;
    bool m_doubleSided = false;
    bool m_faceDown = false;
    PlanisherLevels::Border m_border;
    std::shared_ptr<libTessel::Mesh> m_capMesh;
    QString m_capName;
    int m_capEntryIndex = -1;
    QList<std::shared_ptr<libTessel::Mesh>> m_mirrorMeshes;
    QIcon m_wireframeIcon;
    bool m_autoRebuild = true;
    bool m_capOnly = false;
    // From the start of a build until its end has reached this thread
    // (its results applied), and a rebuild asked for meanwhile.
    bool m_building = false;
    bool m_rerunAfterBuild = false;
    std::vector<std::shared_ptr<QPromise<void>>> m_settleWaiters;
    QTimer m_rebuildTimer;
    QFutureWatcher<void>* m_buildWatcher = nullptr;
    QFuture<void> m_buildFuture;
    std::vector<std::shared_ptr<MeshBuilder>> m_meshBuilders;
};
