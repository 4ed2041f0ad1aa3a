#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QOpenGLFunctions>
#include <QSize>
#include <QSurfaceFormat>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <vector>

class IRenderObject;
class OffscreenRenderer;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLDebugLogger;
class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QScreen;

// Pass-through filter placed on a renderer's surface; never consumes an event.
class EventFilter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Watches display configuration changes on the GUI thread. Every change
// restarts one 500 ms single-shot timer, so a burst of changes gives one
// SurfaceInvalidated, half a second after the last. On Linux the changes are
// the application's screen added, removed and primary-changed signals and each
// screen's geometryChanged; the native filter is installed too but sees no
// display messages on xcb.
class DisplayEventFilter : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    static constexpr int DebounceMs = 500;

    DisplayEventFilter(QOffscreenSurface** surface, QSurfaceFormat format,
                       std::atomic<bool>* surfaceInvalid);
    ~DisplayEventFilter() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

public slots:
    // Restarts the debounce timer; the screen signals and tests call it.
    void displayChanged();
    // A screen went away: the surface is invalid until it was re-created.
    void screenRemoved(QScreen* screen);

signals:
    void SurfaceInvalidated(QOffscreenSurface* surface, QSurfaceFormat format);

private:
    void watchScreen(QScreen* screen);

    QOffscreenSurface** surface;
    QSurfaceFormat format;
    std::atomic<bool>* surfaceInvalid;
    QTimer timer;
};

// Owns one OpenGL context on an off-screen surface and renders its render
// objects into framebuffers on its own thread. Every use of the context, from
// any thread, goes through acquireContext/releaseContext, so the context is
// current on at most one thread at a time; every path releases what it took.
class OffscreenRenderer : public QObject, public QOpenGLFunctions
{
    Q_OBJECT
public:
    OffscreenRenderer(QSurfaceFormat format, QSize renderSize, QObject* parent = nullptr);
    ~OffscreenRenderer() override;

    // GUI thread, before the renderer thread starts. Failing to make a
    // surface or a context is fatal: nothing can be drawn without them.
    void initializeContext();
    void addRenderObject(IRenderObject* robj);

    bool acquireContext();
    void releaseContext();
    // How many times a thread found the context held and began waiting.
    int contextWaits() const { return waitsForContext.load(); }
    // True when this renderer's context is current on the calling thread.
    bool isContextCurrent() const;

    QOpenGLShaderProgram* buildProgram(IRenderObject* robj, QOpenGLShaderProgram* program = nullptr);
    void logGLMessages(const QString& label);

    QOpenGLContext* context() const { return ctx; }
    QOffscreenSurface* surface() const { return surf; }
    QSurfaceFormat surfaceFormat() const { return format; }
    QOpenGLFramebufferObject* framebuffer() const { return fbo; }
    DisplayEventFilter* displayFilter() const { return displayEvents; }
    bool hasProgram(IRenderObject* robj) const;
    bool isSurfaceInvalid() const { return surfaceInvalid.load(); }
    void setSurfaceInvalid(bool invalid) { surfaceInvalid.store(invalid); }
    void setThread(QThread* thread) { rendererThread = thread; }

signals:
    void AddRenderObjThread(IRenderObject* robj);
    void RenderObjectAdded(IRenderObject* robj);

public slots:
    void AddThreadedObject(IRenderObject* robj);
    void renderObject(IRenderObject* robj);
    void render();
    void resetShaders(IRenderObject* robj);
    void setRenderSize(QSize size);
    void MoveToThread(QOffscreenSurface* surface);

private:
    void contextAboutToBeDestroyed();
    void writePendingMessages(const QString& prefix);
    static void prepareTarget(QOpenGLFunctions* f, QSize size, float r, float g, float b, float a);
    // What a program is built from, read from the object under its lock.
    struct ProgramSources
    {
        QString vertexPath, geometryPath, fragmentPath, objectName;
        QStringList samplers;
        bool initialised = false;
    };
    static ProgramSources sourcesOf(IRenderObject* robj);
    // Compiles and links the object's shaders into program, the fragment
    // shader with defines after its #version line; false after a warning.
    bool compileProgram(QOpenGLShaderProgram* program, const ProgramSources& sources, const QByteArray& defines);
    // The program for the object's next draw: base (the object's program)
    // when the object asks for no defines or base is not linked, else the
    // kept program for its defines, built on first use. A program that
    // fails to build leaves base in use.
    QOpenGLShaderProgram* programFor(IRenderObject* robj, QOpenGLShaderProgram* base);
    void dropVariants(IRenderObject* robj);

    QOffscreenSurface* surf = nullptr;
    QOpenGLContext* ctx = nullptr;
    QOpenGLFramebufferObject* fbo = nullptr;
    QMap<IRenderObject*, QOpenGLShaderProgram*> programs;
    // Per object, the programs built with its shader defines (null: failed).
    QMap<IRenderObject*, QHash<QByteArray, QOpenGLShaderProgram*>> variants;
    QSize renderSize;
    QSurfaceFormat format;
    std::vector<IRenderObject*> renderObjects;
    QThread* rendererThread = nullptr;
    DisplayEventFilter* displayEvents = nullptr;
    QMutex mutex;
    QWaitCondition contextFree;
    bool inUse = false;
    std::atomic<int> waitsForContext{0};
    std::atomic<bool> surfaceInvalid{false};
    EventFilter* surfaceFilter = nullptr;
    QOpenGLDebugLogger* debugLogger = nullptr;
};

// The thread a renderer lives on; runs its event loop until told to quit.
class RendererThread : public QThread
{
    Q_OBJECT
public:
    RendererThread(OffscreenRenderer* renderer, QObject* parent = nullptr);
    // Schedules the renderer's deletion on this thread, ends the loop and
    // waits for the thread, so GL resources are freed where the context lives.
    ~RendererThread() override;

protected:
    void run() override;

private:
    OffscreenRenderer* renderer;
};
