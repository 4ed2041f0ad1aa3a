#pragma once

#include <QObject>

// The settings of one Planisher option session. The flatten session uses
// every flag; the flat-fill session reads `flattening` as "FlatFill on" and
// `layerHeight` as the cap height in millimetres. Setters signal only real
// changes. The order of signals, slots and properties below is the order
// other code finds them by in the meta-object.
class PlanisherSessionState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool flattening READ flattening WRITE setFlattening NOTIFY flatteningChanged)
    Q_PROPERTY(bool verticalWalls READ verticalWalls WRITE setVerticalWalls NOTIFY verticalWallsChanged)
    Q_PROPERTY(bool faceDown READ faceDown WRITE setFaceDown NOTIFY faceDownChanged)
    Q_PROPERTY(bool doubleSided READ doubleSided WRITE setDoubleSided NOTIFY doubleSidedChanged)
    Q_PROPERTY(bool avail READ avail WRITE setAvail NOTIFY availChanged)
    Q_PROPERTY(int thickness READ thickness WRITE setThickness NOTIFY thicknessChanged)
    Q_PROPERTY(int capThickness READ capThickness WRITE setCapThickness NOTIFY capThicknessChanged)
    Q_PROPERTY(double layerHeight READ layerHeight WRITE setLayerHeight NOTIFY layerHeightChanged)
    Q_PROPERTY(int baseLayers READ baseLayers WRITE setBaseLayers NOTIFY baseLayersChanged)

public:
    PlanisherSessionState();
    explicit PlanisherSessionState(QObject* parent);

    bool flattening() const { return m_flattening; }
    bool verticalWalls() const { return m_verticalWalls; }
    bool faceDown() const { return m_faceDown; }
    bool doubleSided() const { return m_doubleSided; }
    bool avail() const { return m_avail; }
    int thickness() const { return m_thickness; }
    int capThickness() const { return m_capThickness; }
    int baseLayers() const { return m_baseLayers; }
    double layerHeight() const { return m_layerHeight; }

signals:
    void flatteningChanged(bool v);
    void verticalWallsChanged(bool v);
    void faceDownChanged(bool v);
    void doubleSidedChanged(bool v);
    void availChanged(bool v);
    void thicknessChanged(int layers);
    void capThicknessChanged(int v);
    void baseLayersChanged(int v);
    void layerHeightChanged(double v);

public slots:
    void setFlattening(bool v);
    void setVerticalWalls(bool v);
    void setFaceDown(bool v);
    void setDoubleSided(bool v);
    void setAvail(bool v);
    void setThickness(int layers);
    // Any different value counts, NaN included.
    void setLayerHeight(double v);
    void setCapThickness(int v);
    // Stores the value truncated toward zero.
    void setBaseLayers(double v);

private:
    bool m_flattening = false;
    bool m_verticalWalls = true;
    bool m_faceDown = false;
    bool m_doubleSided = false;
    bool m_avail = true;
    int m_thickness = 0;
    int m_capThickness = 0;
    int m_baseLayers = 0;
    double m_layerHeight = 0.08;
};
