#pragma once

#include "filaments/FilamentDef.h"
#include "layers/LayerSlider.h"

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

class ProjectState;
class QFont;
class QHBoxLayout;

// The row of layer sliders, one per filament of the printed stack. It keeps
// its sliders in three orders: list order (creation), sorted order (active
// sliders by ascending value, then the rest) and layout order (left to right
// on screen). It never holds fewer than four sliders once built, marks shared
// layers and heights above the mesh or in the border, keeps the table of
// layer heights, and predicts the colour of every printed layer into its
// colour buffer: five sections of 2000 colours of four floats (plain,
// back-lit, front-lit, glow, effect records).
//
// Receivers on another thread must not read the buffer while the row writes
// it: they copy the announced section with copySection().
class LayerSliders : public QWidget
{
    Q_OBJECT
public:
    static constexpr int LayersBySection = 2000;
    static constexpr int SectionFloats = LayersBySection * 4;
    static constexpr int MinimumSliders = 4;
    // The most sliders a row is given from outside: the settings' slider
    // count and the slider values and filaments a project brings.
    static constexpr int MaximumSliders = 64;

    LayerSliders(std::shared_ptr<ProjectState> project, float* colorBuffer, const QString& name,
                 QWidget* parent = nullptr);
    ~LayerSliders() override;

    // ---- Structure (list, sorted and layout order)
    QPointer<LayerSlider> createSlider(int value, FilamentDefPtr filament, const QFont* font);
    void createSliders(int count, const QFont* font);
    void sortSliders();
    void relayoutSliders();
    void reverseFilaments();

    // ---- Values and heights
    float heightAtLayer(int layer);
    void rebuildLayerHeights();
    void changeSliderMax(int newMax, bool undo);
    void setSliderMaximum(int newMax);
    void SetUnsortedSliderValues(std::vector<int> values, bool includeDisabled, bool undo);
    void SilentSliderUpdate(QPointer<LayerSlider> slider, int value, bool undo);
    void applyValues(std::vector<int> values);
    void applySliderValueMap(std::map<QPointer<LayerSlider>, int> values);
    void resetSliderPositions();
    void collectLayerColors();

    // ---- Queries ("active only" when the flag is false)
    std::vector<FilamentDefPtr> activeFilaments(bool includeAll) const;
    std::vector<std::tuple<FilamentDefPtr, bool, bool>> sliderFilamentStates() const;
    int firstValueAboveBase(bool search) const;
    int maxActiveValue() const;
    std::vector<int> sliderValues(bool includeAll) const;
    std::vector<float> sliderHeights(bool includeAll) const;
    std::vector<QUuid> sliderIds(bool includeAll) const;
    std::map<QPointer<LayerSlider>, int> sliderValueMap() const;
    std::vector<std::tuple<QPointer<LayerSlider>, int>> sliderEntries(bool includeAll) const;
    std::vector<int> allSliderValues(bool includeAll) const;
    std::vector<float> allSliderHeights(bool includeAll);
    std::vector<QPointer<LayerSlider>> enabledSlidersAbove(int layer) const;
    std::vector<QPointer<LayerSlider>> slidersUpTo(int layer) const;
    int sliderCount() const { return int(sliders.size()); }

    // Copies one section (2000 colours) of a row's colour buffer while no row
    // writes it; false when no row owns the buffer or the section is out of range.
    static bool copySection(const float* colors, int offset, float* out);

    // ---- Members (read by the colour cores, the project and the undo system)
    std::vector<float> layerHeights;
    std::shared_ptr<ProjectState> project;
    QHBoxLayout* layout = nullptr;
    QPointer<LayerSlider> currentSlider;
    std::vector<QPointer<LayerSlider>> sliders;
    std::map<QUuid, QPointer<LayerSlider>> slidersById;
    std::vector<QPointer<LayerSlider>> sortedSliders;
    std::vector<QPointer<LayerSlider>> layoutSliders;
    std::set<ColorSlider*> selectedSliders;
    double actualDepth = 0.0;
    double lastLayerHeight = 0.0;
    double lastBaseHeight = 0.16;
    float* colorBuffer = nullptr;
    float* shownSection = nullptr;
    QString name;

    // Answers of the reset question.
    enum class ResetChoice { None, ZeroHeight, ZeroAndDisabled };

signals:
    void valueChanged(int value);
    void FilamentChanged(FilamentDefPtr filament);
    void SliderAdded(QUuid id, QPointer<LayerSlider> slider);
    void SliderRemoved(QUuid id, QPointer<LayerSlider> slider);
    void NumberOfSlidersChanged(int value);
    void ValueUpdate(std::vector<QUuid> ids, std::vector<float> heights,
                     std::vector<std::tuple<QPointer<LayerSlider>, int>> entries,
                     std::vector<FilamentDefPtr> filaments);
    void middleMousePressed();
    void middleMouseReleased();
    void ColorsChanged(int layers, float* colors, int offset, int layersBySection);
    void GradientChanged();

public slots:
    void CalculateColorBlends();
    void AddSlider(QFont* font = nullptr);
    void RemoveSlider(QPointer<LayerSlider> slider = QPointer<LayerSlider>());
    void UpdateSliderRange();
    void UpdateLayerHeights(float newLayerHeight, float newBaseHeight);
    void sliderUpdated(int value);
    void CheckForCollisions();
    void SignalUpdate();
    void LoadFilamentSet(std::vector<FilamentDefPtr> filaments, bool default_heights);
    void FilamentUpdated(FilamentDefPtr filament);
    void AddSliders(int number);
    void ChangeSliderFocus(bool left);
    void CheckSliderNum(int totalNeeded);
    void MoveSelectedSliders(int change, std::set<ColorSlider*> ssliders);
    void SetSelectedSlider(Qt::KeyboardModifiers mods);
    void SetCurrentSlider();
    void ActualDepthUpdated(double depth);
    void ResetSliders();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void resetSliders(ResetChoice choice);
    int heightWarningState(LayerSlider* slider);
    double topHeight() const;
    LayerSlider* sliderUnder(const QPoint& rowPosition, bool disabledOnly) const;
    std::vector<LayerSlider*> slidersAt(const QPoint& rowPosition) const;
    void disconnectSlider(LayerSlider* slider);
    // Sliders made in one go announce the new count once, at the end: each
    // announcement rebuilds the filament lists of the window.
    void beginCreation();
    void endCreation();

    int creationDepth = 0;
    bool createdInBatch = false;

    std::mutex bufferMutex; // held while the colour buffer is written
};
