#pragma once

#include "../../support/PostedEvents.h"
#include "PlanisherState.h"

#include "tessel/HeightMap.h"
#include "tessel/Mesh.h"

#include <QColor>
#include <QSemaphore>
#include <QSignalSpy>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

// A 10 x 10 relief rising diagonally from level 1 to level 12.
inline std::shared_ptr<HeightMap> rampHeightMap()
{
    std::vector<std::vector<int>> levels(10, std::vector<int>(10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            levels[y][x] = 1 + (x + y) * 11 / 18;
    return std::make_shared<HeightMap>(levels, 0.5f);
}

// Twelve layers of 0.25 mm (top 3 mm) in four colours, as the flat export
// sets a state up.
inline void setUpTwelveLayers(PlanisherState& state, bool flatten)
{
    state.setFlattenMesh(flatten);
    state.setFlatFill(!flatten);
    state.setLayerHeightMm(0.25f);
    state.setDetailSizeMm(0.5f);
    state.setNumLayers(12);
    state.setFirstLayers(1);
    state.setFirstLayerHeightMm(0.25f);
    state.setSwapHeights({3, 6, 9, 12});
    state.setFilamentNames({QStringLiteral("Black"), QStringLiteral("Blue"), QStringLiteral("Red"),
                            QStringLiteral("White")});
    state.setFilamentColors({QColor(Qt::black), QColor(Qt::blue), QColor(Qt::red), QColor(Qt::white)});
    state.setHeightMapData(rampHeightMap());
}

inline float lowestZ(const libTessel::Mesh& mesh)
{
    float z = std::numeric_limits<float>::infinity();
    for (std::size_t v = 2; v < mesh.vertices.size(); v += std::size_t(mesh.getVertexStride()))
        z = std::min(z, mesh.vertices[v]);
    return z;
}

inline float highestZ(const libTessel::Mesh& mesh)
{
    float z = -std::numeric_limits<float>::infinity();
    for (std::size_t v = 2; v < mesh.vertices.size(); v += std::size_t(mesh.getVertexStride()))
        z = std::max(z, mesh.vertices[v]);
    return z;
}

// Waits until `finished` (a spy on buildFinished) has seen `count` signals.
// A build that applies results signals twice (the apply step, then the
// build's end); one that applies nothing signals once.
inline bool waitForSignals(QSignalSpy& finished, int count, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&] { return finished.count() >= count; }, timeoutMs);
}

// Holds every thread of the global pool until release(), so that a task
// started meanwhile runs only after the test has changed things.
class PoolBlocker
{
public:
    PoolBlocker()
    {
        m_saved = QThreadPool::globalInstance()->maxThreadCount();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] {
            m_started.release();
            m_gate.acquire();
        });
        m_started.acquire();
    }
    ~PoolBlocker()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_saved);
    }
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_gate.release();
        }
    }

private:
    QSemaphore m_started;
    QSemaphore m_gate;
    int m_saved = 0;
    bool m_released = false;
};
