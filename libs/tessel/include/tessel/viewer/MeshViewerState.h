#pragma once

#include "addin_base/JsonStateSerializable.h"
#include "tessel/Mesh.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVector3D>

#include <memory>
#include <vector>

// What a mesh viewer shows: one entry per mesh with its name, colour,
// visibility, wireframe choice and bounds, plus the view settings shared by
// every widget that shows the state (explode amount, selection, offsets).
// Lives on the GUI thread; subclasses fill the lists from finished builds.
class MeshViewerState : public QObject, public JsonStateSerializable
{
    Q_OBJECT
public:
    struct Entry
    {
        std::shared_ptr<libTessel::Mesh> mesh;
        QString name;
        bool visible = true;
        bool wireframe = false;
        QColor color = QColor(200, 200, 220, 255);
        QVector3D center;
        QVector3D min;
        QVector3D max;
        // Drawn after every other entry, translucent when the state asks for
        // a translucent pass, and hidden when the viewer hides caps.
        bool isCap = false;
    };

    explicit MeshViewerState(QObject* parent = nullptr);
    ~MeshViewerState() override;

    // One entry per mesh, in order. Missing names become "Mesh N", missing
    // colours the entry default. fitView asks the viewers to frame the new
    // scene the next time they draw it.
    void setMeshes(const QList<std::shared_ptr<libTessel::Mesh>>& meshes, const QStringList& names,
                   const std::vector<QColor>& colors, bool fitView);
    void clearMeshes();

    const QList<Entry>& entries() const { return m_entries; }
    const QList<std::shared_ptr<libTessel::Mesh>>& meshes() const { return m_meshes; }

    // Out-of-range indices are ignored; entryChanged(i) follows a change.
    void setVisible(int index, bool visible);
    void setWireframe(int index, bool wireframe);

    // -1 selects nothing; indices outside the entry list select nothing.
    void setSelectedIndex(int index);
    int selectedIndex() const { return m_selectedIndex; }

    // Entries are lifted along +Z by their position times this amount times
    // the tallest entry's height (negative amounts count as 0).
    void setExplode(double amount);
    double explode() const { return m_explode; }

    // Where builds place their meshes on the plate; the viewers draw the
    // meshes as built and do not shift them again.
    void setOffsetXMm(float mm);
    void setOffsetYMm(float mm);
    float offsetXMm() const { return m_offsetXMm; }
    float offsetYMm() const { return m_offsetYMm; }

    // Bounds over every entry that has vertices; all zero without any.
    void rebuildSceneBounds();
    QVector3D sceneMin() const { return m_sceneMin; }
    QVector3D sceneMax() const { return m_sceneMax; }
    QVector3D sceneCenter() const { return (m_sceneMin + m_sceneMax) * 0.5f; }
    bool hasSceneBounds() const { return m_hasSceneBounds; }
    // The height one explode step lifts an entry by: the tallest non-cap
    // entry, at least 1 mm.
    float explodeStepMm() const;

    // Corners and mean vertex position of the mesh; all zero for a null or
    // vertex-less mesh.
    static void computeBounds(const std::shared_ptr<libTessel::Mesh>& mesh, QVector3D& min, QVector3D& max,
                              QVector3D& center);

    // 1 when the scene is shown as built, -1 when it is shown turned over.
    virtual int zAxisSign() const;
    // Whether cap entries are drawn translucent.
    virtual bool translucentPass() const;

    // Answers a pending fit request once (the first viewer to draw frames it).
    bool takeViewFitRequest();

    // JsonStateSerializable: block "meshViewer", version 1, data
    // {"explode", "offsetXMm", "offsetYMm", "entries": [{"name", "visible",
    // "wireframe"}]}. Entry choices are matched to the current entries by name.
    QString jsonBlockName() const override;
    void restoreDefaults() override;
    int jsonVersion() const override;
    QJsonObject toJson() const override;
    bool fromJson(const QJsonObject& json, QString* error) override;

signals:
    void meshesChanged();
    void entryChanged(int index);
    void selectedIndexChanged(int index);
    void explodeChanged(double amount);
    void offsetXMmChanged();
    void offsetYMmChanged();

protected:
    // Subclasses that fill the lists themselves set the fit request, then
    // call rebuildSceneBounds() and emit meshesChanged().
    QList<Entry> m_entries;
    bool m_viewFitRequested = false;
    QList<std::shared_ptr<libTessel::Mesh>> m_meshes;

private:
    int m_selectedIndex = -1;
    double m_explode = 0.0;
    float m_offsetXMm = 0.0f;
    float m_offsetYMm = 0.0f;
    QVector3D m_sceneMin;
    QVector3D m_sceneMax;
    bool m_hasSceneBounds = false;
};
