/*
 * Draws render objects off screen with one OpenGL context and passes the images back to them.
 * Objects enter through addRenderObject, cross to the renderer's thread by a queued signal and get
 * their shader program in buildProgram; render then draws them in list order, and renderObject
 * draws a single one. inUse, guarded by a mutex, lets one thread at a time hold the context, while
 * surfaceInvalid stops drawing after the loss of a screen. initializeContext must come before a
 * RendererThread takes the renderer over, and setRenderSize before render has anything to draw
 * into.
 */
#include "render/OffscreenRenderer.h"

#include "render/IRenderObject.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLDebugLogger>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QScreen>

#include <exception>

bool EventFilter::eventFilter(QObject* watched, QEvent* event)
{
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- display

DisplayEventFilter::DisplayEventFilter(QOffscreenSurface** surfaceMember, QSurfaceFormat surfaceFormat,
                                       std::atomic<bool>* invalidFlag)
    : surface(surfaceMember), format(surfaceFormat), surfaceInvalid(invalidFlag)
{
    // SurfaceInvalidated reaches the main window through a queued connection.
    qRegisterMetaType<QOffscreenSurface*>("QOffscreenSurface*");
    qRegisterMetaType<QSurfaceFormat>("QSurfaceFormat");
    timer.setSingleShot(true);
    timer.setInterval(DebounceMs);
    // A coarse timer may fire up to 5 % early; the wait is "after the last change".
    timer.setTimerType(Qt::PreciseTimer);
    // surface points at the renderer's member, which is still null when this filter is built, so
    // it is read only when the timer fires.
    connect(&timer, &QTimer::timeout, this, [this] { emit SurfaceInvalidated(*surface, format); });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        app->installNativeEventFilter(this);
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            watchScreen(screen);
            displayChanged();
        });
        connect(app, &QGuiApplication::screenRemoved, this, &DisplayEventFilter::screenRemoved);
        connect(app, &QGuiApplication::primaryScreenChanged, this, &DisplayEventFilter::displayChanged);
        for (QScreen* screen : QGuiApplication::screens())
            watchScreen(screen);
    }
}

DisplayEventFilter::~DisplayEventFilter()
{
    if (auto* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

void DisplayEventFilter::watchScreen(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &DisplayEventFilter::displayChanged);
}

bool DisplayEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result)
{
    // Display and power messages come as the screen signals above on this
    // platform; nothing here is consumed.
    Q_UNUSED(eventType);
    Q_UNUSED(message);
    Q_UNUSED(result);
    return false;
}

void DisplayEventFilter::displayChanged()
{
    // Starting a running timer restarts it: changes at 0, 200 and 400 ms give one signal at about
    // 900 ms.
    timer.start();
}

void DisplayEventFilter::screenRemoved(QScreen* screen)
{
    qWarning() << "DISPLAY: Screen removed:" << (screen ? screen->name() : QString());
    // The flag goes up at once, not after the timer, so render and renderObject stop drawing
    // before the surface is replaced. Added screens and geometry changes only start the timer.
    surfaceInvalid->store(true);
    displayChanged();
}

// ---------------------------------------------------------------- renderer

OffscreenRenderer::OffscreenRenderer(QSurfaceFormat surfaceFormat, QSize size, QObject* parent)
    : QObject(parent), renderSize(size), format(surfaceFormat)
{
    // Objects reach the renderer's thread, and come back, through queued signals.
    qRegisterMetaType<IRenderObject*>("IRenderObject*");
    // The filter stays on the GUI thread while the renderer moves to its own,
    // so it is no child of the renderer; the destructor hands it back.
    displayEvents = new DisplayEventFilter(&surf, format, &surfaceInvalid);
}

// Leaves the context created but current on no thread, so that RendererThread can move it and the
// renderer's thread can take it.
void OffscreenRenderer::initializeContext()
{
    surf = new QOffscreenSurface();
    surf->setFormat(format);
    surf->create();
    if (!surf->isValid())
        qFatal("Failed to create a valid QOffscreenSurface");

    surfaceFilter = new EventFilter();
    surf->installEventFilter(surfaceFilter);

    ctx = new QOpenGLContext();
    ctx->setFormat(surf->format());
    if (!ctx->create())
        qFatal("Failed to create a QOpenGLContext");

    if (!acquireContext()) {
        releaseContext();
        qFatal("Failed to make QOpenGLContext current with the QOffscreenSurface");
    }
    initializeOpenGLFunctions();
    connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this, &OffscreenRenderer::contextAboutToBeDestroyed,
            Qt::DirectConnection);

    if (ctx->hasExtension(QByteArrayLiteral("GL_KHR_debug"))) {
        qDebug() << "Adding GL Logger";
        debugLogger = new QOpenGLDebugLogger(this);
        if (debugLogger->initialize()) {
            debugLogger->disableMessages(QOpenGLDebugMessage::APISource, QOpenGLDebugMessage::OtherType);
            debugLogger->disableMessages(QOpenGLDebugMessage::AnySource, QOpenGLDebugMessage::PerformanceType);
        } else {
            delete debugLogger;
            debugLogger = nullptr;
        }
    }
    releaseContext();
}

// Acts only when the context goes away while the surface is marked invalid. The new surface has to
// be made on the GUI thread, so the work is queued to the application object, which lives there.
void OffscreenRenderer::contextAboutToBeDestroyed()
{
    if (!surfaceInvalid.load()) {
        qDebug() << "OffscreenRenderer: GL context aboutToBeDestroyed — surface already recovered, skipping";
        return;
    }
    qWarning() << "OffscreenRenderer: GL context aboutToBeDestroyed — requesting surface recreation on GUI thread";
    QOffscreenSurface* target = surf;
    QSurfaceFormat targetFormat = format;
    std::atomic<bool>* flag = &surfaceInvalid;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target, targetFormat, flag] {
            qDebug() << "Recreating surface on GUI thread for" << target;
            if (!target)
                return;
            target->destroy();
            target->setFormat(targetFormat);
            target->create();
            if (target->isValid()) {
                flag->store(false);
                qDebug() << "Surface recreated on GUI thread";
            } else {
                qWarning() << "Failed to recreate offscreen surface";
            }
        },
        Qt::QueuedConnection);
}

// Waits until nobody holds the context, marks it as taken and makes it current. The mark is set
// even when makeCurrent fails and false is returned, so the caller must call releaseContext in
// both cases, or later callers wait forever. It is not recursive: a thread that already holds the
// context would wait for itself, which is why buildProgram asks isContextCurrent first.
bool OffscreenRenderer::acquireContext()
{
    QMutexLocker lock(&mutex);
    // A loop, because releaseContext wakes all waiting threads and only one of them finds inUse
    // false; the others count one more wait and sleep again.
    while (inUse) {
        ++waitsForContext;
        contextFree.wait(&mutex);
    }
    inUse = true;
    return ctx && surf && ctx->makeCurrent(surf);
}

// Must run on the thread that acquired the context, since doneCurrent acts on the calling thread.
// Both steps happen under the mutex, so a waiting thread never sees inUse false while the context
// is still current here.
void OffscreenRenderer::releaseContext()
{
    QMutexLocker lock(&mutex);
    if (ctx)
        ctx->doneCurrent();
    inUse = false;
    contextFree.wakeAll();
}

bool OffscreenRenderer::isContextCurrent() const
{
    return ctx && QOpenGLContext::currentContext() == ctx;
}

bool OffscreenRenderer::hasProgram(IRenderObject* robj) const
{
    return programs.value(robj, nullptr) != nullptr;
}

// Call it on the object's current thread, because Qt lets an object be pushed to another thread
// only from its own. The move and setRenderer come before the signal, so AddThreadedObject finds
// the object ready.
void OffscreenRenderer::addRenderObject(IRenderObject* robj)
{
    auto* object = dynamic_cast<QObject*>(robj);
    if (!object) {
        qWarning() << "Unable to add IRenderObject because it isn't a QObject";
        return;
    }
    object->moveToThread(thread());
    robj->setRenderer(this);
    emit AddRenderObjThread(robj);
}

void OffscreenRenderer::AddThreadedObject(IRenderObject* robj)
{
    // The object joins the list even if its shaders fail: render skips it while it has no program,
    // and resetShaders can try again later.
    renderObjects.push_back(robj);
    if (!buildProgram(robj)) {
        QString objectName;
        {
            QMutexLocker lock(&robj->mutex);
            objectName = robj->name;
        }
        qWarning().noquote() << "Unable to create shaders for " + objectName;
    }
    emit RenderObjectAdded(robj);
}

// Given no program, this reuses the one kept for the object or makes a new one; an object not yet
// initialised also gets its set-up. The context is released at the end only if this call took it,
// so a caller that holds it keeps it.
QOpenGLShaderProgram* OffscreenRenderer::buildProgram(IRenderObject* robj, QOpenGLShaderProgram* program)
{
    const bool acquired = !isContextCurrent();
    if (acquired && !acquireContext()) {
        releaseContext();
        qWarning() << "OffscreenRenderer::buildProgram — makeCurrent failed";
        return nullptr;
    }
    // Programs built from the previous shader files are stale now.
    dropVariants(robj);

    const ProgramSources sources = sourcesOf(robj);
    const QString& objectName = sources.objectName;
    const QStringList& samplers = sources.samplers;

    bool created = false;
    if (!program)
        program = programs.value(robj, nullptr);
    if (!program) {
        program = new QOpenGLShaderProgram();
        program->moveToThread(thread());
        created = true;
    } else {
        program->release();
        program->removeAllShaders();
    }

    bool ok = compileProgram(program, sources, QByteArray());

    if (ok && !sources.initialised) {
        // The set-up draws with the program the object's first draw uses.
        // A program that cannot be bound skips the object's set-up; the
        // object stays without a program and the renderer stays usable.
        QOpenGLShaderProgram* first = programFor(robj, program);
        if (!first->bind()) {
            qWarning() << "OffscreenRenderer::buildProgram — shader failed to bind for" << objectName;
            ok = false;
        } else {
            // The position in the list is the texture unit: the first sampler name reads unit 0,
            // the second unit 1. The uniforms go to the bound program, so this stays between bind
            // and release.
            for (int unit = 0; unit < samplers.size(); ++unit)
                first->setUniformValue(samplers.at(unit).toUtf8().constData(), unit);
            robj->init(first, this, ctx->extraFunctions());
            first->release();
        }
    }

    if (!ok) {
        dropVariants(robj);
        // A kept program that failed to rebuild goes too: binding it would
        // link what is left of it, or use its former code, and draw a
        // picture the files no longer describe.
        if (!created && programs.value(robj, nullptr) == program)
            programs.remove(robj);
        else if (!created)
            program = nullptr;
        // Deletes a program created here or just removed from the map. One passed in by the caller
        // and unknown to the map was set to null above, so the caller keeps it.
        delete program;
        if (acquired)
            releaseContext();
        return nullptr;
    }
    programs.insert(robj, program);
    if (acquired)
        releaseContext();
    return program;
}

OffscreenRenderer::ProgramSources OffscreenRenderer::sourcesOf(IRenderObject* robj)
{
    QMutexLocker lock(&robj->mutex);
    return {robj->vertexShaderPath, robj->geometryShaderPath, robj->fragmentShaderPath,
            robj->name,             robj->samplerNames,       robj->initialised};
}

bool OffscreenRenderer::compileProgram(QOpenGLShaderProgram* program, const ProgramSources& sources,
                                       const QByteArray& defines)
{
    const QString& vertexPath = sources.vertexPath;
    const QString& geometryPath = sources.geometryPath;
    const QString& fragmentPath = sources.fragmentPath;
    const QString& objectName = sources.objectName;
    bool ok = true;
    try {
        if (!program->addShaderFromSourceFile(QOpenGLShader::Vertex, vertexPath)) {
            qWarning() << program->log();
            ok = false;
        }
        if (ok && !geometryPath.isEmpty() && !program->addShaderFromSourceFile(QOpenGLShader::Geometry, geometryPath)) {
            qWarning() << program->log();
            ok = false;
        }
        if (ok) {
            bool added = false;
            if (defines.isEmpty()) {
                added = program->addShaderFromSourceFile(QOpenGLShader::Fragment, fragmentPath);
            } else {
                QFile file(fragmentPath);
                if (!file.open(QIODevice::ReadOnly)) {
                    qWarning().noquote() << "Unable to open shader file" << fragmentPath << file.errorString();
                } else {
                    // The defines go after the #version line, which must stay first.
                    QByteArray source = file.readAll();
                    qsizetype at = 0;
                    const qsizetype version = source.indexOf("#version");
                    if (version >= 0 && source.left(version).trimmed().isEmpty()) {
                        // A file that ends with its #version line has no line break to insert
                        // after, so one is added; without it the search below would give -1 and
                        // the defines would land at position 0.
                        if (source.indexOf('\n', version) < 0)
                            source.append('\n');
                        at = source.indexOf('\n', version) + 1;
                    }
                    QByteArray lines = defines;
                    if (!lines.endsWith('\n'))
                        lines.append('\n');
                    // Compiler messages keep the file's own line numbers.
                    lines += "#line " + QByteArray::number(source.left(at).count('\n') + 1) + '\n';
                    source.insert(at, lines);
                    added = program->addShaderFromSourceCode(QOpenGLShader::Fragment, source);
                }
            }
            if (!added) {
                qWarning() << "Compiling Shader for " + objectName + "Log: " + program->log();
                ok = false;
            }
        }
        if (ok) {
            // Attribute locations take effect at link time, so they are set before link; vertex
            // data at location 0 then reaches "vertex" and at 1 "texCoords".
            program->bindAttributeLocation("vertex", 0);
            program->bindAttributeLocation("texCoords", 1);
            qDebug() << "Compiling Shader for " + objectName + "Log: " + program->log();
            if (!program->link()) {
                qWarning() << "Could not link shader program:" << program->log();
                ok = false;
            }
        }
    } catch (const std::exception& e) {
        qWarning() << program->log() + " : " + QString::fromUtf8(e.what());
        ok = false;
    } catch (...) {
        qWarning() << program->log();
        ok = false;
    }
    return ok;
}

// Needs the context current, because a first request for a set of defines compiles right here. The
// key is the exact byte string, so the same defines in another order build another program.
QOpenGLShaderProgram* OffscreenRenderer::programFor(IRenderObject* robj, QOpenGLShaderProgram* base)
{
    if (!base || !base->isLinked())
        return base;
    const QByteArray defines = robj->shaderDefines();
    if (defines.isEmpty())
        return base;
    QHash<QByteArray, QOpenGLShaderProgram*>& kept = variants[robj];
    const auto found = kept.constFind(defines);
    // A null entry marks defines that failed before, and the object draws with base until
    // dropVariants clears the entry.
    if (found != kept.cend())
        return found.value() ? found.value() : base;

    const ProgramSources sources = sourcesOf(robj);
    auto* program = new QOpenGLShaderProgram();
    program->moveToThread(thread());
    if (compileProgram(program, sources, defines) && program->bind()) {
        for (int unit = 0; unit < sources.samplers.size(); ++unit)
            program->setUniformValue(sources.samplers.at(unit).toUtf8().constData(), unit);
        program->release();
    } else {
        // Kept as failed, so the next draws do not build it again.
        qWarning().noquote() << "Unable to build the shaders of " + sources.objectName + " for"
                             << defines.trimmed() << "- it draws with its general program";
        delete program;
        program = nullptr;
    }
    kept.insert(defines, program);
    return program ? program : base;
}

void OffscreenRenderer::dropVariants(IRenderObject* robj)
{
    // take also removes the entry, so noted failures are forgotten and the next draw may try those
    // defines again. Deleting a null entry does nothing.
    qDeleteAll(variants.take(robj));
}

void OffscreenRenderer::logGLMessages(const QString& label)
{
    if (!debugLogger)
        return;
    for (const QOpenGLDebugMessage& message : debugLogger->loggedMessages())
        qDebug().noquote() << label + ": " + message.message();
}

void OffscreenRenderer::writePendingMessages(const QString& prefix)
{
    logGLMessages(prefix);
}

// Works on whatever framebuffer is bound, so the target must be bound first. With these culling
// settings, triangles whose corners run clockwise on screen are dropped.
void OffscreenRenderer::prepareTarget(QOpenGLFunctions* f, QSize size, float r, float g, float b, float a)
{
    f->glViewport(0, 0, size.width(), size.height());
    f->glClearColor(r, g, b, a);
    f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    f->glEnable(GL_CULL_FACE);
    f->glCullFace(GL_BACK);
    f->glFrontFace(GL_CCW);
}

void OffscreenRenderer::renderObject(IRenderObject* robj)
{
    if (surfaceInvalid.load() || !robj)
        return;
    QString objectName;
    QColor clear;
    {
        QMutexLocker lock(&robj->mutex);
        if (!robj->active)
            return;
        objectName = robj->name;
        clear = robj->clearColor;
    }
    QOpenGLFramebufferObject* target = robj->framebuffer();
    if (!target)
        target = fbo;
    if (!target)
        return;

    if (!acquireContext()) {
        qWarning() << "OffscreenRenderer::renderObject — makeCurrent FAILED for" << objectName;
        releaseContext();
        return;
    }
    if (!ctx->isValid()) {
        qCritical() << "OffscreenRenderer::renderObject — GL context invalid after makeCurrent for" << objectName;
        releaseContext();
        return;
    }
    logGLMessages(tr("Pre-Render Object"));

    if (!target->bind()) {
        qWarning() << "Framebuffer binding failed!";
        releaseContext();
        return;
    }
    prepareTarget(this, target->size(), clear.redF(), clear.greenF(), clear.blueF(), clear.alphaF());

    QOpenGLShaderProgram* program = programFor(robj, programs.value(robj, nullptr));
    if (!program || !program->bind()) {
        qWarning() << "Shader failed to bind";
        target->release();
        releaseContext();
        return;
    }
    robj->paint(program, this, ctx->extraFunctions());
    program->release();
    if (target->isValid())
        robj->deliverImage(robj->readImage(nullptr));
    target->release();
    logGLMessages(objectName);
    releaseContext();
}

// Hands each drawn image on, so a later object can use an earlier result as its input.
void OffscreenRenderer::render()
{
    if (!fbo || surfaceInvalid.load())
        return;
    if (!acquireContext()) {
        qWarning() << "OffscreenRenderer::render — makeCurrent failed";
        releaseContext();
        return;
    }
    QImage running;
    if (!fbo->bind()) {
        qWarning() << "Framebuffer binding failed!";
        releaseContext();
        return;
    }
    // fbo is cleared once per pass, so objects without a framebuffer of their own draw over what
    // earlier ones left there. An object's own framebuffer is cleared for each draw below.
    prepareTarget(this, fbo->size(), 0.0f, 0.0f, 0.0f, 1.0f);

    for (IRenderObject* robj : renderObjects) {
        QString objectName;
        bool active;
        {
            QMutexLocker lock(&robj->mutex);
            objectName = robj->name;
            active = robj->active;
        }
        if (!active) {
            qDebug().noquote() << objectName + " is inactive so it is skipped";
            // running keeps its value over a skip, so the next object gets the image of the last
            // one drawn.
            continue;
        }
        QOpenGLShaderProgram* program = programFor(robj, programs.value(robj, nullptr));
        if (!program)
            continue;

        QOpenGLFramebufferObject* own = robj->framebuffer();
        QOpenGLFramebufferObject* target = fbo;
        if (own) {
            // fbo gives way to the object's framebuffer here; every way on to the next object
            // binds it again, because that one may draw into fbo.
            fbo->release();
            if (!own->bind()) {
                qWarning().noquote() << "Framebuffer binding failed for " + objectName + "!";
                fbo->bind();
                continue;
            }
            target = own;
            prepareTarget(this, own->size(), 0.5f, 0.5f, 0.5f, 1.0f);
        }
        // A program that cannot be bound skips this object only.
        if (!program->bind()) {
            qWarning() << "Shader failed to bind" << objectName;
            if (own) {
                own->release();
                fbo->bind();
            }
            continue;
        }
        // The first object drawn gets no input, as running is still null.
        if (!running.isNull() && robj->keepsInputCopy())
            robj->setInputImage(running);
        robj->paint(program, this, ctx->extraFunctions());
        if (renderSize.width() > 0 && renderSize.height() > 0) {
            running = robj->readImage(target);
            robj->deliverImage(running);
        }
        program->release();
        if (own) {
            own->release();
            fbo->bind();
        }
    }
    fbo->release();
    logGLMessages(QStringLiteral("render"));
    releaseContext();
}

// Call it without holding the context, because renderObject acquires it itself. When compiling
// fails, buildProgram has already emptied the map entry, so take returns null and the delete does
// nothing.
void OffscreenRenderer::resetShaders(IRenderObject* robj)
{
    if (buildProgram(robj, programs.value(robj, nullptr)))
        renderObject(robj);
    else
        delete programs.take(robj);
}

// The constructor only stores its size, so until this has run render has no fbo and returns at
// once. An empty size removes the framebuffer; objects with their own can still be drawn through
// renderObject.
void OffscreenRenderer::setRenderSize(QSize size)
{
    renderSize = size;
    if (!acquireContext()) {
        qWarning() << "Failed to make QOpenGLContext current with the QOffscreenSurface";
        releaseContext();
        return;
    }
    delete fbo;
    fbo = nullptr;
    if (!size.isEmpty()) {
        fbo = new QOpenGLFramebufferObject(size, QOpenGLFramebufferObject::CombinedDepthStencil, GL_TEXTURE_2D);
        if (!fbo->isValid()) {
            // The renderer stays usable; render() does nothing without it.
            qWarning() << "Failed to create a valid framebuffer object" << size;
            delete fbo;
            fbo = nullptr;
        }
    }
    releaseContext();
}

// Only swaps the surface pointer that the next acquireContext uses; no thread changes. The
// destructor later deletes whichever surface is set, so the renderer takes over the new one.
void OffscreenRenderer::MoveToThread(QOffscreenSurface* surface)
{
    surf = surface;
}

// Has to run on the thread the context belongs to, which RendererThread arranges through
// deleteLater. GL resources go first while the context is current, then the context, then the
// surface it drew on.
OffscreenRenderer::~OffscreenRenderer()
{
    const bool current = ctx && acquireContext();
    if (!current) {
        qWarning() << "OffscreenRenderer::~OffscreenRenderer — makeCurrent failed, leaking GL resources";
        if (ctx)
            releaseContext();
    } else {
        for (IRenderObject* robj : renderObjects) {
            robj->setActive(false);
            robj->ClearBuffers(this, ctx->extraFunctions());
            delete programs.take(robj);
            dropVariants(robj);
            delete dynamic_cast<QObject*>(robj);
        }
        renderObjects.clear();
        qDeleteAll(programs);
        programs.clear();
        for (const auto& kept : std::as_const(variants))
            qDeleteAll(kept);
        variants.clear();
        delete fbo;
        fbo = nullptr;
        glFlush();
        // As a child of the renderer the logger would otherwise be deleted only after the context.
        delete debugLogger;
        debugLogger = nullptr;
        releaseContext();
    }
    if (surf && surfaceFilter)
        surf->removeEventFilter(surfaceFilter);
    delete surfaceFilter;
    // Without this, deleting ctx would call contextAboutToBeDestroyed on a renderer that is half
    // taken down.
    if (ctx)
        disconnect(ctx, nullptr, this, nullptr);
    delete ctx;
    // The surface and the display filter belong to the GUI thread.
    if (surf)
        surf->deleteLater();
    if (displayEvents)
        displayEvents->deleteLater();
}

// ---------------------------------------------------------------- thread

RendererThread::RendererThread(OffscreenRenderer* r, QObject* parent) : QThread(parent), renderer(r)
{
    renderer->setThread(this);
    // Queued slots of the renderer run on this thread from now on. initializeContext must have run
    // before, because a context made later would not be moved below, and Qt allows makeCurrent
    // only on the context's own thread.
    renderer->moveToThread(this);
    if (renderer->context())
        renderer->context()->moveToThread(this);
    connect(renderer, &OffscreenRenderer::AddRenderObjThread, renderer, &OffscreenRenderer::AddThreadedObject,
            Qt::QueuedConnection);
}

void RendererThread::run()
{
    exec();
}

RendererThread::~RendererThread()
{
    if (renderer) {
        renderer->deleteLater();
        // A loop that already ended would never delete it: run the thread
        // once more so the deletion happens here, with the context.
        if (!isRunning())
            start();
    }
    // Qt carries out pending deleteLater calls when a thread finishes, so the renderer is gone
    // once wait returns, even if quit comes before the loop starts.
    quit();
    wait();
}
