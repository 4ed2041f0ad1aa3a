#pragma once

#include "filaments/FilamentDef.h"
#include "image/RegionMap.h"
#include "image/SpotFixCoverage.h"
#include "project/SpotFix.h"
#include "render/IMeshModel.h"

#include <QColor>
#include <QFuture>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QPromise>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class ColorMatchRender;
class IMeshModel;
class ProjectState;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;
class WaitDialog;
class ZoomableLabel;

// The image panel of the main window: the working picture (edited, analysis
// or luminance form) in a zoomable label, the colour and print height under
// the pointer, the pulsing highlight of a printed layer, colour picking by
// Ctrl+drag and context menu, the colour-match controls, the region map of
// the current heights and the SpotFix region editor.
//
// GUI thread only; the region map is built on the global pool from copies,
// the project's SpotFixes are brought onto it there too, and both are
// installed here together.
class BaseImage : public QWidget
{
    Q_OBJECT

public:
    // Height and layer of one pixel's colour, as the preview stacks it.
    struct ColorHeight
    {
        double value = 0.0; // compensated luminance
        double z = 0.0;     // millimetres
        int layer = 0;      // 1 = base layer
    };

    BaseImage(ProjectState* project, QString shaderRoot, QWidget* parent = nullptr);
    ~BaseImage() override;

    void addOverlayWidget(QWidget* widget, QPoint offset);
    void fitToArea(QSize area);
    void setDisplayPixmap(QPixmap pixmap);
    void setMeshModel(IMeshModel* model);
    IMeshModel* meshModel() const { return m_mesh; }

    QComboBox* colorMatchMethodBox() const { return m_methodBox; }
    QCheckBox* legacyLabBox() const { return m_legacyBox; }
    QSlider* thresholdSlider() const { return m_thresholdSlider; }
    QPushButton* activeColumnButton() const { return m_columnButton; }
    ColorMatchRender* colorMatchRender() const { return m_colorMatch; }
    // The renderer the colour-match object was added to frees it from now
    // on (with its context current); this view no longer deletes it.
    void handOverColorMatchRender() { m_ownsColorMatch = false; }
    ZoomableLabel* displayLabel() const { return m_label; }
    QPushButton* analysisButton() const { return m_analysisButton; }
    QPushButton* reloadButton() const { return m_reloadButton; }
    QLabel* thresholdValueLabel() const { return m_valueLabel; }

    bool showLuminance = false; // written by the main window
    bool invertZoom = false;
    bool reverseControls = false;

    // Read-outs for the window's own tools and tests.
    bool regionMapReady() const { return m_regionReady; }
    const RegionMap::Map& regionMap() const { return *m_regionMap; }
    int highlightedLayer() const { return m_highlightedLayer; }
    int matchedLayer() const { return m_matchedLayer; }
    int hoveredRegion() const { return m_hoveredRegion; }
    const std::vector<int32_t>& hoveredRegions() const { return m_hoveredRegions; }
    int selectedSpotFix() const { return m_selectedSpotFix; }
    size_t undoDepth() const { return m_undo.size(); }
    size_t redoDepth() const { return m_redo.size(); }
    QSize displaySize() const { return m_displaySize; }
    FilamentDefPtr dragFilament() const { return m_dragFilament; }

    // The height computation of hover, 3D pick and tool tip.
    ColorHeight colorHeight(int bytesPerPixel, const uint8_t* pixel) const;
    // The MIME data of a colour drag: the filament's JSON document.
    static QMimeData* colorMimeData(const FilamentDefPtr& filament);
    // The layer-highlight image of the current heights (w x h, rows top down).
    QImage layerHighlightImage(int layer) const;
    // The same highlight filled directly at another size (nearest grid cell
    // per pixel), optionally premultiplied.
    QImage layerHighlightOverlay(int layer, QSize size, bool premultiplied) const;
    // Delta limits of a SpotFix on the current heights.
    std::pair<int, int> spotFixDeltaLimits(const SpotFix& fix) const;

signals:
    void FindFilamentColor(QColor color);
    void AddNewFilament(FilamentDefPtr filament);
    void HighlightLayer(int layer);
    void HighlightMM(double mm);
    void ConnectColorToLayer(QPoint point, int layer);
    void ReloadShader();
    void ValueChanged();
    void NewPixel(QImage pixel);
    void DisableLayer(int layer, bool value);
    void OpenImageFile();
    void hoverReadyChanged(bool ready);
    void SpotFixSelectionChanged(int selectedId);
    void SpotFixMaskChanged(std::vector<bool> committedMask, std::vector<bool> selectedMask, int width, int height);
    void SpotFixHoverMaskChanged(std::vector<bool> hoverMask, int width, int height);

public slots:
    void highlightLayerPixels(int layer);
    void clearLayerHighlight();
    void SetUseImageSize(bool value);
    void UpdateDisplayImageSize(QSize size);
    void SetFlatTransform(bool value);
    void SwitchImage(bool value);
    void EditedImage(QImage image);
    void AnalysisImage(QImage image);
    void LuminancePixmap(QPixmap pm);
    void PixelReceived(QImage pixel);
    void PixelMatched(qulonglong key, QImage image);

    void invalidateRegionMap();
    void invalidateRegionMapFull();

    void highlightRegionAtPoint(int layer, int col, int row);
    void setRegionTolerance(int below, int above);
    void captureSpotFix(int deltaDirection);
    void deselectSpotFix();
    void clearSpotFixState();
    void selectSpotFix(int id);
    void adjustSpotFixDelta(int id, int deltaDirection);
    void setSpotFixFlattenMode(int id, int mode);
    void toggleSpotFixFlatten(int id);
    void toggleSpotFixInsideLoop(int id);
    void onFreezeSpotFix();
    void onAddSpotFixRegion();
    void onDeleteSpotFix();
    void spotFixUndo();
    void spotFixRedo();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rederiveShown(QSize size);
    std::vector<uint32_t> layerColours(int layer, bool premultiplied) const;
    void applyHeightLine(double z, bool fromLast);
    void endHover();
    void clearHoverHighlight();
    void showContextMenu(QPoint position);
    void hoverAt(QPoint position);
    FilamentDefPtr filamentFromColor(const QColor& color, const QString& brand, double transmissivity) const;
    bool hasHeights() const;
    int gridWidth() const;
    int gridHeight() const;

    // Region map.
    // What a build hands back: the map, the index of its regions and, when
    // the project held SpotFixes, those SpotFixes brought onto it.
    struct RegionBuild
    {
        std::shared_ptr<const RegionMap::Map> map;
        std::shared_ptr<const SpotFixCoverage::RegionIndex> index;
        SpotFixCoverage::PassResult pass;
    };
    using Snapshot = std::vector<SpotFix>;
    void rebuildRegionMap();
    // Builds the region map of the current heights on the pool and brings
    // the SpotFixes onto it; a map (and index) already made from these
    // heights is taken instead of being built again.
    void startRegionBuild(std::shared_ptr<const RegionMap::Map> madeMap,
                          std::shared_ptr<const SpotFixCoverage::RegionIndex> madeIndex);
    void onRegionMapReady(quint64 serial, const std::shared_ptr<RegionBuild>& build, const Snapshot& started);
    void showSpotFixWait();
    // The index of the installed map's regions, made on first use.
    const std::shared_ptr<const SpotFixCoverage::RegionIndex>& regionIndex();
    // The engine of the installed map for edits on this thread.
    SpotFixCoverage::Engine* coverageEngine();

    // SpotFix editor.
    bool hoverCommandReady() const;
    int hoverCell() const;
    void applySpotFix(SpotFix& fix, int firstNew);
    bool resolveSpotFixOverlaps();
    void updateSpotFixMasks();
    void emitHoverMask();
    void pushSpotFixUndo();
    void restoreSpotFixes(const Snapshot& snapshot);
    Snapshot spotFixSnapshot() const;
    int stepDelta(int value, int step, int lo, int hi) const;
    int createSpotFixAtHover(int delta);
    QPainterPath scaledToPixmap(const QPainterPath& path) const;
    QPainterPath outlineOfRegions(const std::vector<int32_t>& ids) const;

    ProjectState* m_project = nullptr;
    QPointer<IMeshModel> m_mesh;
    QSize m_displaySize;
    QColor m_pickedColor;
    QPixmap m_editedPixmap;
    QPixmap m_analysisPixmap;
    QPixmap m_luminancePixmap;
    ZoomableLabel* m_label = nullptr;
    QVBoxLayout* m_toolColumn = nullptr;
    QHBoxLayout* m_toolRow = nullptr;
    QPushButton* m_analysisButton = nullptr;
    QComboBox* m_methodBox = nullptr;
    QCheckBox* m_legacyBox = nullptr;
    QPushButton* m_reloadButton = nullptr;
    QSlider* m_thresholdSlider = nullptr;
    QLabel* m_valueLabel = nullptr;
    QPushButton* m_columnButton = nullptr;
    QPointF m_pressPosition;
    FilamentDefPtr m_dragFilament;
    bool m_dragArmed = false;
    bool m_placeholder = true;
    bool m_useImageSize = false;
    ColorMatchRender* m_colorMatch = nullptr;
    bool m_ownsColorMatch = true;
    int m_matchedLayer = -1;
    int m_highlightedLayer = -1;
    std::map<QWidget*, QPoint> m_overlayWidgets;

    std::shared_ptr<const RegionMap::Map> m_regionMap = std::make_shared<const RegionMap::Map>();
    std::shared_ptr<const SpotFixCoverage::RegionIndex> m_regionIndex; // through regionIndex()
    std::unique_ptr<SpotFixCoverage::Engine> m_engine;                 // over m_regionMap and m_regionIndex
    bool m_regionReady = false;
    // Serial of the newest build asked for: every invalidation moves it on,
    // so only the build of the current heights is installed.
    quint64 m_buildSerial = 0;
    QFuture<std::shared_ptr<RegionBuild>> m_buildFuture; // the newest build; an older one is cancelled
    QPointer<WaitDialog> m_spotFixWait;                  // "Applying SpotFix" while a build applies them
    bool m_waitingForFixes = false; // shown until the SpotFixes are installed, across superseded builds

    int m_hoveredRegion = -1;
    int m_hoverLayer = 0;
    int m_hoverColumn = -1;
    int m_hoverRow = -1;
    int m_toleranceBelow = 0;
    int m_toleranceAbove = 0;
    QTimer m_rebuildTimer;
    int m_mapWidth = 0;
    int m_mapHeight = 0;
    std::vector<int32_t> m_hoveredRegions;
    std::vector<bool> m_hoverMask;
    QTimer m_hoverTimer;
    QTimer m_flashTimer;
    int m_selectedSpotFix = -1;
    std::deque<Snapshot> m_undo;
    std::deque<Snapshot> m_redo;
};
