#pragma once

#include "filaments/FilamentDef.h"
#include "layers/Masks.h"

#include <QColor>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QUuid>

#include <map>

class ColorCoreControl;
class SliderControl;

// One printed layer of a colour core: a box filled with the layer's predicted
// colour that draws its own mask, split and no-change marks over the style
// sheet background. Box i of a column shows layer index i.
class LayerBox : public QLabel
{
    Q_OBJECT
    friend class ColorCoreControl;

public:
    LayerBox(float height, int layer, QColor color, QWidget* parent);

    // Colour from four floats (r, g, b in 0..1; the fourth is not read).
    // Re-styles only when the colour changed: re-polishing is the costly part.
    void setLayerColor(const float* rgba);
    void setBoxHeight(float height);
    void setBelow(QPointer<LayerBox> box);
    void setAbove(QPointer<LayerBox> box);
    void addHandle(QPointer<SliderControl> handle);
    void removeHandle(QPointer<SliderControl> handle);

    QColor layerColor() const { return m_Color; }
    float boxHeight() const { return m_Height; }
    int layer() const { return m_Layer; }
    bool isDisabled() const { return m_Disabled; }
    bool isTransparent() const { return m_Transparent; }
    bool isBaseThickness() const { return m_BaseThickness; }
    bool colorMatchMode() const { return m_ColorMatchMode; }
    bool splitMark() const { return m_SplitMark; }
    bool splitLowMark() const { return m_SplitLowMark; }
    bool splitHighMark() const { return m_SplitHighMark; }
    QPointer<LayerBox> above() const { return m_Above; }
    QPointer<LayerBox> below() const { return m_Below; }
    const std::map<QUuid, QPointer<SliderControl>>& handles() const { return m_Handles; }
    QString hoverColorName() const { return m_HoverColor; }

    // The checker tile of transparent corners for a device pixel ratio, made
    // once per thread and ratio.
    static QPixmap checkerTile(qreal ratio);

signals:
    void AddSliderAt(int, QUuid);
    void AddFilament(FilamentDefPtr filament);
    void SliderRemoved(bool mirrored);
    void DisableLayer(int layer, bool);
    void DisableToggled(bool value);
    void SetDropFootprint(QJsonObject data, int layer);
    void ClearDropFootprint(int layer);
    void ChangeTransparency(int layer, Masks::LayerMaskBits bit);
    void ChangeTransparencyBelow(int layer, Masks::LayerMaskBits bit);
    void ChangeTransparencyBetween(int layer, Masks::LayerMaskBits bit);

public slots:
    void CheckNeighbors(bool mirrored);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyStyle();
    void purgeHandles();

    QString m_StyleTemplate;
    QColor m_Color;
    bool m_SplitMark = false;
    bool m_SplitLowMark = false;
    bool m_SplitHighMark = false;
    float m_Height = 0.0f;
    int m_Layer = 0;
    QPointer<LayerBox> m_Above;
    QPointer<LayerBox> m_Below;
    bool m_Disabled = false;
    bool m_Transparent = false;
    bool m_BaseThickness = false;
    bool m_ColorMatchMode = false;
    bool m_ShowSaturation = true;
    ColorCoreControl* m_Core = nullptr;
    std::map<QUuid, QPointer<SliderControl>> m_Handles;
    QString m_HoverColor;
};
