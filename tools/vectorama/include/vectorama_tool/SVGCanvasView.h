#pragma once

#include <vectorama/SVGDocument.h>
#include <vectorama/StopCheck.h>
#include <vectorama/TextureMapping.h>

#include <QElapsedTimer>
#include <QFuture>
#include <QGraphicsView>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPainterPath>
#include <QStringList>

#include <memory>

class QGraphicsPathItem;
class QGraphicsScene;
template <typename T>
class QFutureWatcher;

// The drawing with its textures, every loop outlined, mouse selection of
// loops and handles that move, scale and turn the textures of the selected
// loops. Everything but a handle drag leaves the view as a signal.
//
// The drawing is drawn on the tool's threads: the view goes on answering
// while a large drawing is drawn, shows the last finished picture meanwhile,
// and takes a picture only if it is of the document it shows now.
class SVGCanvasView : public QGraphicsView {
    Q_OBJECT
public:
    enum TextureHandle : qint32 {
        None = 0,
        Move = 1,
        TopLeft = 2,
        TopRight = 3,
        BottomLeft = 4,
        BottomRight = 5,
        Top = 6,
        Right = 7,
        Bottom = 8,
        Left = 9,
        Rotate = 10,
    };

    // The zoom factor stays within these bounds (a drawing of any size still
    // fits: the fit itself is never refused).
    static constexpr double MinZoom = 1e-9;
    static constexpr double MaxZoom = 1000.0;
    // The preview is rendered at twice the drawing's size, smaller when that
    // would exceed this many pixels or this many pixels a side.
    static constexpr qint64 MaxPreviewPixels = qint64(1) << 24;
    static constexpr int MaxPreviewSide = 16384;
    // No drag leaves a scale smaller than this in magnitude.
    static constexpr double MinScale = 0.01;

    explicit SVGCanvasView(QWidget *parent = nullptr);
    ~SVGCanvasView() override;

    // `preview`, when given, is the document already drawn with its
    // textures (renderPreview()), so it is not drawn again.
    void setDocument(std::shared_ptr<SVGDocument> document, const QImage &preview = QImage());
    void setTextureManager(TextureMappingManager *manager);
    void refresh();

    QStringList selectedLoopIds() const { return selectedIds; }
    void setSelectedLoopIds(const QStringList &ids);

    void zoomIn();
    void zoomOut();
    void zoomToFit();
    void actualSize();
    double zoomFactor() const { return m_zoomFactor; }

    // The pixel size the preview is rendered at for a drawing of this size.
    static QSize previewSize(const QSizeF &documentSize);
    // The rectangle the drawing occupies in scene coordinates: its viewBox
    // (origin included) when it has one.
    QRectF documentRect() const;
    const QImage &previewImage() const { return renderedImage; }
    // The document with these textures as the view shows it, at
    // previewSize(); null when `stop` ended it or it cannot be drawn.
    static QImage renderPreview(const SVGDocument &document, const QMap<QString, TextureMapping> &mappings,
                                const StopCheck &stop = {});

    // Whether a picture of the document is being drawn.
    bool isDrawing() const { return drawing != nullptr; }
    // Before the document itself is changed: the drawing under way is
    // stopped and waited for, and later ones wait for releaseDrawing().
    void holdDrawing();
    void releaseDrawing();
    // Whether a drawing job, the current one or one stopped, still reads a
    // document.
    bool drawingsUnderWay() const;

    TextureHandle handleAt(const QPointF &scenePoint, const QString &loopId);
    QString loopAt(const QPointF &scenePoint) const;
    QStringList loopsAt(const QPointF &scenePoint) const;

signals:
    void selectionChanged(const QStringList &selectedIds);
    void textureTransformChanged(const QString &loopId);
    void fileDropped(const QString &filePath);
    void textureDroppedOnLoop(const QString &loopId, const QString &texturePath);
    void removeTextureRequested(const QStringList &loopIds);
    // Drawing began (true) or every drawing asked for has ended (false).
    void drawingChanged(bool drawing);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;

private:
    struct LoopItem {
        QString id;
        SVGElement *element = nullptr;
        QGraphicsPathItem *item = nullptr;
        QPainterPath path;
    };

    void updateLoopStyles();
    void rebuildScene();
    // Asks for a new picture of the document as it is now.
    void requestDrawing();
    void startDrawing();
    void stopDrawing();
    void drawingFinished(QFutureWatcher<QImage> *watcher);
    // Emits drawingChanged when isDrawing() has changed since it last did.
    void announceDrawing();
    void drawTextureHandles(QPainter *painter, const QString &loopId);
    QPointF loopCentre(const QString &loopId) const;
    const LoopItem *loopItem(const QString &loopId) const;
    const TextureMapping *texturedMapping(const QString &loopId) const;
    QStringList selectedTexturedIds() const;
    double screenPixel() const;
    void applyZoomStep(double factor);
    void fitDocument();
    void dragTexture(const QPointF &scenePoint, Qt::KeyboardModifiers modifiers);
    void showContextMenu(QMouseEvent *event);

    std::shared_ptr<SVGDocument> document;
    TextureMappingManager *textureManager = nullptr;
    QGraphicsScene *scene = nullptr;
    QList<LoopItem> loopItems;
    QStringList selectedIds;
    QString hoveredLoopId;
    QImage renderedImage;
    // The newest drawing job, of the document shown now, and when it began.
    QFutureWatcher<QImage> *drawing = nullptr;
    QElapsedTimer drawingClock;
    // Jobs asked to stop that may still be reading their document.
    QList<QFuture<QImage>> stoppedDrawings;
    // A newer picture is wanted once the one under way has ended.
    bool drawAgain = false;
    int drawingHolds = 0;
    bool announcedDrawing = false;
    bool panning = false;
    QPoint lastPanPos;
    TextureHandle dragHandle = None;
    QString dragLoopId;
    QPointF dragStartPos;
    QPointF dragStartOffset;
    double dragStartScaleX = 1.0;
    double dragStartScaleY = 1.0;
    double dragStartRotation = 0.0;
    // Angle of the pointer about the texture centre at the last move of a
    // rotation drag, and the turn gathered since the press (so that turning
    // round twice gives 720 degrees, not the last partial angle).
    double dragLastAngle = 0.0;
    double dragTurned = 0.0;
    double m_zoomFactor = 1.0;
};
