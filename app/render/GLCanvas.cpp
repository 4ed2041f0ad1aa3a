/*
 * Shows a set of paintables in an OpenGL widget, seen by a camera that looks straight down the z
 * axis while the model turns beneath it, and saves drawing work where it can. Input handlers and
 * setters change plain members and ask for an update; paintGL then tries the pulse path, next the
 * kept copy of the last frame, and last a full ShaderPaint. Both shortcuts rest on describeFrame,
 * which writes the state behind a picture into a byte key, so equal keys mean that an earlier
 * picture can serve again. GL objects belong to one context: initializeGL creates the programs,
 * the buffers are made when first needed, and cleanup drops them all and may run more than once.
 */
#include "render/GLCanvas.h"

#include "render/OverlayWidget.h"

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QOpenGLDebugLogger>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QPlatformSurfaceEvent>
#include <QQuaternion>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <utility>
#include <cmath>

namespace {
const char* kUnlitVertex = ":/Shaders/UnlitVertexGL33.vert";
const char* kUnlitFragment = ":/Shaders/UnlitFragment.frag";
const char* kLitVertex = ":/Shaders/IlluminatedVertexGL33.vert";
const char* kLitGeometry = ":/Shaders/highlightGeometry.glsl";
const char* kLitFragment = ":/Shaders/IlluminatedFragment.frag";
constexpr GLenum kContextLost = 0x0507; // GL_CONTEXT_LOST, 1287

// Applies the highlight pulse to a relief drawn into the scene buffers: the
// same pulse as the relief's fragment stages, where they marked it.
const char* kPulseVertex = R"(#version 330 core
void main()
{
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
// p swings between 0 and 1 with the clock, and colours are scaled by their largest channel m. With
// m = 0.8, t is 0.3 and the colour falls to 0.375 of itself at p = 1; with m = 0.4, t is 0.75 and
// it rises to 1.875 times. Below 0.2 a grey amount is added instead, because scaling leaves black
// black. Pixels whose mark is 0.5 or less pass unchanged.
const char* kPulseFragment = R"(#version 330 core
uniform sampler2D sceneColour;
uniform sampler2D sceneMark;
uniform float time;
out vec4 fragColor;

vec3 pulse(vec3 c)
{
    float m = max(c.r, max(c.g, c.b));
    float p = (sin(2.0 * time) + 1.0) / 2.0;
    if (m < 0.2)
        return c + vec3(0.35 * p);
    float t = m > 0.65 ? m - 0.5 : m + 0.35;
    return c * mix(1.0, t / max(m, 0.001), p);
}

void main()
{
    ivec2 at = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(sceneColour, at, 0);
    if (texelFetch(sceneMark, at, 0).r > 0.5)
        c.rgb = pulse(c.rgb);
    fragColor = c;
}
)";
} // namespace

// The caller's format is only a starting point: version, profile and buffer sizes are overwritten,
// while other settings such as the sample count stay. More than one sample turns off both the kept
// frame and the separate pulse pass.
GLCanvas::GLCanvas(QSurfaceFormat format, QWidget* parent) : QOpenGLWidget(parent)
{
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setStencilBufferSize(8);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    // Has to come before the widget is first shown, since the context is created from the format
    // set by then.
    setFormat(format);
    // The framebuffer's content does not survive from one paint to the next, so paintGL has to
    // fill it each time, if only with the kept copy.
    setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, move events arrive only while a button is down, and hoverPick would get no
    // plain pointer moves.
    setMouseTracking(true);
    setEnabled(true);

    // The timer stands still until setHighlightHeight gets a positive height; each tick moves the
    // clock on and asks for a frame.
    animationTimer = new QTimer(this);
    animationTimer->setInterval(16);
    connect(animationTimer, &QTimer::timeout, this, &GLCanvas::updateTimer);
    overlayWidget = new OverlayWidget(this);
    buildSpotFixControls();
}

// Cleans up while the members and the context still exist. cleanup also cuts the
// aboutToBeDestroyed connection, so the base class can destroy the context later without calling
// back into an object that is partly gone.
GLCanvas::~GLCanvas()
{
    cleanup();
}

bool GLCanvas::programsReady() const
{
    return unlitProgram && unlitProgram->isLinked() && litProgram && litProgram->isLinked();
}

bool GLCanvas::animationRunning() const
{
    return animationTimer->isActive();
}

// ---- Drawables and display values

void GLCanvas::addPaintable(IPaintable* p)
{
    if (!p)
        return;
    // The canvas keeps a bare pointer and does not delete it, so a paintable must be removed here
    // before it is destroyed.
    paintables.insert(p);
    p->setWidget(this);
    // The camera is fitted to the newcomer alone; a paintable added earlier may end up outside the
    // view.
    fitViewToModel(p);
    update();
}

void GLCanvas::removePaintable(IPaintable* p)
{
    if (p && paintables.count(p)) {
        QOpenGLExtraFunctions* extra = nullptr;
        QOpenGLFunctions* plain = nullptr;
        if (context()) {
            makeCurrent();
            extra = context()->extraFunctions();
            plain = context()->functions();
        }
        // The buffers are freed with the context current and before the pointer is forgotten.
        // Without a context both function pointers are null.
        p->ClearBuffers(plain, extra);
        paintables.erase(p);
    }
    // From here on the reset runs even when p was null or not in the set. Dropping the waiting
    // texts as well keeps a queued delivery from bringing back facts about the removed model.
    overlayWidget->clearTexts();
    overlayTextsAfterPaint.clear();
    cameraZ = -10.0;
    update();
}

void GLCanvas::setHighlightHeight(float mm)
{
    // The height goes to the shaders as targetHeight, and above zero it also sends paintGL down
    // the pulse path. Zero stops the clock where it is, so a later highlight resumes from the same
    // phase.
    highlight = mm;
    if (mm == 0.0f && animationTimer->isActive())
        animationTimer->stop();
    else if (mm > 0.0f && !animationTimer->isActive())
        animationTimer->start();
    update();
}

void GLCanvas::setColorSpace(int space)
{
    colorSpace = space;
    if (unlitProgram || litProgram)
        update();
}

void GLCanvas::setLightingMode(int mode)
{
    // Values out of range are pulled in, so 7 becomes 3. The mode is also written to colorSpace,
    // so whichever of this and setColorSpace was called last decides the color_space uniform.
    mode = std::clamp(mode, 0, 3);
    lightingModeValue = mode;
    colorSpace = mode;
    // The lighting flags belong to the Render Lit, Glow Lit and light-colour
    // controls; a change of lighting mode leaves them as they are.
    if (isVisible())
        update();
}

void GLCanvas::setHoverReady(bool ready)
{
    hoverReady = ready;
}

void GLCanvas::setApplicationPath(QString path)
{
    applicationFolder = std::move(path);
}

void GLCanvas::updateTimer()
{
    // The pulse shader takes the sine of twice this clock, so a tick advances it by 0.1 radian and
    // a full swing takes about 63 ticks, roughly one second at 16 ms.
    animationClock += 0.05f;
    update();
}

void GLCanvas::setOverlayText(QString field, QString text)
{
    // During a paint the text is only stored, so that the overlay does not change and no new frame
    // is requested from inside the drawing. The map holds one value per field: two texts for the
    // same field in one frame deliver just the second. One timer serves all the fields.
    if (drawingFrame) {
        overlayTextsAfterPaint.insert(field, text);
        if (!overlayTextsQueued) {
            overlayTextsQueued = true;
            QTimer::singleShot(1, this, [this] {
                // The flag is reset and the map emptied before the loop, so a text that has to
                // wait again during delivery can queue a new timer and is not lost.
                overlayTextsQueued = false;
                const QMap<QString, QString> texts = std::exchange(overlayTextsAfterPaint, {});
                for (auto it = texts.cbegin(); it != texts.cend(); ++it)
                    setOverlayText(it.key(), it.value());
            });
        }
        return;
    }
    // A value set since supersedes one still waiting.
    overlayTextsAfterPaint.remove(field);
    // The model sends its facts after every paint that rebuilt it: the same
    // text again asks for no second frame.
    const auto shown = overlayWidget->texts().constFind(field);
    if (shown != overlayWidget->texts().constEnd() && *shown == text)
        return;
    overlayWidget->setText(field, text);
    update();
}

// ---- Camera

float GLCanvas::fitDistance(float sx, float sy, float sz) const
{
    // v is half the vertical field of view in radians.
    const float v = kFieldOfView * float(M_PI) / 180.0f / 2.0f;
    const float w = float(std::max(width(), 1)), h = float(std::max(height(), 1));
    // The horizontal half angle follows from the aspect ratio. In an 800 x 400 widget its tangent
    // is twice that of v, so a 100 x 100 model needs 25 / tan(v) for its width and 50 / tan(v) for
    // its height, and the height decides.
    const float hz = std::atan(w / h * std::tan(v));
    float d = std::max(0.5f * sx / std::tan(hz), 0.5f * sy / std::tan(v));
    // A model thicker than 5% of its longer side is fitted by the half diagonal of its base
    // against the narrower angle, which leaves room for turning it. For a 30 x 40 base this starts
    // above a thickness of 2 and uses a half diagonal of 25.
    if (sz > 0.05f * std::max(sx, sy))
        d = std::max(d, 0.5f * std::sqrt(sx * sx + sy * sy) / std::tan(std::min(hz, v)));
    // A margin of background on every side: the top surface stands above the
    // z = 0 plane the distance is measured to, so it looks larger than its box.
    return std::fabs(d) * 1.15f;
}

void GLCanvas::fitViewToModel(IPaintable* p)
{
    if (!p)
        return;
    const QList<GeometryPoint> box = p->bounds();
    // Anything but a pair of corners counts as no bounds, and the camera stays where it is.
    if (box.size() != 2)
        return;
    const GeometryPoint& lo = box[0];
    const GeometryPoint& hi = box[1];
    qDebug() << "Min Extents: " << QVector4D(float(lo.x), float(lo.y), float(lo.z), float(lo.w))
             << " Max Extents: " << QVector4D(float(hi.x), float(hi.y), float(hi.z), float(hi.w));
    // Straight above the model's centre (the model is centred on the origin).
    cameraX = 0.0;
    cameraY = 0.0;
    // The projection is rebuilt after cameraZ is set because the far plane is derived from it.
    cameraZ = fitDistance(float(hi.x - lo.x), float(hi.y - lo.y), float(hi.z - lo.z));
    updateProjection();
}

void GLCanvas::updateProjection()
{
    // These limits are starting values: a paintable can only pull the near plane closer and push
    // the far plane out.
    float nearPlane = 0.01f, farPlane = 3000.0f;
    for (IPaintable* p : paintables) {
        const QList<GeometryPoint> box = p->bounds();
        if (box.size() != 2)
            continue;
        const QVector3D d(float(box[1].x - box[0].x), float(box[1].y - box[0].y), float(box[1].z - box[0].z));
        // r is half the box diagonal plus 15%, at least 1. A diagonal of 100 gives r = 57.5 and a
        // near plane of 0.00575, while the far plane stays at 3000 until the camera is more than
        // 2942.5 away.
        const float r = std::max(d.length() * 0.5f * 1.15f, 1.0f);
        nearPlane = std::min(nearPlane, std::max(r * 0.0001f, 0.001f));
        farPlane = std::max(farPlane, std::fabs(float(cameraZ)) + r);
    }
    if (farPlane <= nearPlane)
        farPlane = nearPlane + 1.0f;
    // A collapsed widget counts as one pixel, which keeps the aspect ratio finite and above zero.
    const float w = width() < 2 ? 1.0f : float(width());
    const float h = height() < 2 ? 1.0f : float(height());
    projection.setToIdentity();
    projection.perspective(kFieldOfView, w / h, nearPlane, farPlane);
}

void GLCanvas::updateView(QOpenGLShaderProgram* program)
{
    const QVector3D eye{float(cameraX), float(cameraY), float(cameraZ)};
    if (program)
        program->setUniformValue("viewPos", eye);
    // The rightmost rotation acts first, so the model is tilted about x by pitch and then turned
    // about the fixed y axis by yaw.
    const QQuaternion q = (QQuaternion::fromAxisAndAngle(0, 1, 0, float(yaw))
                           * QQuaternion::fromAxisAndAngle(1, 0, 0, float(pitch))
                           * QQuaternion::fromAxisAndAngle(0, 0, 1, 0.0f))
                              .normalized();
    // The vector from the camera towards its target just above z = 0; for a camera above the model
    // u is (0, 0, -1).
    const QVector3D d(0.0f, 0.0f, 0.01f - float(cameraZ));
    const QVector3D u = d.length() > 0.0f ? d / d.length() : QVector3D();
    // Puts the light behind the camera at about twice its height. With cameraZ = 100 it stands at
    // z = 200, moved 10 along y, and it follows the camera when panning.
    if (program)
        program->setUniformValue("lightPos", eye - u * float(cameraZ) + QVector3D(0, 10, 0));
    view.setToIdentity();
    view.lookAt(eye, QVector3D(float(cameraX), float(cameraY), 0.01f), QVector3D(0, 1, 0));
    if (modelStack.empty())
        modelStack.emplace_back();
    // The rotation is rebuilt from yaw and pitch on each call, so nothing accumulates in the
    // matrix.
    modelStack.back().setToIdentity();
    modelStack.back().rotate(q);
    const QVector3D turned = q.rotatedVector(d).normalized();
    // Sent from within ShaderPaint, before the paintables are drawn. A directly connected receiver
    // that sets an overlay text during paintGL therefore takes the deferred path of
    // setOverlayText.
    emit CameraRotate(QVector3D_D{turned.x(), turned.y(), turned.z()});
}

void GLCanvas::computeEyeRay(QPoint pixel)
{
    const double W = std::max(width(), 1), H = std::max(height(), 1);
    // Pixels become the range -1 to 1 with y turned upwards: in an 800 x 600 widget (400, 300)
    // gives (0, 0) and (0, 0) gives (-1, 1).
    const float nx = float(2.0 * pixel.x() / W - 1.0), ny = float(1.0 - 2.0 * pixel.y() / H);
    const QVector4D e = projection.inverted() * QVector4D(nx, ny, -1.0f, 1.0f);
    // Only x and y of the unprojected point are used, with z set to -1 for looking forward. The
    // fourth component is 0 because this is a direction, which the camera's position must not
    // shift.
    const QVector4D r = view.inverted() * QVector4D(e.x(), e.y(), -1.0f, 0.0f);
    const QVector3D ray = QVector3D(r.x(), r.y(), r.z()).normalized();
    // The ray uses the projection and view as they were last computed, so it matches the picture
    // on screen as long as the camera has not moved since that paint.
    emit EyeRay(modelMatrix(), QVector3D_D{cameraX, cameraY, cameraZ}, QVector3D_D{ray.x(), ray.y(), ray.z()},
                SelectionType(selectionType));
}

// ---- Programs and context

bool GLCanvas::buildProgram(QOpenGLShaderProgram* program, const QString& vertexPath, const QString& geometryPath,
                            const QString& fragmentPath)
{
    qDebug() << "Binding Shaders: " << vertexPath << " " << geometryPath << " " << fragmentPath;
    makeCurrent();
    // Failures while adding a stage are logged and the build goes on; the return value depends on
    // linking and a trial bind alone.
    try {
        if (!program->addShaderFromSourceFile(QOpenGLShader::Vertex, vertexPath))
            qWarning() << "GLCanvas::buildProgram — vertex shader failed:" << program->log();
    } catch (...) {
        qWarning() << "GLCanvas::buildProgram — exception adding the vertex shader:" << program->log();
    }
    if (!geometryPath.isEmpty()) {
        try {
            if (!program->addShaderFromSourceFile(QOpenGLShader::Geometry, geometryPath))
                qWarning() << "GLCanvas::buildProgram — geometry shader failed:" << program->log();
        } catch (...) {
            qWarning() << "GLCanvas::buildProgram — exception adding the geometry shader:" << program->log();
        }
    }
    if (!program->addShaderFromSourceFile(QOpenGLShader::Fragment, fragmentPath))
        qWarning() << "GLCanvas::buildProgram — fragment shader failed:" << program->log();
    // Attribute locations take effect at link time, so this has to stand before link().
    program->bindAttributeLocation("vertex", 0);
    bool linked = program->link();
    if (!linked || !program->bind()) {
        qWarning() << "Could not link shader program:" << program->log();
        linked = false;
    } else {
        program->release();
    }
    // Recorded even when linking failed, so that setModelType can find the files and try again.
    shaderPaths[program] = {vertexPath, geometryPath, fragmentPath};
    // Part of the frame key: a program rebuilt in place keeps its address, and only this count
    // tells that a kept picture is out of date.
    ++programBuilds;
    return linked;
}

// Runs again for each new context, so everything tied to the previous one is replaced or forgotten
// here.
void GLCanvas::initializeGL()
{
    QOpenGLContext* ctx = context();
    if (!ctx || !ctx->isValid()) {
        contextLost = true;
        return;
    }
    if (trackedContext && trackedContext != ctx)
        disconnect(trackedConnection);
    // The context is remembered so that cleanup can run before it is destroyed, while its GL
    // objects can still be deleted.
    trackedContext = ctx;
    trackedConnection =
        connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this, &GLCanvas::cleanup, Qt::UniqueConnection);
    contextLost = false;
    makeCurrent();

    functions = ctx->extraFunctions();
    functions->initializeOpenGLFunctions();
    if (ctx->hasExtension(QByteArrayLiteral("GL_KHR_debug"))) {
        qDebug() << "Adding GL Logger";
        logger = new QOpenGLDebugLogger(this);
        if (logger->initialize()) {
            logger->disableMessages(QOpenGLDebugMessage::APISource,
                                    QOpenGLDebugMessage::OtherType | QOpenGLDebugMessage::PerformanceType);
        }
    }
    functions->glClearColor(background.redF(), background.greenF(), background.blueF(), 1.0f);
    // Mirrors the clear colour held by GL. The frame key includes it, so each glClearColor in this
    // class is paired with such an assignment.
    clearColour = background;
    // Framebuffers of an earlier context went with it.
    releaseFrameBuffers(false);

    QList<QByteArray> extensions = ctx->extensions().values();
    // The extensions come from a set without a fixed order; sorting keeps the log comparable
    // between runs.
    std::sort(extensions.begin(), extensions.end());
    qDebug() << "Supported extensions (" << extensions.size() << ")";
    for (const QByteArray& name : extensions)
        qDebug() << " " << name;
    qDebug() << "Renderer: " << reinterpret_cast<const char*>(functions->glGetString(GL_RENDERER));
    qDebug() << "OpenGL version supported " << reinterpret_cast<const char*>(functions->glGetString(GL_VERSION));
    storageLimitValue = 2147483647u;
    qDebug() << "Max Shader Storage Block Size " << storageLimitValue;
    GLint value = 0;
    functions->glGetIntegerv(0x826E /* GL_MAX_UNIFORM_LOCATIONS */, &value);
    qDebug() << "Maximum uniform locations:" << value;
    functions->glGetIntegerv(GL_MAX_VERTEX_UNIFORM_BLOCKS, &value);
    qDebug() << "Maximum Vertex uniform blocks:" << value;
    qDebug() << "Stencil bits:" << ctx->format().stencilBufferSize();
    // Published as an unsigned count with every bit set: no limit of ours.
    storageLimitValue = 0xFFFFFFFFu;

    // Programs of an earlier context went with its clean-up.
    litPrograms.clear();
    shaderPaths.clear();
    litProgram = nullptr;
    unlitProgram = new QOpenGLShaderProgram();
    auto* lit = new QOpenGLShaderProgram();
    // The lit program is built only if the unlit one linked. If either fails, litPrograms stays
    // empty and litProgram null, so setModelType returns early and a frame with lighting flags set
    // draws no model.
    if (buildProgram(unlitProgram, kUnlitVertex, QString(), kUnlitFragment)
        && buildProgram(lit, kLitVertex, kLitGeometry, kLitFragment)) {
        litPrograms.append(lit);
        modelTypeIndex = 0;
        litProgram = litPrograms.at(0);
        modelStack.clear();
        modelStack.emplace_back();
        view.setToIdentity();
        projection.setToIdentity();
        updateProjection();
        functions->glEnable(GL_CULL_FACE);
        functions->glFrontFace(GL_CCW);
        functions->glCullFace(GL_BACK);
        buildSpotFixOverlayProgram();
    } else {
        delete lit;
    }
    functions->glFlush();
}

// Selects a lit program and rebuilds all of them from their files, even when the index is already
// the current one. An index out of range changes nothing.
void GLCanvas::setModelType(int index)
{
    makeCurrent();
    if (litPrograms.isEmpty())
        return;
    if (index < 0 || index >= litPrograms.size()) {
        qWarning() << "GLCanvas::setModelType — no shader program" << index << "; keeping" << modelTypeIndex;
        return;
    }
    modelTypeIndex = index;
    QOpenGLFunctions* plain = context() ? context()->functions() : nullptr;
    for (IPaintable* p : paintables)
        p->ClearBuffers(plain, functions);
    makeCurrent(); // a drawable may have released the context while freeing its buffers
    if (litProgram)
        litProgram->release();
    bool failed = false;
    for (int i = 0; i < litPrograms.size(); ++i) {
        QOpenGLShaderProgram* program = litPrograms.at(i);
        const QStringList paths = shaderPaths.value(program);
        // The program objects are emptied and refilled, not replaced, so pointers to them stay
        // valid.
        program->removeAllShaders();
        if (paths.size() != 3 || !buildProgram(program, paths[0], paths[1], paths[2])) {
            qWarning() << "Failed to reload shader" << i << paths.value(0);
            // The loop carries on after a failure so that the remaining programs are still
            // reloaded.
            failed = true;
        }
    }
    litProgram = litPrograms.at(modelTypeIndex);
    if (failed) {
        qWarning() << "Shader reload failed — rendering may be broken until next successful reload";
    } else if (litProgram->bind()) {
        litProgram->release();
    }
    update();
}

// Reached from the destructor, from the context's aboutToBeDestroyed signal and from the loss of
// the window surface, in some cases one after another. Deleted pointers and names are therefore
// set to null or zero, which turns a second call into a harmless repeat.
void GLCanvas::cleanup()
{
    // Only the widget's own context can be made current here (the tracked
    // one has no surface of ours once the widget's is gone).
    QOpenGLContext* ctx = context() ? context() : trackedContext.data();
    bool current = false;
    if (ctx && ctx->isValid() && ctx == context()) {
        makeCurrent();
        current = true;
    }
    for (QOpenGLShaderProgram* p : litPrograms)
        delete p;
    litPrograms.clear();
    delete unlitProgram;
    unlitProgram = nullptr;
    delete overlayProgram;
    overlayProgram = nullptr;
    delete pulseProgram;
    pulseProgram = nullptr;
    litProgram = nullptr;
    shaderPaths.clear();
    // The texture can be deleted only with a context current; the name is zeroed below in either
    // case, since it means nothing in the next context.
    if (current && maskTexture != 0 && QOpenGLContext::currentContext())
        QOpenGLContext::currentContext()->functions()->glDeleteTextures(1, &maskTexture);
    releaseFrameBuffers(current && QOpenGLContext::currentContext());
    maskTexture = 0;
    textureWidth = textureHeight = 0;
    // The mask itself outlives the context, so a mask that is not empty is flagged for upload
    // again.
    maskDirty = !mask.empty();
    if (current && QOpenGLContext::currentContext())
        QOpenGLContext::currentContext()->functions()->glFlush();
    if (current)
        doneCurrent();
    if (trackedContext)
        disconnect(trackedConnection);
    trackedContext.clear();
    functions = nullptr;
}

bool GLCanvas::event(QEvent* e)
{
    if (e->type() == QEvent::PlatformSurface) {
        const auto* surface = static_cast<QPlatformSurfaceEvent*>(e);
        if (surface->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
            // A new surface lifts the block on painting. The update waits for the event loop, so
            // it is requested after the base class has handled this event too.
            contextLost = false;
            QTimer::singleShot(0, this, [this] {
                if (isVisible())
                    update();
            });
        } else if (surface->surfaceEventType() == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
            // paintGL returns at once while this flag is set. cleanup runs before the event is
            // passed on, while the surface still exists.
            contextLost = true;
            cleanup();
        }
    }
    return QOpenGLWidget::event(e);
}

void GLCanvas::resizeGL(int w, int h)
{
    overlayWidget->resize(w, h);
    // Puts the overlay beneath its sibling widgets, so that the panels stay visible and clickable.
    overlayWidget->lower();
    // With h = 600 the panel is 506 high and, starting at 44, ends 50 above the lower edge. Below
    // h = 194 the minimum of 100 applies.
    listPanel->setFixedHeight(std::max(h - 94, 100));
    listPanel->move(10, 44);
    placeHotkeysPanel();
    ++resizes; // a new framebuffer: the next paint draws
    makeCurrent();
    if (!context() || !context()->isValid()) {
        qWarning() << "GLCanvas::resizeGL — GL context not valid after makeCurrent";
        return;
    }
    projection.setToIdentity();
    context()->functions()->glViewport(0, 0, w, h);
    // A resize fits the camera anew to the first paintable in the set, which discards the user's
    // zoom and pan but keeps yaw and pitch.
    if (!paintables.empty())
        fitViewToModel(*paintables.begin());
    else
        updateProjection();
    context()->functions()->glFlush();
}

void GLCanvas::paintGL()
{
    if (contextLost) {
        qWarning() << "GLCanvas::paintGL — context invalidated, skipping render";
        return;
    }
    QOpenGLContext* ctx = context();
    if (!ctx || !ctx->isValid()) {
        qWarning() << "GLCanvas::paintGL — context null or invalid" << "ctx:" << ctx << "valid:"
                   << (ctx ? ctx->isValid() : false);
        return;
    }
    functions = ctx->extraFunctions();
    if (!functions) {
        qWarning() << "GLCanvas::paintGL — extraFunctions() returned null";
        return;
    }
    GLenum error = functions->glGetError();
    // An injected error stands in for the real one for a single paint.
    if (injectedError != 0) {
        error = injectedError;
        injectedError = 0;
    }
    if (error != GL_NO_ERROR) {
        qWarning() << "GLCanvas::paintGL — GL error before render:" << error;
        // Other errors are only logged and the frame goes on. A lost context blocks later paints
        // until initializeGL or a newly created surface clears the flag.
        if (error == kContextLost) {
            qCritical() << "GLCanvas::paintGL — GL CONTEXT LOST detected!";
            contextLost = true;
            return;
        }
    }
    // Asked first because a highlighted frame changes with every tick, so comparing it with the
    // kept copy would gain nothing.
    if (paintPulsing())
        return;
    // Nothing that goes into the frame changed since the last one was drawn:
    // show the copy kept of it.
    QByteArray key;
    // The cheap test comes first and the copy last, after the keys have matched. If any step
    // fails, the frame is drawn in full below.
    if (!keptFrameKey.isEmpty() && describeFrame(key, clearColour, false) && key == keptFrameKey
        && showKeptFrame()) {
        ++framesReused;
        // Also sent for a reused frame, so receivers hear of it just as they do of a drawn one.
        emit redrawn();
        return;
    }
    // The current background: the scene may cover less than the widget, and
    // what it leaves free must not keep the colour of an earlier theme.
    functions->glClearColor(background.redF(), background.greenF(), background.blueF(), 1.0f);
    clearColour = background;
    frameClearedWith = clearColour;
    // ShaderPaint fills this key at its end. If it returns early or the frame cannot be described,
    // the key stays empty and the copy is given up below.
    drawnFrameKey.clear();
    functions->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // While this is set, setOverlayText defers its work and ShaderPaint describes the frame.
    drawingFrame = true;
    ShaderPaint();
    drawingFrame = false;
    ++framesRendered;
    if (drawnFrameKey.isEmpty())
        keptFrameKey.clear();
    else
        keepFrame(drawnFrameKey);
}

// Appends the state that decides the frame's pixels, in a fixed order. New state that affects the
// picture has to be added here, or a stale copy will be shown. On false the key may be half filled
// and must not be used. withTime is false for the scene buffers, whose content does not depend on
// the clock.
bool GLCanvas::describeFrame(QByteArray& key, const QColor& clearedWith, bool asDrawn, bool withTime)
{
    // A copy cannot be blitted into a multisampled framebuffer; a pending
    // mask upload changes the frame.
    if (format().samples() > 1 || (spotFixMode && maskDirty))
        return false;
    appendFrameValue(key, context());
    appendFrameValue(key, defaultFramebufferObject());
    appendFrameValue(key, size() * devicePixelRatio());
    appendFrameValue(key, resizes);
    appendFrameValue(key, programBuilds);
    appendFrameValue(key, unlitProgram);
    appendFrameValue(key, litProgram);
    appendFrameValue(key, lightingFlags);
    appendFrameValue(key, colorSpace);
    appendFrameValue(key, wireframe);
    appendFrameValue(key, highlight);
    // The choice itself goes into the key, so a key with the clock cannot match one without it.
    appendFrameValue(key, withTime);
    if (withTime)
        appendFrameValue(key, animationClock);
    appendFrameValue(key, yaw);
    appendFrameValue(key, pitch);
    appendFrameValue(key, cameraX);
    appendFrameValue(key, cameraY);
    appendFrameValue(key, cameraZ);
    // The matrices are compared by their exact bytes, so the slightest change in a value means a
    // new frame.
    key.append(reinterpret_cast<const char*>(projection.constData()), qsizetype(16 * sizeof(float)));
    key.append(reinterpret_cast<const char*>(view.constData()), qsizetype(16 * sizeof(float)));
    const QMatrix4x4 model = modelMatrix();
    key.append(reinterpret_cast<const char*>(model.constData()), qsizetype(16 * sizeof(float)));
    // The clear colour this frame starts from, and the one its paint sets
    // for the next frame.
    appendFrameValue(key, clearedWith.rgba64());
    appendFrameValue(key, background.rgba64());
    // The spot-fix values count only while the mode is on; outside it a change to the mask leaves
    // the kept frame valid.
    appendFrameValue(key, spotFixMode);
    if (spotFixMode) {
        appendFrameValue(key, overlayProgram);
        appendFrameValue(key, maskTexture);
        appendFrameValue(key, maskUploads);
        appendFrameValue(key, textureWidth);
        appendFrameValue(key, textureHeight);
        appendFrameValue(key, tintOpacity);
    }
    appendFrameValue(key, paintables.size());
    for (IPaintable* p : paintables) {
        appendFrameValue(key, p);
        if (!p->appendFrameKey(key, asDrawn))
            return false;
    }
    return true;
}

void GLCanvas::keepFrame(const QByteArray& key)
{
    // The key is set again only after the copy at the end, so each early return leaves no copy
    // that could be taken for current.
    keptFrameKey.clear();
    QOpenGLContext* ctx = context();
    if (!ctx || !ctx->isValid())
        return;
    QOpenGLExtraFunctions* f = ctx->extraFunctions();
    const QSize deviceSize = size() * devicePixelRatio();
    if (deviceSize.isEmpty())
        return;
    if (keptFramebuffer == 0 || keptFrameSize != deviceSize) {
        if (keptFramebuffer == 0)
            f->glGenFramebuffers(1, &keptFramebuffer);
        if (keptColourBuffer == 0)
            f->glGenRenderbuffers(1, &keptColourBuffer);
        f->glBindRenderbuffer(GL_RENDERBUFFER, keptColourBuffer);
        f->glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, deviceSize.width(), deviceSize.height());
        f->glBindRenderbuffer(GL_RENDERBUFFER, 0);
        f->glBindFramebuffer(GL_FRAMEBUFFER, keptFramebuffer);
        f->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, keptColourBuffer);
        const bool complete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        // An empty size records the failure: it matches no real frame, so showKeptFrame refuses
        // and the next call sets the storage up again.
        keptFrameSize = complete ? deviceSize : QSize();
        if (!complete)
            return;
    }
    copyColour(defaultFramebufferObject(), keptFramebuffer, deviceSize);
    keptFrameKey = key;
}

bool GLCanvas::showKeptFrame()
{
    QOpenGLContext* ctx = context();
    const QSize deviceSize = size() * devicePixelRatio();
    if (!ctx || !ctx->isValid() || keptFramebuffer == 0 || keptFrameSize != deviceSize)
        return false;
    copyColour(keptFramebuffer, defaultFramebufferObject(), deviceSize);
    return true;
}

void GLCanvas::copyColour(unsigned int from, unsigned int to, QSize deviceSize)
{
    QOpenGLExtraFunctions* f = context()->extraFunctions();
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    f->glBlitFramebuffer(0, 0, deviceSize.width(), deviceSize.height(), 0, 0, deviceSize.width(),
                         deviceSize.height(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Blitting needs separate read and draw bindings; this sets both back to the widget's
    // framebuffer, where later drawing is expected to go.
    f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
}

// With false nothing is deleted and the names are just forgotten, for a context that is gone or
// cannot be made current. Zero must be restored either way, because the prepare methods and
// keepFrame take it as the sign to create.
void GLCanvas::releaseFrameBuffers(bool contextCurrent)
{
    if (contextCurrent) {
        QOpenGLExtraFunctions* f = QOpenGLContext::currentContext()->extraFunctions();
        if (keptFramebuffer != 0)
            f->glDeleteFramebuffers(1, &keptFramebuffer);
        if (keptColourBuffer != 0)
            f->glDeleteRenderbuffers(1, &keptColourBuffer);
        if (sceneFramebuffer != 0)
            f->glDeleteFramebuffers(1, &sceneFramebuffer);
        if (sceneColourTexture != 0)
            f->glDeleteTextures(1, &sceneColourTexture);
        if (sceneMarkTexture != 0)
            f->glDeleteTextures(1, &sceneMarkTexture);
        if (sceneDepthBuffer != 0)
            f->glDeleteRenderbuffers(1, &sceneDepthBuffer);
        if (pulseVertexArray != 0)
            f->glDeleteVertexArrays(1, &pulseVertexArray);
    }
    keptFramebuffer = keptColourBuffer = 0;
    keptFrameSize = QSize();
    keptFrameKey.clear();
    sceneFramebuffer = sceneColourTexture = sceneMarkTexture = sceneDepthBuffer = 0;
    pulseVertexArray = 0;
    sceneSize = QSize();
    sceneKey.clear();
}

bool GLCanvas::preparePulseProgram()
{
    // The program is built once per context. A failed one is kept too, so later frames get false
    // at once and do not compile it again; cleanup deletes it.
    if (pulseProgram)
        return pulseProgram->isLinked() && pulseVertexArray != 0;
    pulseProgram = new QOpenGLShaderProgram();
    if (!pulseProgram->addShaderFromSourceCode(QOpenGLShader::Vertex, kPulseVertex)
        || !pulseProgram->addShaderFromSourceCode(QOpenGLShader::Fragment, kPulseFragment) || !pulseProgram->link()) {
        // The pulse is then drawn with the relief, as without scene buffers.
        qWarning() << "GLCanvas::preparePulseProgram — pulse program failed:" << pulseProgram->log();
        return false;
    }
    // The core profile refuses to draw without a vertex array bound, even though this pass reads
    // no attributes.
    context()->extraFunctions()->glGenVertexArrays(1, &pulseVertexArray);
    return pulseVertexArray != 0;
}

bool GLCanvas::prepareSceneBuffers(QSize deviceSize)
{
    if (sceneFramebuffer != 0 && sceneSize == deviceSize)
        return true;
    QOpenGLExtraFunctions* f = context()->extraFunctions();
    if (sceneFramebuffer == 0) {
        f->glGenFramebuffers(1, &sceneFramebuffer);
        f->glGenTextures(1, &sceneColourTexture);
        f->glGenTextures(1, &sceneMarkTexture);
        f->glGenRenderbuffers(1, &sceneDepthBuffer);
    }
    // New storage has no defined content, so the old description of the scene must go with it.
    sceneKey.clear();
    const auto texture = [f](GLuint name, GLint format, GLenum layout, GLenum type, QSize size) {
        f->glBindTexture(GL_TEXTURE_2D, name);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f->glTexImage2D(GL_TEXTURE_2D, 0, format, size.width(), size.height(), 0, layout, type, nullptr);
    };
    // Unit 2 is borrowed for the set-up and unit 0 made active again afterwards, so the bindings
    // of unit 0 are untouched.
    f->glActiveTexture(GL_TEXTURE2);
    // Full float colour: the pulse scales colours the relief's stages leave above 1.
    texture(sceneColourTexture, GL_RGBA32F, GL_RGBA, GL_FLOAT, deviceSize);
    texture(sceneMarkTexture, GL_R8, GL_RED, GL_UNSIGNED_BYTE, deviceSize);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindRenderbuffer(GL_RENDERBUFFER, sceneDepthBuffer);
    f->glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, deviceSize.width(), deviceSize.height());
    f->glBindRenderbuffer(GL_RENDERBUFFER, 0);
    f->glBindFramebuffer(GL_FRAMEBUFFER, sceneFramebuffer);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sceneColourTexture, 0);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, sceneMarkTexture, 0);
    f->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, sceneDepthBuffer);
    const GLenum targets[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    // The list of draw buffers belongs to the framebuffer object, so setting it once here holds
    // for later frames.
    f->glDrawBuffers(2, targets);
    const bool complete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    sceneSize = complete ? deviceSize : QSize();
    return complete;
}

// Draws the relief unpulsed into the scene buffers together with a mark of the highlighted pixels,
// and lets composePulse animate the result. While only the clock moves, the relief is not drawn
// again. False means that paintGL has to produce the frame itself.
bool GLCanvas::paintPulsing()
{
    // The spot-fix tint blends over the pulsed colours: drawn in one pass.
    if (highlight <= 0.0f || spotFixMode || format().samples() > 1)
        return false;
    const QSize deviceSize = size() * devicePixelRatio();
    if (deviceSize.isEmpty() || !preparePulseProgram())
        return false;
    QOpenGLExtraFunctions* f = context()->extraFunctions();
    // Pulsing frames are not kept, so the first frame after the highlight ends is drawn afresh.
    keptFrameKey.clear();
    QByteArray key;
    // The key leaves out the clock, so timer ticks alone keep it equal to sceneKey.
    const bool unchanged = !sceneKey.isEmpty() && sceneSize == deviceSize
                           && describeFrame(key, clearColour, false, false) && key == sceneKey;
    bool complete = true;
    if (unchanged) {
        ++framesPulsed;
    } else {
        if (!prepareSceneBuffers(deviceSize))
            return false;
        f->glBindFramebuffer(GL_FRAMEBUFFER, sceneFramebuffer);
        f->glClearColor(background.redF(), background.greenF(), background.blueF(), 1.0f);
        clearColour = background;
        frameClearedWith = clearColour;
        drawnFrameKey.clear();
        f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const GLfloat unmarked[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // glClear has just filled the mark buffer with the background colour as well. With a white
        // background its red of 1.0 would exceed the shader's 0.5 and the whole background would
        // pulse, so the marks are reset to zero.
        f->glClearBufferfv(GL_COLOR, 1, unmarked);
        // A non-zero target makes ShaderPaint draw into the scene buffers and set deferPulse, so
        // that the pulse is not applied twice.
        sceneTarget = sceneFramebuffer;
        drawingFrame = true;
        // Holds back the signal, because the widget does not show the picture until composePulse
        // has run.
        holdRedrawn = true;
        shaderPaintCompleted = false;
        ShaderPaint();
        sceneTarget = 0;
        drawingFrame = false;
        holdRedrawn = false;
        complete = shaderPaintCompleted;
        ++framesRendered;
        // An empty key, from a frame that could not be described, forces a new drawing next time.
        sceneKey = drawnFrameKey;
        // composePulse needs this widget's context, which a paintable may have replaced while
        // drawing.
        if (QOpenGLContext::currentContext() != context())
            makeCurrent();
    }
    composePulse();
    if (complete)
        emit redrawn();
    return true;
}

void GLCanvas::composePulse()
{
    QOpenGLContext* ctx = context();
    QOpenGLExtraFunctions* f = ctx->extraFunctions();
    f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    // The triangle has to reach every pixel and overwrite it, so depth test, culling and blending
    // are switched off.
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_CULL_FACE);
    f->glDisable(GL_BLEND);
    using PolygonMode = void (*)(GLenum, GLenum);
    // In wireframe mode the polygon mode is still set to lines, which would draw just the
    // triangle's outline.
    if (auto mode = reinterpret_cast<PolygonMode>(ctx->getProcAddress("glPolygonMode")))
        mode(GL_FRONT_AND_BACK, 0x1B02 /* GL_FILL */);
    if (!pulseProgram->bind())
        return;
    pulseProgram->setUniformValue("time", animationClock);
    pulseProgram->setUniformValue("sceneColour", 2);
    pulseProgram->setUniformValue("sceneMark", 3);
    f->glActiveTexture(GL_TEXTURE2);
    f->glBindTexture(GL_TEXTURE_2D, sceneColourTexture);
    f->glActiveTexture(GL_TEXTURE3);
    f->glBindTexture(GL_TEXTURE_2D, sceneMarkTexture);
    f->glBindVertexArray(pulseVertexArray);
    // The vertex shader turns the indices 0, 1 and 2 into (-1, -1), (3, -1) and (-1, 3), one
    // triangle that covers the whole viewport without a vertex buffer.
    f->glDrawArrays(GL_TRIANGLES, 0, 3);
    f->glBindVertexArray(0);
    // The next scene is drawn into these same textures; leaving them bound for sampling meanwhile
    // would risk a feedback loop.
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glActiveTexture(GL_TEXTURE2);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glActiveTexture(GL_TEXTURE0);
    pulseProgram->release();
    f->glEnable(GL_DEPTH_TEST);
    f->glEnable(GL_CULL_FACE);
}

// Draws one complete scene into the widget's framebuffer, or into sceneTarget if that is set. An
// early return leaves shaderPaintCompleted untouched and sends no signal, by which paintPulsing
// recognises an unfinished scene.
void GLCanvas::ShaderPaint()
{
    makeCurrent();
    QOpenGLContext* ctx = context();
    if (!ctx || !ctx->isValid()) {
        qWarning() << "GLCanvas::ShaderPaint — GL context not valid";
        return;
    }
    QOpenGLExtraFunctions* f = ctx->extraFunctions();
    if (sceneTarget != 0)
        f->glBindFramebuffer(GL_FRAMEBUFFER, sceneTarget); // making the context current bound the widget's
    f->glClearColor(background.redF(), background.greenF(), background.blueF(), 1.0f);
    clearColour = background;
    QOpenGLShaderProgram* program = lightingFlags == 0 ? unlitProgram : litProgram;
    // Without a linked program (a failed build, or after clean-up) nothing is drawn.
    if (!program || !program->isLinked())
        return;
    if (!program->bind()) {
        qWarning() << "Could not bind shader program to context";
        return;
    }
    if (program == litProgram)
        program->setUniformValue("useLighting", lightingFlags);
    program->setUniformValue("deferPulse", sceneTarget != 0);
    // Has to come before the matrices are uploaded, since it computes the view and the model
    // rotation.
    updateView(program);
    program->setUniformValue("model", modelMatrix());
    program->setUniformValue("view", view);
    program->setUniformValue("projection", projection);
    // Core-profile desktop GL: glPolygonMode is not in the extra functions.
    using PolygonMode = void (*)(GLenum, GLenum);
    if (auto mode = reinterpret_cast<PolygonMode>(ctx->getProcAddress("glPolygonMode")))
        mode(GL_FRONT_AND_BACK, wireframe ? 0x1B01 /* GL_LINE */ : 0x1B02 /* GL_FILL */);
    f->glEnable(GL_CULL_FACE);
    f->glFrontFace(GL_CCW);
    f->glCullFace(GL_BACK);
    f->glEnable(GL_DEPTH_TEST);
    program->setUniformValue("color_space", colorSpace);
    if (!paintables.empty()) {
        program->setUniformValue("time", animationClock);
        program->setUniformValue("targetHeight", highlight);
        QOpenGLFunctions* plain = ctx->functions();
        for (IPaintable* p : paintables)
            p->paint(program, plain, f);
    }
    if (logger)
        for (const QOpenGLDebugMessage& message : logger->loggedMessages())
            qDebug() << "Prediction: " << message;
    const QString log = program->log();
    if (!log.isEmpty())
        qWarning() << log;
    program->release();
    // The overlay goes on top of the finished model and uses its own program, so the relief's
    // program is released first.
    if (spotFixMode)
        paintSpotFixOverlay(ctx->functions());
    // Described as drawn, before any receiver of the signal changes a thing.
    if (drawingFrame && !describeFrame(drawnFrameKey, frameClearedWith, true, sceneTarget == 0))
        drawnFrameKey.clear();
    shaderPaintCompleted = true;
    if (!holdRedrawn)
        emit redrawn();
}

// ---- Input

void GLCanvas::zoomStep(float amount, bool clampToOne)
{
    // A positive amount moves the camera away from the model, unless invertZoom turns it round.
    cameraZ += double(invertZoom ? -amount : amount);
    if (clampToOne)
        cameraZ = std::max(cameraZ, 1.0);
}

// Zoom slows down near the model: 0.0125 up to cameraZ = 5, 0.06875 at 17.5 and 0.125 from 30 on.
float GLCanvas::zoomFactor() const
{
    const float c = std::clamp((float(cameraZ) - 5.0f) / 25.0f, 0.0f, 1.0f);
    return 0.0125f + c * (0.125f - 0.0125f);
}

// The same ramp scaled for wheel units. A usual notch of 120 moves the camera by 0.3 at cameraZ =
// 5 or less and by 7.35 from 30 on.
float GLCanvas::wheelFactor() const
{
    const float c = std::clamp((float(cameraZ) - 5.0f) / 25.0f, 0.0f, 1.0f);
    return 0.0025f + c * (0.06125f - 0.0025f);
}

void GLCanvas::hoverPick(QPointF position)
{
    const QPoint at = position.toPoint();
    if (hoverReady && !paintables.empty() && rect().contains(at) && !childAt(at)) {
        // The type is set just for this call, because computeEyeRay passes it on with the ray, and
        // is reset to -1 afterwards.
        selectionType = SelectionHover;
        computeEyeRay(at);
        selectionType = -1;
    } else {
        update();
    }
}

void GLCanvas::mousePressEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    lastMouse = at;
    // Remembered for the release, so that a press which began over a panel is not taken for a
    // click on the model.
    pressedOnChild = childAt(at) != nullptr;
    if (e->button() == Qt::LeftButton) {
        pressedButton = 1;
        leftPressAt = at;
    } else if (e->button() == Qt::RightButton) {
        pressedButton = 2;
        rightPressAt = at;
    } else if (e->button() == Qt::MiddleButton) {
        emit middleMousePressed();
    }
}

void GLCanvas::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    const int drag = QApplication::startDragDistance();
    if (e->button() == Qt::MiddleButton) {
        emit middleMouseReleased();
        return;
    }
    if (e->button() == Qt::RightButton) {
        pressedButton = 0;
        // A press and release closer together than the drag distance is a click. With a distance
        // of 10, moving from (100, 100) to (103, 102) makes 5 and opens the menu; a longer way was
        // a pan.
        if ((at - rightPressAt).manhattanLength() < drag && !pressedOnChild)
            openToleranceMenu(e->globalPosition().toPoint());
        return;
    }
    if (e->button() == Qt::LeftButton) {
        pressedButton = 0;
        if (spotFixMode && (at - leftPressAt).manhattanLength() < drag && !pressedOnChild) {
            if (e->modifiers() & Qt::ControlModifier)
                emit AddSpotFixRegion();
            else
                emit FreezeSpotFix();
        }
    }
}

void GLCanvas::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    dx = at.x() - lastMouse.x();
    dy = at.y() - lastMouse.y();
    lastMouse = at;
    const Qt::KeyboardModifiers mods = e->modifiers();
    // A left drag with Shift held does not move the camera and falls through to hoverPick.
    if (pressedButton == 1 && !(mods & Qt::ShiftModifier)) {
        if (mods & Qt::ControlModifier) {
            // Dragging down brings the camera closer: 10 pixels at cameraZ = 30 give -1.25. The
            // lower limit of 1 applies.
            zoomStep(-zoomFactor() * float(dy), true);
        } else {
            // A quarter of a degree per pixel, so 40 pixels turn the model by 10 degrees.
            yaw += 0.25 * dx;
            pitch += 0.25 * dy;
        }
        update();
    } else if (pressedButton == 2) {
        // The camera moves against the pointer so that the model follows it. The sign for y
        // differs because widget coordinates grow downwards.
        cameraX -= 0.275 * dx;
        cameraY += 0.275 * dy;
        update();
    } else {
        hoverPick(e->position());
    }
}

void GLCanvas::wheelEvent(QWheelEvent* e)
{
    const int wheel = e->angleDelta().y();
    const Qt::KeyboardModifiers mods = e->modifiers();
    if (wheel == 0) {
        update();
        return;
    }
    if ((mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier)) {
        // The letter held down picks the direction and the wheel's sign the step. With Ctrl and
        // Shift down but neither letter, the event ends here without zooming.
        if (lastKey == Qt::Key_A || lastKey == Qt::Key_Z) {
            emit AdjustTolerance(lastKey == Qt::Key_A, wheel > 0 ? 1 : -1);
            update();
        }
        return;
    }
    zoomStep(wheelFactor() * float(wheel), true);
    // Zooming out can require a farther far plane, which is derived from cameraZ.
    updateProjection();
    update();
}

void GLCanvas::keyPressEvent(QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers();
    if ((mods & Qt::ControlModifier) && !(mods & Qt::ShiftModifier)
        && (e->key() == Qt::Key_Plus || e->key() == Qt::Key_Minus)) {
        // At cameraZ = 40 the factor is 0.125, so Plus moves the camera by 3.125 to 36.875 unless
        // zoom is inverted. The shortcut returns before lastKey is recorded.
        const float k = zoomFactor();
        zoomStep(e->key() == Qt::Key_Plus ? -25.0f * k : 25.0f * k, false);
        update();
        return;
    }
    // Kept while the key is down, for wheelEvent; the release of any key resets it.
    lastKey = e->key();
    QOpenGLWidget::keyPressEvent(e);
}

void GLCanvas::keyReleaseEvent(QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers();
    const int key = e->key();
    lastKey = -1;
    if (key == Qt::Key_F && (mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier)) {
        emit FlattenSelection();
        QOpenGLWidget::keyReleaseEvent(e);
        return;
    }
    if (key == Qt::Key_Escape) {
        if (spotFixMode && selectedId != -1) {
            selectedId = -1;
            // Keeps the list from announcing the cleared selection; DeselectSpotFix below is the
            // one notice. It goes out even if nothing was selected.
            const QSignalBlocker block(listWidget);
            listWidget->clearSelection();
            listWidget->setCurrentRow(-1);
        }
        emit DeselectSpotFix();
        return;
    }
    if (!spotFixMode) {
        // D asks for disabling only outside spot-fix mode; inside it the key goes to
        // handleSpotFixKey like the others.
        if (key == Qt::Key_D) {
            emit DisableRequest();
            return;
        }
        QOpenGLWidget::keyReleaseEvent(e);
        return;
    }
    // Keys that the spot-fix handler does not take go on to the base class.
    if (!handleSpotFixKey(e))
        QOpenGLWidget::keyReleaseEvent(e);
}
