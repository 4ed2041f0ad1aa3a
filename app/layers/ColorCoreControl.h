#pragma once

#include "filaments/FilamentDef.h"
#include "layers/EasedPath.h"
#include "layers/LayerBox.h"
#include "layers/Masks.h"
#include "layers/SliderControl.h"

#include <QJsonObject>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>
#include <set>
#include <vector>

class ColorRegionControl;
class LayerSlider;
class LayerSliders;
class ProjectState;
class QLabel;
class QRubberBand;

// A slider move that waits for the layer box it needs.
struct DeferredSliderMove
{
    QUuid uuid;
    int layer = 0;
};

// The colour core column: the printed stack of a project shown one layer box
// above the other (layer 0 at the bottom), each box in its predicted colour,
// with one handle per slider of the row it serves on the layer boundaries,
// the per-layer mask words, the Color Aware band markers and the slider
// selection with its process-wide clipboard. Changes of heights or size only
// mark the column; the boxes are rebuilt once at the start of the next paint.
class ColorCoreControl : public QWidget
{
    Q_OBJECT
public:
    ColorCoreControl(QString name, ProjectState* state, LayerSliders* sliders, QWidget* parent);
    ~ColorCoreControl() override;

    // ---- Column (rebuild, colours, bands, split marks)
    void UpdateHeights();
    void setColorMatchMode(bool on);
    bool colorMatchMode() const { return m_ColorMatchMode; }
    void updateRegionControls();
    void setRegionInverted(QColor color, bool inverted);
    void setShowSaturation(bool on);
    void onBaseDepthChanged(float delta);
    // The base depth the column was built for, as a loaded project sets it
    // (no sliders move: the project's own positions already match it).
    void setBaseDepth(float depth);
    float baseDepth() const { return m_MinDepth; }
    // The Color Aware channel markers ("red", "green" or "blue"): on when the
    // channel's band gradient is inverted.
    void setChannelMarkers(const QString& channel, bool on);
    bool channelMarker(const QString& channel) const;
    // Set on a Mesh Core that has not yet taken the colour core's sliders;
    // cleared whenever the column paints.
    void setSeeding(bool on) { m_Seeding = on; }
    bool isSeeding() const { return m_Seeding; }
    void syncMasksFromProject();
    void setFragmentDropMode(int mode) { m_DropMode = mode; }
    int fragmentDropMode() const { return m_DropMode; }
    ProjectState* projectState() const { return m_State; }
    void setShowBorderLayers(bool on) { m_ShowBorderLayers = on; }
    QString name() const { return m_Name; }
    bool heightsDirty() const { return m_HeightsDirty; }
    bool recolorPending() const { return m_RecolorPending; }
    int boxCount() const { return int(m_Layers.size()); }
    LayerBox* box(int index) const;
    QLabel* overlay() const { return m_Overlay; }
    const std::vector<ColorRegionControl*>& regionControls() const { return m_RegionControls; }
    int paintCount() const { return m_PaintCount; }
    int rebuildCount() const { return m_RebuildCount; }
    static double highlightEasing(double t, double p);

    // ---- Handles
    void positionHandles(QUuid focus);
    void setHighlighted(bool on);
    bool isHighlighted() const { return m_Highlighted; }
    void setShowHeights(bool on);
    void setTDMode(bool on);
    // The names the main window's buttons use for the two switches above.
    void setSliderWheelMode(bool on) { setTDMode(on); }
    void setSliderFlagA(bool on) { setShowHeights(on); }
    void removeHandleFromOtherBoxes(QPointer<SliderControl> handle, LayerBox* keep);
    SliderControl* handle(const QUuid& id) const;
    std::vector<SliderControl*> handlesInOrder() const;
    int registeredLayer(SliderControl* handle) const;
    std::size_t deferredMoveCount() const { return m_DeferredMoves.size(); }
    LayerBox* highlightBox() const { return m_HighlightBox; }
    bool highlightMoving() const { return m_HighlightPath.isRunning(); }
    SliderControl* sliderAt(const QPoint& columnPosition) const;

    // ---- Layer masks (index = box index; maps and signals in layer numbers)
    int layerCount() const { return int(m_LayerMask.size()); }
    QList<int> maskWords() const { return m_LayerMask; }
    bool isMasked(int index, Masks::LayerMaskBits bit) const;
    void DisableLayer(int index, bool disabled);
    void ToggleLayerTransparent(int index, bool transparent);
    void ToggleBaseLayer(int index, bool baseThickness);
    void applyLayerMaskBit(int index, Masks::LayerMaskBits bit, bool masked);
    void setMaskedLayers(std::map<int, bool> mask, Masks::LayerMaskBits bit);
    void enableAllLayers();
    bool hasPendingMask(Masks::LayerMaskBits bit) const { return m_PendingMasks.count(bit) > 0; }

    // ---- Selection and slider clipboard
    void selectionToJson(QRect rect);
    void updateRubberBandSelection();
    bool hasSelection() const;
    void resetSelection(SliderPtr keep);
    void copySelection();
    void clearCopy();
    static bool hasCopy();
    std::vector<int> copiedRange() const;
    QJsonObject copiedJson() const;
    void pasteAt(QPoint pos, bool replace);
    void insertSliders(int layer, int totalLayers, QJsonObject json, bool replace);
    void cutSelection();
    void deleteSelection();
    void invertSelection();
    void shiftSliders(bool above, int change, int layer, bool withMasks);
    void shiftLayerMask(Masks::LayerMaskBits bit, bool above, int layer, int change);
    QJsonObject selectionJson() const { return m_SelectionJson; }
    std::vector<int> selectionRange() const { return m_SelectionRange; }
    QRect selectionRect() const { return m_SelectionRect; }
    QPixmap selectionPixmap() const { return m_SelectionPixmap; }
    // Test and fragment access to the selection band shown while dragging.
    void setSelectionRangeForPaint(int first, int last) { m_SelectionRange = {first, last}; update(); }

signals:
    void FindColor(QColor color, float td);
    void FindLeftSlider(int layer);
    void FindRightSlider(int layer);
    void LayerMask(int layer, Masks::LayerMaskBits bit, bool masked);
    void FullLayerMask(std::map<int, bool> mask, Masks::LayerMaskBits bit);
    void AdjustStartLayer();
    void SelectCore(ColorCoreControl* core);
    void CopySlider(ColorCoreControl* core, FilamentDefPtr fil, int layer);
    void EnteredLayer(int layer);
    void LeftLayer(int layer);
    void SelectionUpdated(QRect selection);
    void Copy();
    void Cut();
    void Delete();
    void Invert();
    void ClearCopy();
    void Clear(SliderPtr);
    void Insert(QPoint pos, bool replace);
    void SaveCoreSample(QString name, QString category, QJsonObject coreSample);
    void FragmentDrop(bool);

public slots:
    void ColorsUpdated(int layers, float* colors, int offset, int layersBySection);
    void HighlightLayer(int layer);
    void HighlightLayerByMM(float mm);
    void ActualHeightUpdated(float mm);
    void FirstLayerHeightUpdated(float mm, float);
    void LayerHeightUpdated(float mm, float);
    void SetSplitIndicators(std::vector<int> layer, int gap);
    void ClearSplit();
    void SliderMoved(QUuid uuid, int layer);
    void SliderFilamentChanged(QUuid uuid, FilamentDefPtr fil);
    void SliderAdded(QUuid uuid, QPointer<LayerSlider> slider);
    void SliderDeleted(QUuid uuid);
    void NewSliderAt(int layer, QUuid filamentId);
    void HighlightAtHeight(double mm);
    void SelectNextSlider(int direction);
    void MoveAllSliders(bool above, int direction, int layer);

    // ---- Keys, mouse, menus and drops (ColorCoreControlInput.cpp, ColorCoreControlDrops.cpp)
public:
    void dropSelectionAt(QJsonObject json, int layer);
    SliderPtr sliderAt(QWidget* from, QPoint point);
    // The box whose on-screen rectangle holds the global cursor position.
    LayerBox* boxUnderCursor() const;
    std::vector<int> dropFootprint() const { return m_DropFootprint; }
    bool showsDropFootprint() const { return m_ShowDropFootprint; }
    QRubberBand* rubberBand() const { return m_RubberBand; }
    // Opens the fragment dialog on the selection and sends a saved fragment on.
    void saveCoreFragment();
    // Runs the fragment dialog; tests replace it.
    static std::function<int(class CoreSelectionDialog*)> fragmentDialogRunner;
    // Runs the drag of a selection; tests replace it.
    static std::function<Qt::DropAction(class QDrag*)> selectionDragRunner;

public slots:
    void SetDropFootprint(QJsonObject data, int layer);
    void ClearDropFootprint(int layer);

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layerToggle(LayerBox* box, Masks::LayerMaskBits bit);
    void selectionToggle(Masks::LayerMaskBits bit);
    void showSelectionMenu(QMouseEvent* event);
    bool linked() const;
    // The clipboard operations as a key or the selection menu runs them: on
    // this core, then on the linked core; unlinked, a copy or cut leaves the
    // other core without a copy of its own.
    void copyWithLinked();
    void cutWithLinked();
    void invertWithLinked();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class LayerBox;
    friend class SliderControl;

    LayerBox* makeBox(float height, int index, int width);
    void connectBox(LayerBox* box);
    int minDepthIndex() const;
    // Entry index + 1 of the colour section, kept inside its 2000 entries.
    const float* colorEntry(int index) const;
    void purgeHandles();
    std::vector<SliderControl*> sortedHandles(bool paintOrder) const;
    bool setMaskBit(const char* label, int index, Masks::LayerMaskBits bit, bool on);
    void paintOverlay(const std::vector<SliderControl*>& ordered, bool showHeights);
    void paintBand(class QPainter& painter, int first, int last, const QColor& colour);
    void paintBrackets(class QPainter& painter, const std::vector<SliderControl*>& ordered);
    int selectionBase() const;
    void replayPendingMasks();

    QPointer<LayerBox> m_HighlightBox;
    QList<QPointer<LayerBox>> m_Layers;
    QPointer<LayerSliders> m_Sliders;
    std::map<QUuid, QPointer<SliderControl>> m_Handles;
    std::map<QPointer<SliderControl>, int> m_HandleLayers;
    std::map<int, std::set<QPointer<SliderControl>>> m_LayerHandles;
    std::vector<ColorRegionControl*> m_RegionControls;
    std::map<QString, ColorRegionControl*> m_RegionByColor;
    float* m_Colors = nullptr;
    QList<int> m_LayerMask;
    QLabel* m_Overlay = nullptr;
    QLabel* m_Title = nullptr;
    ProjectState* m_State = nullptr;
    EasedPath m_HighlightPath;
    bool m_Highlighted = true;
    bool m_HeightsDirty = false;
    bool m_ColorMatchMode = false;
    bool m_ShowBorderLayers = false;
    bool m_RecolorPending = false;
    int m_MinColorLayer = 0;
    int m_MaxColorLayer = 0;
    QString m_Name;
    bool m_Painting = false;
    float m_LayerHeight = 0.0f;
    float m_MinDepth = 0.0f;
    bool m_OverlayDirty = false;
    std::map<Masks::LayerMaskBits, std::map<int, bool>> m_PendingMasks;
    std::vector<DeferredSliderMove> m_DeferredMoves;
    QRubberBand* m_RubberBand = nullptr;
    QJsonObject m_SelectionJson;
    QPixmap m_SelectionPixmap;
    QRect m_SelectionRect;
    std::vector<int> m_SelectionRange{0, 0};
    std::vector<int> m_DropFootprint{0, 0};
    bool m_ShowDropFootprint = false;
    bool m_HoverSignals = true;
    QPoint m_PressPos;
    int m_DropMode = 1;
    int m_PaintCount = 0;
    int m_RebuildCount = 0;
    bool m_ApplyingPending = false;
    bool m_Seeding = false;

    static std::map<ColorCoreControl*, QJsonObject> s_copiedJson;
    static std::map<ColorCoreControl*, std::vector<int>> s_copiedRange;
};
