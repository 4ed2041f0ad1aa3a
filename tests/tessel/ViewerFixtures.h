#pragma once

#include "tessel/Mesh.h"
#include "tessel/viewer/MeshViewerGLWidget.h"
#include "tessel/viewer/MeshViewerState.h"

#include <QColor>
#include <QImage>
#include <QVector4D>

#include <memory>

// A closed box between two corners, triangles counter-clockwise from outside.
inline std::shared_ptr<libTessel::Mesh> makeBox(float x0, float y0, float z0, float x1, float y1, float z1)
{
    auto mesh = std::make_shared<libTessel::Mesh>();
    for (int c = 0; c < 8; ++c) {
        mesh->vertices.insert(mesh->vertices.end(),
                              {c & 1 ? x1 : x0, c & 2 ? y1 : y0, c & 4 ? z1 : z0, 1.0f});
    }
    mesh->indices = {0, 2, 3, 0, 3, 1,  // bottom
                     4, 5, 7, 4, 7, 6,  // top
                     0, 1, 5, 0, 5, 4,  // front (y0)
                     2, 6, 7, 2, 7, 3,  // back (y1)
                     0, 4, 6, 0, 6, 2,  // left (x0)
                     1, 3, 7, 1, 7, 5}; // right (x1)
    return mesh;
}

// A state whose turn, translucency and cap entries a test chooses.
class TestViewerState : public MeshViewerState
{
public:
    int sign = 1;
    bool translucent = false;
    int zAxisSign() const override { return sign; }
    bool translucentPass() const override { return translucent; }
    void markCap(int index)
    {
        m_entries[index].isCap = true;
        rebuildSceneBounds();
        emit meshesChanged();
    }
};

// Pixel of model point p of entry i in the widget's current view.
inline QPoint pixelOf(const MeshViewerGLWidget& w, int entry, QVector3D p)
{
    const QMatrix4x4 m = w.projectionMatrix() * w.viewMatrix() * w.entryModelMatrix(entry);
    const QVector4D clip = m * QVector4D(p, 1.0f);
    const float nx = clip.x() / clip.w(), ny = clip.y() / clip.w();
    return QPoint(int((nx + 1.0f) * 0.5f * float(w.width())), int((1.0f - ny) * 0.5f * float(w.height())));
}

// Pixel of a point given in the scene's frame after its turn (world space).
inline QPoint pixelOfWorld(const MeshViewerGLWidget& w, QVector3D p)
{
    const QMatrix4x4 m = w.projectionMatrix() * w.viewMatrix();
    const QVector4D clip = m * QVector4D(p, 1.0f);
    const float nx = clip.x() / clip.w(), ny = clip.y() / clip.w();
    return QPoint(int((nx + 1.0f) * 0.5f * float(w.width())), int((1.0f - ny) * 0.5f * float(w.height())));
}

inline QColor pixelAt(const QImage& image, QPoint p)
{
    return image.pixelColor(p);
}

inline bool dominated(QColor c, char channel)
{
    const int r = c.red(), g = c.green(), b = c.blue();
    switch (channel) {
    case 'r': return r > 60 && r > 2 * g && r > 2 * b;
    case 'g': return g > 60 && g > 2 * r && g > 2 * b;
    case 'b': return b > 60 && b > 2 * r && b > 2 * g;
    default: return false;
    }
}

inline bool greyish(QColor c, int tolerance = 4)
{
    return std::abs(c.red() - c.green()) <= tolerance && std::abs(c.green() - c.blue()) <= tolerance;
}

inline bool closeColour(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}
