#pragma once

#include "render/IRenderObject.h"
#include "render/OffscreenRenderer.h"

#include <QMetaObject>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QtTest>

#include <initializer_list>

// One off-screen renderer with its own OpenGL 3.3 core context on its own
// thread, as the program runs its image passes.
class RendererHarness
{
public:
    static QSurfaceFormat coreFormat()
    {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        format.setDepthBufferSize(24);
        format.setStencilBufferSize(8);
        return format;
    }

    explicit RendererHarness(std::initializer_list<IRenderObject*> objects, QSize renderSize = QSize())
    {
        renderer = new OffscreenRenderer(coreFormat(), renderSize);
        renderer->initializeContext();
        thread = new RendererThread(renderer);
        // Counted on this thread: a signal spy waited on here would be
        // touched by the renderer's thread while it emits, which may still
        // be under way when the spy's count is reached and the spy is gone.
        QObject counter;
        QObject::connect(
            renderer, &OffscreenRenderer::RenderObjectAdded, &counter, [this] { ++addedCount; },
            Qt::QueuedConnection);
        for (IRenderObject* object : objects)
            renderer->addRenderObject(object);
        thread->start();
        // Adding compiles the objects' shaders in software, which on a loaded
        // two-core machine took over ten seconds: the wait only bounds a
        // renderer that never answers. Callers check addedCount.
        (void)QTest::qWaitFor([&] { return addedCount >= int(objects.size()); }, 60000);
    }
    ~RendererHarness() { delete thread; }

    // Runs fn on the renderer's thread and waits for it.
    template <typename Fn> void onRendererThread(Fn fn)
    {
        QMetaObject::invokeMethod(renderer, fn, Qt::BlockingQueuedConnection);
    }

    OffscreenRenderer* renderer = nullptr;
    RendererThread* thread = nullptr;
    int addedCount = 0;
};
