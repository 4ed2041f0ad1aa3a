#pragma once

#include "project/ProjectState.h"
#include "render/GLCanvas.h"
#include "render/MeshModelGL33.h"
#include "startup/AppResources.h"

#include <QImage>
#include <QMatrix4x4>
#include <QSurfaceFormat>
#include <QVector4D>
#include <QtTest>

#include <memory>

// A shown 3D canvas (OpenGL 3.3 core under Xvfb) and helpers to find where a
// model point lands on its framebuffer.
struct CanvasHarness
{
    explicit CanvasHarness(QSize size = QSize(400, 300))
    {
        tintaraInitResources();
        canvas = std::make_unique<GLCanvas>(QSurfaceFormat());
        canvas->resize(size);
        canvas->show();
        ready = QTest::qWaitForWindowExposed(canvas.get(), 30000);
        canvas->grabFramebuffer(); // initialises the context and programs
    }

    // Pixel of a model point with the canvas's current matrices.
    QPoint pixelOf(float x, float y, float z) const
    {
        const QMatrix4x4 m = canvas->projectionMatrix() * canvas->viewMatrix() * canvas->modelMatrix();
        const QVector4D clip = m * QVector4D(x, y, z, 1.0f);
        const float nx = clip.x() / clip.w(), ny = clip.y() / clip.w();
        return QPoint(int((nx + 1.0f) * 0.5f * float(canvas->width())),
                      int((1.0f - ny) * 0.5f * float(canvas->height())));
    }

    std::unique_ptr<GLCanvas> canvas;
    bool ready = false;
};

// The colour the test's table gives layer L: distinct for neighbouring layers.
inline QColor layerColour(int layer)
{
    return QColor((layer * 37 + 40) % 256, (layer * 91 + 10) % 256, (layer * 53 + 90) % 256);
}

// Fills every row of the state's colour table with layerColour (row 1 is
// the canvas's default colour space) or with a constant colour.
inline void fillColourTable(ProjectState& ps, bool constant = false, QColor colour = QColor())
{
    for (int row = 0; row < 5; ++row)
        for (int layer = 0; layer < 2000; ++layer) {
            const QColor c = constant ? colour : layerColour(layer);
            float* t = ps.colorBuffer.data() + size_t(row) * 8000 + size_t(layer) * 4;
            t[0] = float(c.redF());
            t[1] = float(c.greenF());
            t[2] = float(c.blueF());
            t[3] = 1.0f;
        }
    ps.SetCurrentColors(ps.colorBuffer.data());
    ps.StopRedrawTimer();
}

inline bool closeColour(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}
