#pragma once

#include "project/SpotFix.h"
#include "render/IPaintable.h"
#include "render/PreviewTypes.h"

#include <QColor>
#include <QImage>
#include <QMap>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPointer>
#include <QStringList>
#include <QSurfaceFormat>

#include <deque>
#include <set>
#include <vector>

class OverlayWidget;
class QOpenGLDebugLogger;
class QOpenGLExtraFunctions;
class QOpenGLFunctions;
class QOpenGLShaderProgram;
class QCheckBox;
class QListWidget;
class QPushButton;
class QTimer;

// The lit 3D preview of the relief. Draws every registered drawable with the
// unlit or the lit program, lets the user orbit (left drag), pan (right drag)
// and zoom (wheel, Ctrl+drag, Ctrl+plus/minus), pulses the layer at the
// highlight height, turns the mouse position into an eye ray for hover
// picking, and hosts the SpotFix controls with their mask overlay and the
// text overlay. GUI thread only.
class GLCanvas : public QOpenGLWidget
{
    Q_OBJECT

public:
    GLCanvas(QSurfaceFormat format, QWidget* parent = nullptr);
    ~GLCanvas() override;

    void addPaintable(IPaintable* p);
    void removePaintable(IPaintable* p);
    void fitViewToModel(IPaintable* p);
    void setHighlightHeight(float mm);
    void setColorSpace(int space);
    void setModelType(int index);
    // The lighting of the view: 0 slicer view (unlit, raw layer colours),
    // 1 back lit, 2 front lit, 3 glow lit. Picks the colour-table row; the
    // lighting flags are left to the controls that own them.
    void setLightingMode(int mode);
    int lightingMode() const { return lightingModeValue; }
    void setHoverReady(bool ready);
    void setApplicationPath(QString path);

    // The largest buffer the main window may ask a model for: an unsigned
    // count (all bits set once the context was initialised).
    quint32 storageLimit() const { return storageLimitValue; }
    OverlayWidget* overlay() const { return overlayWidget; }
    const std::set<IPaintable*>& drawables() const { return paintables; }
    int modelType() const { return modelTypeIndex; }
    bool contextInvalid() const { return contextLost; }
    bool programsReady() const;
    float highlightHeight() const { return highlight; }
    float animationTime() const { return animationClock; }
    const QMatrix4x4& viewMatrix() const { return view; }
    const QMatrix4x4& projectionMatrix() const { return projection; }
    QMatrix4x4 modelMatrix() const { return modelStack.empty() ? QMatrix4x4() : modelStack.back(); }
    bool animationRunning() const;
    QString applicationPath() const { return applicationFolder; }

    // SpotFix state, read by the main window and the tests.
    int selectedSpotFixId() const { return selectedId; }
    int toleranceBelow() const { return tolBelow; }
    int toleranceAbove() const { return tolAbove; }
    const std::vector<quint8>& spotFixMask() const { return mask; }
    QSize spotFixMaskSize() const { return QSize(maskWidth, maskHeight); }
    QSize spotFixTextureSize() const { return QSize(textureWidth, textureHeight); }
    // The cells last sent to the mask texture (after any reduction).
    const std::vector<quint8>& uploadedSpotFixMask() const { return uploadedMask; }
    float spotFixTintOpacity() const { return tintOpacity; }
    QPushButton* spotFixButton() const { return spotFixToggle; }
    QWidget* spotFixListPanel() const { return listPanel; }
    QListWidget* spotFixList() const { return listWidget; }
    QWidget* spotFixHotkeysPanel() const { return hotkeysPanel; }
    bool spotFixHelpSuppressed() const { return helpSuppressed; }

    // Reports this GL error at the next paint's error check, as if the
    // driver had raised it (tests of context loss).
    void injectGlErrorForTest(unsigned int error) { injectedError = error; }

    // Paints that drew the scene, and paints that showed the kept copy of
    // the last frame because nothing that goes into it had changed.
    int renderedFrames() const { return framesRendered; }
    int reusedFrames() const { return framesReused; }
    // Paints of a pulsing highlight that only applied the pulse to the
    // relief drawn before.
    int pulseOnlyFrames() const { return framesPulsed; }
    // The colour the last drawn frame was cleared with: where the scene
    // leaves the view free, this is what shows.
    QColor lastFrameClearColour() const { return frameClearedWith; }
    // Forgets the kept frame: the next paint draws the scene.
    void dropKeptFrame()
    {
        keptFrameKey.clear();
        sceneKey.clear();
    }

    // Camera and display values the main window sets directly; it requests
    // the repaint itself where it needs one.
    double yaw = 0.0;
    double pitch = 0.0;
    double cameraX = 0.1;
    double cameraY = 0.0;
    double cameraZ = -5.0;
    int lightingFlags = 0; // bit 0 lit, bit 1 glow, bit 2 fluorescence
    bool wireframe = false;
    bool invertZoom = false;
    QColor background{25, 35, 45};
    int smoothingLevel = 0;
    float modelAspectRatio = 1.0f;
    static constexpr float kFieldOfView = 45.0f;

public slots:
    void cleanup();
    void updateTimer();
    void setOverlayText(QString field, QString text);
    bool isSpotFixMode();
    void exitSpotFixMode();
    void refreshSpotFixList(std::vector<SpotFix> fixes);
    void updateSpotFixButtonStyle(bool hasSpotFixes);
    void setSelectedSpotFix(int selectedId);
    void setSpotFixMasks(std::vector<bool> committedMask, std::vector<bool> selectedMask, int width, int height);
    void setSpotFixHoverMask(std::vector<bool> hoverMask, int width, int height);
    void clearSpotFixHoverMask();

signals:
    void CameraRotate(QVector3D_D direction);
    void middleMousePressed();
    void middleMouseReleased();
    void PixelSelected(QImage pixel);
    void DisableRequest();
    void EyeRay(QMatrix4x4 modelview, QVector3D_D eye, QVector3D_D ray, SelectionType selectType);
    void AdjustTolerance(bool upper, int inc);
    void FlattenSelection();
    void redrawn();
    void RegionToleranceChanged(int below, int above);
    void CaptureSpotFix(int deltaDirection);
    void DeselectSpotFix();
    void FreezeSpotFix();
    void AddSpotFixRegion();
    void DeleteSpotFix();
    void SelectSpotFix(int id);
    void AdjustSpotFixDelta(int id, int deltaDirection);
    void SetSpotFixFlattenMode(int id, FlattenMode mode);
    void ToggleSpotFixFlatten(int id);
    void SpotFixModeChanged(bool enabled);
    void ToggleSpotFixInsideLoop(int id);
    void SpotFixUndo();
    void SpotFixRedo();
    void SpotFixHelpRequested();

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

public:
    virtual void computeEyeRay(QPoint pixel);

protected:
    virtual void updateView(QOpenGLShaderProgram* program);
    virtual void ShaderPaint();

private:
    bool buildProgram(QOpenGLShaderProgram* program, const QString& vertexPath, const QString& geometryPath,
                      const QString& fragmentPath);
    void updateProjection();
    float fitDistance(float dx, float dy, float dz) const;
    void zoomStep(float steps, bool clampToOne);
    float zoomFactor() const;
    float wheelFactor() const;
    void hoverPick(QPointF position);
    // Kept frame: a description of what a paint draws (camera, display
    // values, programs, framebuffer and every drawable's own description),
    // and a copy of the last frame drawn for it, shown by later paints with
    // an equal description. Qt may discard or clear the widget's framebuffer
    // between paints, hence the copy.
    bool describeFrame(QByteArray& key, const QColor& clearedWith, bool asDrawn, bool withTime = true);
    bool showKeptFrame();
    void keepFrame(const QByteArray& key);
    // Copies the colour of one framebuffer of the widget's size to another.
    void copyColour(unsigned int from, unsigned int to, QSize deviceSize);
    // Frees the kept frame and the scene buffers (GL names only while the
    // context is current) and forgets what they held.
    void releaseFrameBuffers(bool contextCurrent);
    // While a layer pulses, the relief is drawn into scene buffers (colour
    // without the pulse, and where the pulse goes) only when something but
    // the time changed; every paint then applies the pulse for the time.
    bool paintPulsing();
    bool prepareSceneBuffers(QSize deviceSize);
    bool preparePulseProgram();
    void composePulse();

    // SpotFix side (GLCanvasSpotFix.cpp).
    void buildSpotFixControls();
    void buildSpotFixOverlayProgram();
    void onSpotFixToggled(bool enabled);
    void onSpotFixRowChanged(int row);
    bool handleSpotFixKey(QKeyEvent* e);
    void setTolerance(int below, int above);
    void refreshToleranceStatus();
    void openToleranceMenu(QPoint globalPosition);
    void paintSpotFixOverlay(QOpenGLFunctions* f);
    void uploadSpotFixMask(QOpenGLFunctions* f);
    void closeHotkeys();
    // Sizes the hotkeys panel to its contents in their current fonts and
    // puts it in the bottom-right corner, above the model facts' text.
    void placeHotkeysPanel();

    std::set<IPaintable*> paintables;
    std::deque<QMatrix4x4> modelStack;
    QMatrix4x4 view;
    QMatrix4x4 projection;
    float highlight = 0.0f;
    float animationClock = 0.0f;
    int colorSpace = 1;
    int lightingModeValue = 2;

    QOpenGLShaderProgram* unlitProgram = nullptr;
    QOpenGLShaderProgram* litProgram = nullptr;
    QList<QOpenGLShaderProgram*> litPrograms;
    int modelTypeIndex = -1;
    QMap<QOpenGLShaderProgram*, QStringList> shaderPaths;

    QPointer<QOpenGLContext> trackedContext;
    QMetaObject::Connection trackedConnection;
    bool contextLost = false;
    QOpenGLExtraFunctions* functions = nullptr;
    QOpenGLDebugLogger* logger = nullptr;
    unsigned int injectedError = 0;

    QColor clearColour{25, 35, 45}; // the clear colour set in the context
    QColor frameClearedWith;         // the clear colour of the frame being drawn
    bool drawingFrame = false;       // inside paintGL's ShaderPaint
    QByteArray drawnFrameKey;        // described before ShaderPaint's last signal
    QByteArray keptFrameKey;         // empty: no frame kept
    unsigned int keptFramebuffer = 0;
    unsigned int keptColourBuffer = 0;
    QSize keptFrameSize;
    quint64 programBuilds = 0;
    quint64 maskUploads = 0;
    quint64 resizes = 0;
    int framesRendered = 0;
    int framesReused = 0;
    int framesPulsed = 0;
    bool holdRedrawn = false;        // the paint emits redrawn once the frame is complete
    bool shaderPaintCompleted = false;
    unsigned int sceneTarget = 0;    // framebuffer ShaderPaint draws into; 0: the widget's
    unsigned int sceneFramebuffer = 0;
    unsigned int sceneColourTexture = 0;
    unsigned int sceneMarkTexture = 0;
    unsigned int sceneDepthBuffer = 0;
    QSize sceneSize;
    QByteArray sceneKey;             // empty: the scene buffers hold nothing usable
    QOpenGLShaderProgram* pulseProgram = nullptr;
    unsigned int pulseVertexArray = 0;

    QPoint lastMouse;
    int dx = 0;
    int dy = 0;
    int pressedButton = 0;
    QPoint rightPressAt;
    QPoint leftPressAt;
    bool pressedOnChild = false;
    int lastKey = -1;

    bool hoverReady = true;
    int selectionType = -1;
    quint32 storageLimitValue = 24000000u;
    QString applicationFolder;

    OverlayWidget* overlayWidget = nullptr;
    // Facts sent while a frame is drawn (the model's, after its rebuild):
    // shown once the paint has returned and the loop has turned, so that the
    // second frame they ask for does not hold the window right behind the
    // first.
    QMap<QString, QString> overlayTextsAfterPaint;
    bool overlayTextsQueued = false;
    QTimer* animationTimer = nullptr;

    // SpotFix
    bool spotFixMode = false;
    int selectedId = -1;
    int tolBelow = 0;
    int tolAbove = 0;
    std::vector<quint8> mask;
    int maskWidth = 0;
    int maskHeight = 0;
    bool maskDirty = false;
    unsigned int maskTexture = 0;
    int textureWidth = 0;
    int textureHeight = 0;
    std::vector<quint8> uploadedMask;
    float tintOpacity = 1.0f;
    QTimer* tintTimer = nullptr;
    QOpenGLShaderProgram* overlayProgram = nullptr;
    bool helpSuppressed = false;
    QPushButton* spotFixToggle = nullptr;
    QPushButton* helpButton = nullptr;
    QWidget* listPanel = nullptr;
    QListWidget* listWidget = nullptr;
    // What the SpotFix list shows of each SpotFix; a row's controls are made
    // when it first comes into view.
    struct SpotFixRow
    {
        int id = 0;
        int delta = 0;
        int flattenMode = 0;
        bool enabled = true;
    };
    std::vector<SpotFixRow> spotFixRows;
    static constexpr int kSpotFixRowsAhead = 40; // rows made at least, from the first in view
    QWidget* makeSpotFixRowWidget(const SpotFixRow& row);
    void fillShownSpotFixRows();
    QWidget* hotkeysPanel = nullptr;
    QCheckBox* dontShowAgain = nullptr;
};
