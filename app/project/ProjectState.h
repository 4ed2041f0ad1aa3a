#pragma once

#include "filaments/FilamentDef.h"
#include "layers/LayerSlider.h"
#include "layers/Masks.h"
#include "project/LuminancePath.h"
#include "project/SpotFix.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

class AdjustmentMgr;
class FilamentLibrary;
class JsonStateSerializable;
class LayerSliders;
class QApplication;

// Every parameter of the open project. Setters store the value, raise the
// change flags of what became stale and restart a single-shot 50 ms timer, so
// that a burst of changes ends in one Redraw(true); the preview reads the flags
// at its next paint and recomputes only what they name. GUI thread only, except
// for the read-only per-pixel queries that a luminance pass runs on the pool
// while the GUI thread waits for it.
class ProjectState : public QObject
{
    Q_OBJECT

public:
    explicit ProjectState(QObject* parent = nullptr);
    ~ProjectState() override;

    static constexpr int HeightTableSize = 65536;
    static constexpr int ColorBufferFloats = 40000;
    static constexpr int RedrawIntervalMs = 50;
    static constexpr int MaxLayerNumber = 1 << 29; // layer numbers are clamped to +-this

    // ---- Identity and sources
    QString version = QStringLiteral("0.9.0"); // written into every project
    QString loadedVersion = version;           // "version" of the last project read
    QString imageName;                         // "image"
    QString stlName;                           // "stl"
    QString embeddedImage;                     // "image_binary", base64
    quint64 imageId = 0;                       // "image_id"
    QImage* image = nullptr;                   // not owned
    FilamentLibrary* filamentLibrary = nullptr; // not owned

    // ---- Print geometry (millimetres)
    float width_in_mm = 100.0f;
    float height_in_mm = 100.0f;
    float border_width = 3.0f;
    float border_height = 4.0f;
    bool borderless = false;
    bool external_border = true;
    bool reverse_litho = false; // filament painting (front lit); negates the offset
    float min_detail = 0.3f;

    // ---- Depth and layers
    float min_depth = 0.36f;
    float max_depth = 3.24f;
    // max_depth - min_depth, exact: the maximum depth is always the float
    // nearest to min_depth + depthRange, so changing the minimum and back
    // restores the maximum bit for bit.
    double depthRange = double(3.24f) - double(0.36f);
    float actualDepth = 3.24f;  // top height the image reaches, snapped to layers
    float meshDepth = 0.0f;     // 0: the actual depth is used
    float zRange = 2.88f;       // height span that luminance 0..1 is spread over
    int depth_mode = 0;         // 2 limits the height table by the top slider
    float layer_height = 0.12f;
    float base_layer_height = 0.24f;
    int numLayers = 33;
    float maxLuminance = 1.0f;

    // ---- Light (preview only)
    int light_intensity = 20;
    float lightFactor = 1.2f;              // light_intensity / 100 + 1
    std::array<float, 4> lightColor{1.0f, 0.8f, 0.85f, 1.0f};
    int light_temperature = 1;             // row of the light colour table
    int lighting_visualizer = 0;           // 0 front lit, 1 back lit, 2 slicer, 3 glow
    bool flatten = false;                  // flatten lighting
    bool cullFace = false;

    // ---- Luminance and compensation
    int luminance_method = 0;              // 0..5 luminance methods, 6 colour match
    int luminance_factor = 0;              // index of the compensation curve
    QString brightness_compensation_name = QStringLiteral("Standard");
    CompensationCurve brightnessCurve;     // empty: 1 - lum
    double luminance_power = 2.0;
    int power = 20;
    int powerFactor = 10;                  // luminance_power = power / powerFactor
    double colorPopWeight = 0.5;           // methods 5 and 6
    int luminanceWeight = 100;             // "luminance_weight": the last weight set, in percent
    float comboWeight = 1.0f;              // method 2
    float comboWeightRest = 0.0f;          // 1 - comboWeight
    int luminance_offset = 0;
    int luminance_offset_max = 100;
    double luminanceOffsetFactor = 0.0;    // offset / max, negated in reverse litho
    bool full_range = false;
    bool negative = false;
    bool bright_adjust_zero = false;
    bool transparency = true;
    int smoothing = 4;
    int median = 0;
    bool srgb_linearize = true;
    bool legacy_luminance = false;
    bool quantizeLayers = false;
    bool flatten_first_slider = false;
    bool lockFullRange = false;
    // The installed pair (a mirror of the process-wide luminance settings).
    LuminanceFunction luminanceFunction = &WeightedLuminance;       // pixels of up to 4 bytes
    LuminanceFunction16 wideLuminanceFunction = &WeightedLuminance; // 16 bits per channel
    double grayscaleSplit = 0.5;           // kept for the controls only

    // ---- Channel and match settings
    int bw_tolerance = 8;
    bool inverted_color_pop = false;
    int extra_gap = 2;                     // layers of gap around a band boundary
    bool strict_tolerance = false;
    bool edit_image = false;
    bool mesh_style_edit = true;
    bool ignore_red = false;
    bool ignore_green = false;
    bool ignore_blue = false;
    int red_shift = 0;
    int green_shift = 0;
    int blue_shift = 0;
    bool invert_red = false;
    bool invert_green = false;
    bool invert_blue = false;
    bool hsl_invert = false;
    int color_match_method = 0;
    bool legacy_lab = false;
    bool flat_image_scaling = false;
    float gs_threshold = 0.05f;            // greyscale threshold, a fraction
    double hueWeight = 3.0;
    double satWeight = 2.0;
    double valWeight = 1.0;
    bool alternateCorrection = false;
    float altCorrectionLevel = 0.333f;
    bool compareMesh = false;
    bool makeMesh = false;

    // ---- Sliders, filament sets and masks
    std::vector<int> colorSliderValues = std::vector<int>(10, 0); // "slider_values"
    std::vector<int> matchSliderValues;                           // "match_slider_values"
    std::vector<FilamentDefPtr> colorFilamentSet;                 // "filament_set"
    std::vector<FilamentDefPtr> matchFilamentSet;                 // "match_filament_set"
    // The entries of those four lists that a project brought beyond what a
    // slider row holds: no row shows them, and the body writes them back
    // after the row's own, so that no save drops them. Read by fromJson.
    QJsonArray colorValuesBeyondRow;
    QJsonArray colorFilamentsBeyondRow;
    QJsonArray matchValuesBeyondRow;
    QJsonArray matchFilamentsBeyondRow;
    std::vector<QUuid> sliderIds;
    std::vector<FilamentDefPtr> blendFilaments; // per printed layer, for colour prediction
    std::map<QString, LayerSliders*> sliderSetsByKind;
    std::map<LayerSliders*, QString> kindsBySliderSet;
    std::map<QString, bool> kindActive;
    std::map<QUuid, QPointer<LayerSlider>> slidersById;
    std::map<QUuid, int> sliderValuesById;
    // Layer numbers count printed layers from 1; a layer is masked when its entry is true.
    std::map<int, bool> disabled_match_layers;
    std::map<int, bool> transparent_mask_layers;
    std::map<int, bool> baseThickness_mask_layers;

    // ---- Colour buffer: five tables of 8000 floats (2000 RGBA colours each)
    std::vector<float> colorBuffer = std::vector<float>(ColorBufferFloats, 0.0f);
    float* currentColors = colorBuffer.data();
    int effectsRowOffset = 32000;
    int glowRowOffset = 24000;
    int frontLitRowOffset = 16000;
    int backLitRowOffset = 8000;

    // ---- Luminance bands and height tables
    std::vector<double> bandThresholds{1.0}; // ascending upper band limits
    std::vector<double> bandMinima{1.0};
    std::vector<double> bandMaxima{0.0};
    std::vector<double> bandScales{1.0};
    static float bandGap;                    // shared by every project of the process
    std::vector<double, AlignedAllocator<double, 32>> heightTable =
        std::vector<double, AlignedAllocator<double, 32>>(HeightTableSize, 0.0);
    uint16_t codeStep = 1;                   // height codes per printed layer
    uint16_t lastCode = 0xffff;              // code of the last layer entered
    static const std::map<int, int> legacyCompensationIndex;

    // ---- Spot fixes, adjustment map, snapshots, plugin states
    std::unique_ptr<AdjustmentMgr> adjustments;
    std::vector<SpotFix> spotFixes;
    int nextSpotFixId = 1;
    // Both without the embedded image's text (see snapshotJson()).
    QJsonObject savedSnapshot;
    QJsonObject currentSnapshot;
    QString savedEmbeddedImage; // the embedded image's text as of the last save or load
    bool pictureReplaced = false; // another picture opened since the last save or load
    QJsonObject loadedBody; // the last body read, for plugin states registered later
    QStringList loadNotes;  // what the last read left out of the project, for the user
    struct JsonStateEntry
    {
        JsonStateSerializable* state = nullptr;
        std::function<bool(JsonStateSerializable*)> include; // empty: always included
    };
    QList<JsonStateEntry> jsonStates;

    // ---- Change tracking, cleared by the preview when it has done the work
    bool geometryDirty = false;  // size, border or detail changed: new grid
    bool luminanceDirty = false; // luminance must be recomputed from the image
    bool heightsDirty = false;   // only the height range must be recomputed
    bool meshRefresh = false;    // the mesh must be uploaded again
    bool coloursChanged = false; // the colour table must be uploaded again
    // The same flags under the names the layer editor and the preview use.
    bool& meshStale = geometryDirty;
    bool& luminanceStale = luminanceDirty;
    bool& heightRangeStale = heightsDirty;
    bool& forceHeightRange = meshRefresh;
    bool& colorsChanged = coloursChanged;
    bool sizeRedrawArmed = true; // alternates on every size change
    QTimer redrawTimer;          // single shot, 50 ms; emits Redraw(true)

    // ---- View state kept here by the preview, the views and the main window
    qint64 pixelCount = 0;
    std::unique_ptr<QImage> depthImage;  // 16-bit heights published by the preview
    bool zDepth = false;
    bool adjustmentsPending = false;
    bool suppressSpotFixes = false;
    bool paletteAttached = false;
    bool attachLeft = false;
    bool breakawayPalette = false;
    int selectionToleranceAbove = 0;
    int selectionToleranceBelow = 0;
    bool blendsComputed = false;
    bool coresLinked = false;

    // True when no preview work is pending.
    bool isIdle() const { return !geometryDirty && !luminanceDirty && !heightsDirty && !meshRefresh; }
    std::map<int, bool>* maskSet(Masks::LayerMaskBits bit);
    QColor lightQColor() const;

    // ---- Slider registry and layer arithmetic
    void registerSliderSet(const QString& kind, LayerSliders* set, bool active);
    int layerCount(bool includeBorder) const;
    int topLayerIndex() const;
    double modelTopHeight() const;
    double topHeight() const { return modelTopHeight(); }
    int topSliderLayer() const;
    float topSliderHeight() const;
    float firstSliderHeight(bool firstAboveBase, const QString& kind) const;
    int minColorLayer(bool firstAboveBase) const;
    int maxColorLayer() const;
    std::vector<std::pair<int, FilamentDefPtr>> slidersOfKind(const QString& kind) const;
    std::vector<int> layersOfKind(const QString& kind) const;
    void rescaleMaskLayers(float oldLayer, float newLayer, int layers);
    void rescaleMasksForLayerHeight(float oldLayer, float newLayer, int layers)
    {
        rescaleMaskLayers(oldLayer, newLayer, layers);
    }

    // ---- Plugin states written into and read from the project file
    void registerJsonState(JsonStateSerializable* state,
                           std::function<bool(JsonStateSerializable*)> include = {});
    void unregisterJsonState(const JsonStateSerializable* state);

    QString imagePath() const { return imageName; }
    QString currentImageName();

    // ---- Project body (JSON)
    QJsonObject toJson() const;
    void fromJson(const QJsonObject& json);
    // The print a project's settings describe, as fromJson reads it: size and
    // detail in millimetres, each held within what it can mean.
    struct Print
    {
        float widthMm = 100.0f;
        float heightMm = 100.0f;
        float detailMm = 0.3f;
        float layerHeightMm = 0.12f;
    };
    static Print printOf(const QJsonObject& json);
    // The SpotFixes of a project's settings as fromJson reads them (their
    // coverage not computed), and the id the next new one takes.
    static std::vector<SpotFix> spotFixesOf(const QJsonObject& json, int* nextId = nullptr);
    // toJson() without the embedded image's text ("image_id" stays): the
    // form the saved-state test compares, cheap however large the image.
    QJsonObject snapshotJson() const;

    // ---- Saved state: the body as of the last save or load
    // The saved snapshot becomes snapshotJson(), the current snapshot a copy
    // of it, and the embedded image's text the saved one.
    void markSaved();
    // The saved body as it stands, and putting it back: a state loaded that
    // is neither saved nor opened from the project file (a snapshot gone to)
    // is then compared with the file again, not taken for it.
    struct SavedBody
    {
        QJsonObject snapshot;
        QString embeddedImage;
        bool pictureReplaced = false;
    };
    SavedBody savedBody() const { return {savedSnapshot, savedEmbeddedImage, pictureReplaced}; }
    void restoreSavedBody(const SavedBody& body);
    // A document brought back from a recovery copy: markSaved() against an
    // empty saved body, so the document counts as modified until it is saved.
    void markRecovered();
    // Refreshes the current snapshot; true when any key differs from the saved
    // body, keys added or removed since (a first spot fix, mask, adjustment or
    // plugin state) included, or when the embedded image is another one. The
    // image is compared by its id and by the identity of its shared text, so
    // the test takes the same time for a 24-megapixel picture as for none.
    bool isModified();
    // A picture file was opened as the project's picture: the cached text
    // and id of the previous one are dropped (they would be written, and
    // trusted, as this picture's), and the project counts as modified until
    // it is saved or another state is loaded. The image name stays the
    // saved project's, so that a save can tell the picture was changed.
    void pictureOpened();

    // ---- Luminance bands and height tables
    std::array<double, 3> colorCompensation(double lum) const;
    std::array<double, 3> mapLuminanceToBand(double lum) const { return colorCompensation(lum); }
    void resetLuminanceBounds();
    void accumulateBandRange(double lum);
    double maxBandValue() const;
    void computeBandScales();
    void setBandThresholds(std::vector<double> thresholds);
    void setLuminanceWeightList(std::vector<double> weights) { setBandThresholds(std::move(weights)); }
    void rebuildHeightTables();
    void rebuildSliderMaps() { rebuildHeightTables(); }
    std::shared_ptr<std::map<uint16_t, double>> lockedMapSnapshot() const;
    // The band's lower and upper edge (the gap applied).
    double bandUpperEdge(size_t band) const;
    double bandLowerEdge(size_t band) const;

    // One consistent copy of everything the per-pixel path reads, for a pass
    // on the thread pool: luminance, compensation and band mapping.
    LuminancePath luminancePath() const;
    PixelLuminancePath pixelLuminancePath() const;
    BandInversion bandInversion() const;

    // ---- Spot fixes
    int addSpotFix(SpotFix fix);
    SpotFix* findSpotFix(int id);
    void removeSpotFix(int id);
    void addSpotFixRegion(int id, const SpotFixRegion& region);
    void setSpotFixDelta(int id, int delta);
    void setSpotFixFlattenMode(int id, int mode);

signals:
    void Redraw(bool undo_redo = true);
    void HeightUpdated();
    void LayerHeightChanged(float layer, float base);
    void QueueUndo(bool);
    void ActualDepthChanged(float);
    void NegativeToggled();
    void UndoRedo(QJsonObject);
    void FilamentSetChanged(std::vector<FilamentDefPtr>);
    void SliderValuesChanged(std::vector<int>);
    void SlidersNeeded(int);
    void BaseDepthChanged(float delta);
    void ColorMatchChanged();
    void SpotFixesChanged();

public slots:
    void SetMaskedLayer(int layer, Masks::LayerMaskBits bit, bool masked);
    void SetMaskLayers(std::map<int, bool> mask, Masks::LayerMaskBits bit);
    void SetLightingVisualizer(int value);
    void AddSlider(QUuid id, QPointer<LayerSlider> slider);
    void RemoveSlider(QUuid id, QPointer<LayerSlider> slider);
    void setFlattenLighting(bool value);
    void SetFlatImageResize(bool value);
    bool loadStyleSheet(QApplication* app, QString filename);
    void SetCullFace(bool checked);
    void SetQuantizeLayers(bool checked);
    void setHueWeight(double weight);
    void setSatWeight(double weight);
    void setValWeight(double weight);
    void setBorderless(bool checked);
    void setExternalBorder(bool value);
    void SetFilamentPainting(bool fp);
    void setFrontLit(int index);
    void setWidthMM(double value);
    void setHeightMM(double value);
    void setLayerHeight();
    void setFirstLayerHeight();
    void setBorderWidth(double value);
    void setBorderDepth(double value);
    void SetLuminanceFactor(int value);
    void SetIgnoreRed(bool value);
    void SetIgnoreGreen(bool value);
    void SetIgnoreBlue(bool value);
    void SetRedShift(int shift);
    void SetGreenShift(int shift);
    void SetBlueShift(int shift);
    void SetLuminanceCompensation(QString compName);
    void SetCompareMesh(bool value);
    void SetMakeMesh();
    void SetStrictTolerance(bool value);
    void SetLuminanceMethod(int method);
    void SetLuminanceOffset(int value);
    void SetPowerFactor(int value);
    void SetPower(int value);
    void SetAltCorrectionLevel(int index);
    void SetAlternateCorrection(bool value);
    void SetLumWeights(int weight);
    void SetGrayscaleSplit(int value);
    void SetNegative(bool value);
    void SetInvertAnalysis(int state);
    void SetInvertedColor(QColor color, bool state);
    void SetColorMatchMethod(int index);
    void SetGSThreshold(int value);
    void SetCurrentColors(float* colors);
    void SetBrightAdjustZero(bool value);
    void setFullRange(bool value);
    void setTransparency(bool value);
    void setMinDepth(double value);
    void setMaxDepth(double range);
    void setMeshDepth(double value);
    void setActualDepth();
    void setZRange(float range);
    void setMaxLuminance(float value);
    void setMinDetail();
    void SetMinDetail(double value);
    void setImage(QImage* value);
    void SetSliderValues(std::vector<QUuid> ids, std::vector<float> yvals,
                         std::vector<std::tuple<QPointer<LayerSlider>, int>> sliders,
                         std::vector<FilamentDefPtr> filaments);
    void UpdateLightColorByIndex(int index);
    void SetLightIntensity(int value);
    void SetSmoothingLevel(int value);
    void SetMedianLevel(int value);
    void SetDepthMode(int value);
    void SetSRGBLinearize(bool value);
    void SetLegacyLum(bool value);
    double CalculateLuminanceWithFactor(int bpp, const uint8_t* pixel) const;
    double CalculateBrightnessComp(double lum) const;
    void SetFlattenFirstSlider(bool value);
    void SetLockFullRange(bool value);
    void SetTolerance(int value);
    void SetInvertColorPopOrder(bool value);
    bool IsInverted() const;
    void SetExtraGap(int gap);
    void StartRedrawTimer();
    void StopRedrawTimer();
    void CallRedraw();

private:
    QJsonObject bodyJson(bool withImageText) const;
    void restartRedraw();
    void afterMaskChange();
    void setActualDepthAndTables();
    int layerNumberOf(double depth) const;
    void setPowerScale(int scale);
    LayerSliders* sliderSet(const QString& kind) const;
    void publishLuminanceSettings(const std::function<void(LuminanceSettings&)>& change);
    template <typename T>
    bool storeAndPublish(T& member, T value, T LuminanceSettings::*published);

    mutable std::mutex m_layerCodeMapMutex;
    std::shared_ptr<std::map<uint16_t, double>> m_layerCodeMap =
        std::make_shared<std::map<uint16_t, double>>();
};
