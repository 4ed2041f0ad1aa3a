#pragma once

#include <QMatrix4x4>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLWidget>
#include <QPoint>
#include <QPointer>
#include <QVector3D>

#include <map>
#include <memory>

class MeshViewerState;
class QOpenGLShaderProgram;
namespace libTessel {
class Mesh;
}

// Draws the entries of a MeshViewerState with OpenGL 3.3 core: visible
// entries lit in their colours (or as wireframe), the selected one
// highlighted, exploded along +Z in entry order, cap entries last, and an
// optional translucent plane at a chosen height. Left-drag orbits,
// right/middle-drag pans, the wheel zooms and a double-click frames the
// scene.
class MeshViewerGLWidget : public QOpenGLWidget, protected QOpenGLFunctions_3_3_Core
{
    Q_OBJECT
public:
    explicit MeshViewerGLWidget(QWidget* parent = nullptr);
    ~MeshViewerGLWidget() override;

    void setState(MeshViewerState* state);
    MeshViewerState* state() const { return m_state; }

    void setCapVisible(bool visible);
    bool capVisible() const { return m_capVisible; }
    void setPreviewPlaneEnabled(bool enabled);
    bool previewPlaneEnabled() const { return m_planeEnabled; }
    void setPreviewPlaneZ(float mm);
    float previewPlaneZ() const { return m_planeZ; }

    // Frames the whole scene from the current direction.
    void fitView();

    // The matrices of the last frame (also valid before the first one).
    QMatrix4x4 projectionMatrix() const;
    QMatrix4x4 viewMatrix() const;
    // Model transform of entry i: its explode lift and the scene's turn.
    QMatrix4x4 entryModelMatrix(int index) const;
    // Model transform of the scene without any explode lift.
    QMatrix4x4 sceneMatrix() const;
    float cameraDistance() const { return m_distance; }

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    // Fragment stage of the entry program. It receives modelPos (the
    // vertex's position as built), viewPos (eye space) and the uniforms
    // entryColor, highlight and lit.
    virtual QString fragmentShaderSource() const;
    // Called with the entry program bound, before entry i is drawn.
    virtual void prepareEntry(QOpenGLShaderProgram& program, int index);
    // Called once the context exists and the entry program is linked.
    virtual void initializeExtraGL() {}
    // Called with the context current before the widget's GL objects go.
    virtual void releaseExtraGL() {}

private:
    struct GpuMesh
    {
        std::shared_ptr<libTessel::Mesh> mesh; // keeps the uploaded data's owner alive
        GLuint vao = 0;
        GLuint vbo = 0;
        GLuint ebo = 0;
        GLsizei indexCount = 0;
    };

    void onMeshesChanged();
    void releaseGpuMeshes();
    GpuMesh* gpuMeshFor(const std::shared_ptr<libTessel::Mesh>& mesh);
    void drawEntry(int index, bool translucent);
    void drawPreviewPlane();
    QVector3D eyeDirection() const;
    void cleanupGL();

    QPointer<MeshViewerState> m_state;
    bool m_capVisible = true;
    bool m_planeEnabled = false;
    float m_planeZ = 0.0f;
    bool m_glReady = false;

    std::unique_ptr<QOpenGLShaderProgram> m_program;
    std::unique_ptr<QOpenGLShaderProgram> m_planeProgram;
    std::map<const libTessel::Mesh*, GpuMesh> m_gpuMeshes;
    GLuint m_planeVao = 0;
    GLuint m_planeVbo = 0;

    // Camera: orbit angles in degrees around a target point.
    float m_yawDeg = -60.0f;
    float m_pitchDeg = 40.0f;
    float m_distance = 100.0f;
    QVector3D m_target;
    bool m_cameraMoved = false; // orbit, pan or zoom since the last fit
    QPoint m_lastMouse;
    Qt::MouseButton m_dragButton = Qt::NoButton;
};
