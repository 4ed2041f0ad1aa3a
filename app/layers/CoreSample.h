#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

class LayerBox;
class SliderControl;

// A small read-only copy of a colour core: the boxes of a fragment's layers
// in the colours of a borrowed colour array, with one static handle per
// slider entry. Shown by the fragment dialog and rendered into the thumbnail.
class CoreSample : public QWidget
{
    Q_OBJECT
public:
    CoreSample(QWidget *parent = nullptr);
    // colors: 4 floats per entry, entry i + 1 belongs to preview layer i; the
    // caller keeps it alive while the preview exists.
    CoreSample(const QJsonObject &fragment, const float *colors, QWidget *parent = nullptr);
    ~CoreSample() override;

    const QList<QPointer<LayerBox>> &boxes() const { return m_Boxes; }
    const QList<QPointer<SliderControl>> &controls() const { return m_Controls; }
    // How many layers below the first slider the preview starts.
    int shift() const { return m_Shift; }

    // The most layers a preview shows: a colour section holds 2000 entries.
    static constexpr int MaxLayers = 1999;

public slots:
    void AllowDisable(bool value);

private:
    QList<QPointer<LayerBox>> m_Boxes;
    QList<QPointer<SliderControl>> m_Controls;
    const float *m_Colors = nullptr;
    int m_Shift = 0;
};
