/*
 * Draws the entries of a MeshViewerState with OpenGL 3.3 core and lets the mouse orbit, pan and
 * zoom around a target point. Signals from the state ask for repaints, and meshesChanged also
 * frees GPU buffers that no entry uses; new buffers are made while painting, when an entry first
 * needs them. Pieces are drawn first, then caps, then the preview plane, so that blended surfaces
 * fall on finished ones. Subclasses alter the colouring through fragmentShaderSource, prepareEntry
 * and the pair initializeExtraGL and releaseExtraGL. m_glReady marks the span between initializeGL
 * and cleanupGL in which the GL objects may be used.
 */
#include "tessel/viewer/MeshViewerGLWidget.h"

#include "tessel/Mesh.h"
#include "tessel/viewer/MeshViewerState.h"

#include <QDebug>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Projection, fitting and panning all use this angle; if one of them used another, the fit would
// miss the edges and a pan would slip under the cursor.
constexpr float kFovYDeg = 35.0f;
constexpr float kPi = 3.14159265358979f;
const QVector4D kHighlight(1.0f, 0.85f, 0.25f, 1.0f);
const QVector4D kPlaneColour(0.30f, 0.60f, 1.0f, 0.35f);

// modelPos is passed on before the model matrix is applied, so a fragment stage sees the mesh's
// own coordinates whatever the explode or orientation.
const char* kEntryVertexShader = R"(#version 330 core
layout(location = 0) in vec4 vertex;
uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
out vec3 modelPos;
out vec3 viewPos;
void main()
{
    modelPos = vertex.xyz;
    vec4 eye = view * model * vec4(vertex.xyz, 1.0);
    viewPos = eye.xyz;
    gl_Position = projection * eye;
}
)";

// Declarations and helpers every entry fragment stage shares.
const char* kFragmentPrelude = R"(#version 330 core
in vec3 modelPos;
in vec3 viewPos;
uniform vec4 entryColor;
uniform int highlight;
uniform int lit;
out vec4 fragColor;

// Flat shading from the surface's screen-space slope, lit from over the
// viewer's shoulder; both sides of a face are lit alike.
vec3 shade(vec3 base)
{
    if (lit == 0)
        return base;
    vec3 n = normalize(cross(dFdx(viewPos), dFdy(viewPos)));
    vec3 l = normalize(vec3(0.35, 0.55, 1.0));
    return base * (0.35 + 0.65 * abs(dot(n, l)));
}

vec3 highlighted(vec3 c)
{
    return highlight != 0 ? mix(c, vec3(1.0, 0.85, 0.25), 0.45) : c;
}
)";

const char* kPlaneVertexShader = R"(#version 330 core
layout(location = 0) in vec3 vertex;
uniform mat4 mvp;
void main()
{
    gl_Position = mvp * vec4(vertex, 1.0);
}
)";

const char* kPlaneFragmentShader = R"(#version 330 core
uniform vec4 planeColor;
out vec4 fragColor;
void main()
{
    fragColor = planeColor;
}
)";

QVector4D colourVector(const QColor& c, float alpha)
{
    return QVector4D(float(c.redF()), float(c.greenF()), float(c.blueF()), alpha);
}

// Scene box (as built, explode included) of the state's entries.
bool explodedBox(const MeshViewerState& state, QVector3D& lo, QVector3D& hi)
{
    if (!state.hasSceneBounds())
        return false;
    lo = state.sceneMin();
    hi = state.sceneMax();
    int nonCap = 0;
    for (const MeshViewerState::Entry& e : state.entries())
        nonCap += e.isCap ? 0 : 1;
    // Each piece after the first is lifted one step more, so the top rises by the last piece's
    // offset: 3 pieces at explode 0.5 and a step of 10 add 2 * 0.5 * 10 = 10. Caps are not lifted
    // and do not count.
    if (nonCap > 1)
        hi.setZ(hi.z() + float(nonCap - 1) * float(state.explode()) * state.explodeStepMm());
    return true;
}
} // namespace

MeshViewerGLWidget::MeshViewerGLWidget(QWidget* parent) : QOpenGLWidget(parent)
{
    // The format has to be set before the widget creates its context; the shaders need version 3.3
    // for their #version 330 core.
    QSurfaceFormat f = format();
    f.setVersion(3, 3);
    f.setProfile(QSurfaceFormat::CoreProfile);
    f.setDepthBufferSize(24);
    f.setSamples(0);
    setFormat(f);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(64, 64);
}

MeshViewerGLWidget::~MeshViewerGLWidget()
{
    // The context goes in the base class's destructor, after this one: its
    // last signal must not call back into what is no longer this widget.
    if (QOpenGLContext* ctx = context())
        disconnect(ctx, nullptr, this, nullptr);
    // The GL names can only be deleted with this widget's context current. If the context was
    // destroyed earlier, cleanupGL has already run and cleared m_glReady.
    if (m_glReady) {
        makeCurrent();
        cleanupGL();
        doneCurrent();
    }
}

void MeshViewerGLWidget::setState(MeshViewerState* state)
{
    if (state == m_state)
        return;
    // Also removes the destroyed handler below, since it was connected with this widget as its
    // context object.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    m_state = state;
    if (m_state) {
        connect(m_state, &MeshViewerState::meshesChanged, this, &MeshViewerGLWidget::onMeshesChanged);
        connect(m_state, &MeshViewerState::entryChanged, this, qOverload<>(&QWidget::update));
        connect(m_state, &MeshViewerState::selectedIndexChanged, this, qOverload<>(&QWidget::update));
        connect(m_state, &MeshViewerState::explodeChanged, this, qOverload<>(&QWidget::update));
        // With the state gone no entry uses any mesh, so onMeshesChanged frees every GPU mesh and
        // the next paint only clears the background.
        connect(m_state, &QObject::destroyed, this, [this] {
            m_state = nullptr;
            onMeshesChanged();
        });
        // A pending request is dropped, as the fitView call below frames the scene anyway.
        m_state->takeViewFitRequest();
    }
    onMeshesChanged();
    fitView();
}

void MeshViewerGLWidget::setCapVisible(bool visible)
{
    m_capVisible = visible;
    update();
}

void MeshViewerGLWidget::setPreviewPlaneEnabled(bool enabled)
{
    m_planeEnabled = enabled;
    update();
}

void MeshViewerGLWidget::setPreviewPlaneZ(float mm)
{
    m_planeZ = mm;
    update();
}

void MeshViewerGLWidget::onMeshesChanged()
{
    // Taking the request also clears the way for later changes to keep the user's camera, which
    // moves here only when the state asks for it.
    if (m_state && m_state->takeViewFitRequest())
        fitView();
    // Meshes no entry refers to any more are freed on the GPU at once.
    if (m_glReady && context()) {
        makeCurrent();
        for (auto it = m_gpuMeshes.begin(); it != m_gpuMeshes.end();) {
            bool used = false;
            if (m_state)
                for (const MeshViewerState::Entry& e : m_state->entries())
                    used = used || e.mesh.get() == it->first;
            if (used) {
                ++it;
                continue;
            }
            glDeleteVertexArrays(1, &it->second.vao);
            glDeleteBuffers(1, &it->second.vbo);
            glDeleteBuffers(1, &it->second.ebo);
            // erase returns the next element, so the loop must not advance the iterator again.
            it = m_gpuMeshes.erase(it);
        }
        doneCurrent();
    }
    update();
}

// Frames the whole scene by moving the target and distance; yaw and pitch stay as they are.
// Without bounds it falls back to the origin seen from 100 units.
void MeshViewerGLWidget::fitView()
{
    QVector3D lo, hi;
    if (!m_state || !explodedBox(*m_state, lo, hi)) {
        m_target = QVector3D();
        m_distance = 100.0f;
        update();
        return;
    }
    // All eight corners are mapped and boxed anew, because a turned-over scene swaps which corner
    // is lowest.
    const QMatrix4x4 scene = sceneMatrix();
    QVector3D tlo(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                  std::numeric_limits<float>::max());
    QVector3D thi = -tlo;
    for (int c = 0; c < 8; ++c) {
        const QVector3D p = scene.map(QVector3D(c & 1 ? hi.x() : lo.x(), c & 2 ? hi.y() : lo.y(),
                                                c & 4 ? hi.z() : lo.z()));
        tlo = QVector3D(std::min(tlo.x(), p.x()), std::min(tlo.y(), p.y()), std::min(tlo.z(), p.z()));
        thi = QVector3D(std::max(thi.x(), p.x()), std::max(thi.y(), p.y()), std::max(thi.z(), p.z()));
    }
    m_target = (tlo + thi) * 0.5f;
    // From here on a resize fits the view again, until the user orbits, pans or zooms.
    m_cameraMoved = false;
    // The lower limit keeps the camera off the target when the scene is a single point.
    const float radius = std::max((thi - tlo).length() * 0.5f, 0.5f);
    const float aspect = height() > 0 ? float(width()) / float(height()) : 1.0f;
    const float halfY = kFovYDeg * 0.5f * kPi / 180.0f;
    // The horizontal half angle follows from the aspect: at 0.5 it is atan(0.315 * 0.5), about 9
    // degrees against 17.5 vertically. The smaller of the two decides the distance, so the
    // bounding sphere fits both ways.
    const float halfX = std::atan(std::tan(halfY) * aspect);
    // Dividing by the sine, not the tangent, makes the view cone touch the sphere. In a square
    // widget a radius of 10 gives 10 / 0.301 * 1.05, about 35.
    m_distance = radius / std::sin(std::min(halfX, halfY)) * 1.05f;
    update();
}

// Unit vector from the target towards the camera, with Z up: yaw 0 and pitch 0 look from +X, and a
// positive pitch raises the camera.
QVector3D MeshViewerGLWidget::eyeDirection() const
{
    const float yaw = m_yawDeg * kPi / 180.0f;
    const float pitch = m_pitchDeg * kPi / 180.0f;
    return QVector3D(std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch));
}

QMatrix4x4 MeshViewerGLWidget::projectionMatrix() const
{
    QMatrix4x4 m;
    const float aspect = height() > 0 ? float(width()) / float(height()) : 1.0f;
    float radius = 1.0f;
    QVector3D lo, hi;
    if (m_state && explodedBox(*m_state, lo, hi))
        radius = std::max((hi - lo).length() * 0.5f, 1.0f);
    // The near plane scales with the distance, 1 at a distance of 100, which spares depth
    // precision when far away and still allows close views. The floor of 0.01 keeps it above zero,
    // as a perspective projection needs.
    const float nearPlane = std::max(m_distance * 0.01f, 0.01f);
    // The target's length is added because panning can carry the target away from the scene, which
    // must still lie in front of the far plane.
    const float farPlane = m_distance + radius * 4.0f + (m_target).length() + 10.0f;
    m.perspective(kFovYDeg, aspect, nearPlane, farPlane);
    return m;
}

QMatrix4x4 MeshViewerGLWidget::viewMatrix() const
{
    QMatrix4x4 m;
    m.lookAt(m_target + eyeDirection() * m_distance, m_target, QVector3D(0.0f, 0.0f, 1.0f));
    return m;
}

QMatrix4x4 MeshViewerGLWidget::sceneMatrix() const
{
    QMatrix4x4 m;
    if (m_state && m_state->zAxisSign() < 0) {
        // Turned over about the X axis through the scene's centre.
        const QVector3D c = m_state->sceneCenter();
        // The calls multiply from the right, so a point is first moved by -c, then turned, then
        // moved back. Y and Z are both mirrored about the centre: with the centre at Z 5, a point
        // at Z 2 lands at Z 8. Being a rotation, it does not turn the model into its mirror image.
        m.translate(c);
        m.rotate(180.0f, 1.0f, 0.0f, 0.0f);
        m.translate(-c);
    }
    return m;
}

QMatrix4x4 MeshViewerGLWidget::entryModelMatrix(int index) const
{
    QMatrix4x4 m = sceneMatrix();
    if (!m_state || index < 0 || index >= m_state->entries().size())
        return m;
    const QList<MeshViewerState::Entry>& entries = m_state->entries();
    // Caps stay where they were built, whatever the explode.
    if (entries[index].isCap)
        return m;
    // The position counts only the pieces before this entry: in the order piece, cap, piece, the
    // entry at index 2 has position 1 and is lifted by one step.
    int position = 0;
    for (int i = 0; i < index; ++i)
        position += entries[i].isCap ? 0 : 1;
    // Applied to the right of the scene matrix, so the lift is along the model's own Z and points
    // down on screen axes when the scene is turned over.
    m.translate(0.0f, 0.0f, float(position) * float(m_state->explode()) * m_state->explodeStepMm());
    return m;
}

void MeshViewerGLWidget::initializeGL()
{
    if (!initializeOpenGLFunctions()) {
        qWarning() << "MeshViewerGLWidget: OpenGL 3.3 core is not available; the viewer stays empty";
        return;
    }
    // Qt may replace the context during the widget's life, for instance when it moves to another
    // window, and then calls initializeGL again. The old context's objects have to be released
    // while it still exists.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        cleanupGL();
        doneCurrent();
    });
    m_program = std::make_unique<QOpenGLShaderProgram>();
    // The prelude must come first: it carries the #version line, which GLSL wants ahead of other
    // code, and declares the names the subclass's main uses.
    const QString fragment = QString::fromLatin1(kFragmentPrelude) + fragmentShaderSource();
    if (!m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kEntryVertexShader)
        || !m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment) || !m_program->link()) {
        qWarning() << "MeshViewerGLWidget: entry program failed:" << m_program->log();
        // Returning before m_glReady is set leaves a viewer that only clears its background.
        m_program.reset();
        return;
    }
    m_planeProgram = std::make_unique<QOpenGLShaderProgram>();
    if (!m_planeProgram->addShaderFromSourceCode(QOpenGLShader::Vertex, kPlaneVertexShader)
        || !m_planeProgram->addShaderFromSourceCode(QOpenGLShader::Fragment, kPlaneFragmentShader)
        || !m_planeProgram->link()) {
        qWarning() << "MeshViewerGLWidget: plane program failed:" << m_planeProgram->log();
        // Only the preview plane is lost; drawPreviewPlane checks for the missing program and the
        // entries are still drawn.
        m_planeProgram.reset();
    }
    glGenVertexArrays(1, &m_planeVao);
    glGenBuffers(1, &m_planeVbo);
    glBindVertexArray(m_planeVao);
    glBindBuffer(GL_ARRAY_BUFFER, m_planeVbo);
    // Room for four corners of three floats; drawPreviewPlane fills it before each draw.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(12 * sizeof(float)), nullptr, GL_DYNAMIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
    // Set before the subclass hook, so that cleanupGL will also release what the hook creates.
    m_glReady = true;
    initializeExtraGL();
}

// Needs the context current. The flag makes a second call do nothing, so the context's signal and
// the destructor may both lead here.
void MeshViewerGLWidget::cleanupGL()
{
    if (!m_glReady)
        return;
    releaseExtraGL();
    releaseGpuMeshes();
    glDeleteVertexArrays(1, &m_planeVao);
    glDeleteBuffers(1, &m_planeVbo);
    m_planeVao = m_planeVbo = 0;
    m_program.reset();
    m_planeProgram.reset();
    m_glReady = false;
}

void MeshViewerGLWidget::releaseGpuMeshes()
{
    for (auto& [key, gpu] : m_gpuMeshes) {
        glDeleteVertexArrays(1, &gpu.vao);
        glDeleteBuffers(1, &gpu.vbo);
        glDeleteBuffers(1, &gpu.ebo);
    }
    m_gpuMeshes.clear();
}

// Returns the GPU copy of a mesh, uploading it on first use, or null when there is nothing to
// draw. Copies are found by the mesh's address, so vertices changed in place are not uploaded
// again while the copy is kept. Needs the context current.
MeshViewerGLWidget::GpuMesh* MeshViewerGLWidget::gpuMeshFor(const std::shared_ptr<libTessel::Mesh>& mesh)
{
    if (!mesh || mesh->isEmpty())
        return nullptr;
    auto found = m_gpuMeshes.find(mesh.get());
    if (found != m_gpuMeshes.end())
        return found->second.indexCount > 0 ? &found->second : nullptr;
    GpuMesh gpu;
    gpu.mesh = mesh;
    const size_t stride = size_t(mesh->getVertexStride());
    const size_t vertexCount = mesh->getVertexCount();
    // GL does not have to check indices against the buffer, so a single index beyond the vertices
    // keeps the whole mesh from being uploaded.
    const std::uint32_t largest = *std::max_element(mesh->indices.begin(), mesh->indices.end());
    // Leftover indices that make no whole triangle are cut off: 10 indices become 9.
    const size_t indexCount = mesh->indices.size() - mesh->indices.size() % 3;
    if (stride < 3 || largest >= vertexCount || indexCount > size_t(std::numeric_limits<GLsizei>::max())
        || mesh->vertices.size() * sizeof(float) > size_t(std::numeric_limits<GLsizeiptr>::max())) {
        qWarning() << "MeshViewerGLWidget: a mesh with indices outside its vertices is not drawn";
        m_gpuMeshes.emplace(mesh.get(), gpu); // remembered, so the check runs once
        return nullptr;
    }
    glGenVertexArrays(1, &gpu.vao);
    glGenBuffers(1, &gpu.vbo);
    glGenBuffers(1, &gpu.ebo);
    glBindVertexArray(gpu.vao);
    glBindBuffer(GL_ARRAY_BUFFER, gpu.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh->vertices.size() * sizeof(float)), mesh->vertices.data(),
                 GL_STATIC_DRAW);
    // Position is read from the first three floats of each vertex, and the stride skips whatever
    // follows them.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, GLsizei(stride * sizeof(float)), nullptr);
    glEnableVertexAttribArray(0);
    // The element buffer binding is stored in the bound vertex array, so it is made before the
    // array is unbound; drawEntry then needs to bind only the array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexCount * sizeof(std::uint32_t)), mesh->indices.data(),
                 GL_STATIC_DRAW);
    glBindVertexArray(0);
    gpu.indexCount = GLsizei(indexCount);
    return &m_gpuMeshes.emplace(mesh.get(), gpu).first->second;
}

void MeshViewerGLWidget::resizeGL(int w, int h)
{
    Q_UNUSED(w);
    Q_UNUSED(h);
    // A framing the user has not changed follows the widget's shape.
    if (!m_cameraMoved)
        fitView();
}

void MeshViewerGLWidget::paintGL()
{
    glClearColor(0.20f, 0.22f, 0.25f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // drawEntry and drawPreviewPlane use m_state without a check and rely on this one.
    if (!m_glReady || !m_program || !m_state)
        return;
    glEnable(GL_DEPTH_TEST);
    // Lets a later fragment at equal depth replace the earlier one, where the default GL_LESS
    // would reject it.
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    const QList<MeshViewerState::Entry>& entries = m_state->entries();
    m_program->bind();
    m_program->setUniformValue("view", viewMatrix());
    m_program->setUniformValue("projection", projectionMatrix());
    for (int i = 0; i < entries.size(); ++i)
        if (!entries[i].isCap)
            drawEntry(i, false);
    if (m_capVisible) {
        const bool translucent = m_state->translucentPass();
        if (translucent) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            // Translucent caps are still tested against the pieces' depth but write none, so one
            // cap does not hide another drawn after it.
            glDepthMask(GL_FALSE);
        }
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].isCap)
                drawEntry(i, translucent);
        // Depth writes must be back on before the next frame, as glClear leaves the depth buffer
        // alone while the mask is off.
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    }
    m_program->release();
    if (m_planeEnabled)
        drawPreviewPlane();
    // drawEntry leaves line mode on after a wireframe entry, and the mode would otherwise outlast
    // this paint.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

void MeshViewerGLWidget::drawEntry(int index, bool translucent)
{
    const MeshViewerState::Entry& entry = m_state->entries()[index];
    if (!entry.visible)
        return;
    GpuMesh* gpu = gpuMeshFor(entry.mesh);
    if (!gpu)
        return;
    m_program->setUniformValue("model", entryModelMatrix(index));
    // Outside the translucent pass the colour's own alpha is ignored and the entry is drawn
    // opaque.
    m_program->setUniformValue("entryColor", colourVector(entry.color, translucent ? float(entry.color.alphaF()) : 1.0f));
    m_program->setUniformValue("highlight", index == m_state->selectedIndex() ? 1 : 0);
    m_program->setUniformValue("lit", entry.wireframe ? 0 : 1);
    // Runs with the program bound and the shared uniforms set, so a subclass can add its own
    // uniforms and textures just ahead of the draw call.
    prepareEntry(*m_program, index);
    glPolygonMode(GL_FRONT_AND_BACK, entry.wireframe ? GL_LINE : GL_FILL);
    glBindVertexArray(gpu->vao);
    glDrawElements(GL_TRIANGLES, gpu->indexCount, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
}

void MeshViewerGLWidget::drawPreviewPlane()
{
    if (!m_planeProgram)
        return;
    // Stands in for the bounds when the scene has none, giving a 100 by 100 plane around the
    // origin before the margins.
    QVector3D lo(-50.0f, -50.0f, 0.0f), hi(50.0f, 50.0f, 0.0f);
    if (m_state->hasSceneBounds()) {
        lo = m_state->sceneMin();
        hi = m_state->sceneMax();
    }
    // A little wider than the scene, so its edge shows around the model.
    const float marginX = std::max((hi.x() - lo.x()) * 0.1f, 1.0f);
    const float marginY = std::max((hi.y() - lo.y()) * 0.1f, 1.0f);
    const float x0 = lo.x() - marginX, x1 = hi.x() + marginX;
    const float y0 = lo.y() - marginY, y1 = hi.y() + marginY;
    const float z = m_planeZ;
    // The corners run around the rectangle, the order a triangle fan needs to cover it without
    // crossing.
    const float quad[12] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
    glBindBuffer(GL_ARRAY_BUFFER, m_planeVbo);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(sizeof(quad)), quad);
    m_planeProgram->bind();
    // The scene matrix is included, so m_planeZ is a height in the model and the plane turns over
    // with it.
    m_planeProgram->setUniformValue("mvp", projectionMatrix() * viewMatrix() * sceneMatrix());
    m_planeProgram->setUniformValue("planeColor", kPlaneColour);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The plane is hidden by nearer surfaces through the depth test, but leaves no depth of its
    // own.
    glDepthMask(GL_FALSE);
    glBindVertexArray(m_planeVao);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    m_planeProgram->release();
}

// A subclass's replacement must supply main and set fragColor, without a #version line, since the
// prelude is put in front of it.
QString MeshViewerGLWidget::fragmentShaderSource() const
{
    return QStringLiteral(R"(
void main()
{
    fragColor = vec4(highlighted(shade(entryColor.rgb)), entryColor.a);
}
)");
}

// The plain shader needs nothing beyond the uniforms drawEntry sets.
void MeshViewerGLWidget::prepareEntry(QOpenGLShaderProgram& program, int index)
{
    Q_UNUSED(program);
    Q_UNUSED(index);
}

void MeshViewerGLWidget::mousePressEvent(QMouseEvent* event)
{
    m_lastMouse = event->position().toPoint();
    m_dragButton = event->button();
    event->accept();
}

void MeshViewerGLWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QPoint delta = pos - m_lastMouse;
    m_lastMouse = pos;
    // Both tests are needed: m_dragButton is the button pressed last, and buttons() tells whether
    // it is still down, so a release that never arrived here does not leave the view dragging.
    if (m_dragButton == Qt::LeftButton && (event->buttons() & Qt::LeftButton)) {
        m_yawDeg -= float(delta.x()) * 0.4f;
        // Stopping short of 90 degrees keeps the view direction from lining up with the Z axis,
        // where lookAt and the cross products for panning have no defined sideways direction.
        m_pitchDeg = std::clamp(m_pitchDeg + float(delta.y()) * 0.4f, -89.0f, 89.0f);
        m_cameraMoved = true;
        update();
    } else if ((m_dragButton == Qt::RightButton && (event->buttons() & Qt::RightButton))
               || (m_dragButton == Qt::MiddleButton && (event->buttons() & Qt::MiddleButton))) {
        // The scene follows the cursor at the target's depth.
        const QVector3D forward = -eyeDirection();
        const QVector3D right = QVector3D::crossProduct(forward, QVector3D(0.0f, 0.0f, 1.0f)).normalized();
        const QVector3D up = QVector3D::crossProduct(right, forward).normalized();
        // World length of one pixel at the target's depth: at a distance of 100 in a widget 630
        // high, 2 * 100 * 0.315 / 630 is about 0.1, so a drag of 50 pixels moves the target by 5.
        const float unit = 2.0f * m_distance * std::tan(kFovYDeg * 0.5f * kPi / 180.0f) / float(std::max(height(), 1));
        m_target += (-right * float(delta.x()) + up * float(delta.y())) * unit;
        m_cameraMoved = true;
        update();
    }
    event->accept();
}

void MeshViewerGLWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing some other button does not end the drag.
    if (event->button() == m_dragButton)
        m_dragButton = Qt::NoButton;
    event->accept();
}

void MeshViewerGLWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    fitView();
    event->accept();
}

void MeshViewerGLWidget::wheelEvent(QWheelEvent* event)
{
    // A usual wheel notch reports 120, and finer devices give fractions of a step. One step
    // forward takes a distance of 100 to 85, one back to about 118, so zooming feels alike at any
    // scale.
    const float steps = float(event->angleDelta().y()) / 120.0f;
    if (steps != 0.0f) {
        m_distance = std::clamp(m_distance * std::pow(0.85f, steps), 0.05f, 1.0e6f);
        m_cameraMoved = true;
        update();
    }
    event->accept();
}
