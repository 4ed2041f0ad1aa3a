#pragma once

#include "render/IRenderObject.h"
#include "render/SVGImageMetaType.h"

#include <vectorama/SVGImage.h>

#include <QObject>
#include <QOpenGLBuffer>
#include <QOpenGLFramebufferObject>
#include <QOpenGLVertexArrayObject>
#include <QSize>

#include <array>

class ProjectState;
class QOpenGLTexture;

// The common base of the off-screen image passes: prepares the input picture
// (capped at 4096 pixels on its longer side, or fitted to the output size),
// uploads it through a persistent pixel-unpack buffer, draws it as one
// textured rectangle with the pass's program into the pass's own framebuffer
// and reads the result back through two alternating pixel-pack buffers, top
// row first. An SVG input is re-rendered from its drawing at the target size.
class ImageRenderer : public QObject, public IRenderObject
{
    Q_OBJECT
public:
    static constexpr int MaxSide = 4096;

    ImageRenderer(QImage image, QString vertexShaderPath, QString fragmentShaderPath, ProjectState* state,
                  QString name, QObject* parent = nullptr);
    ~ImageRenderer() override;

    void paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
               QOpenGLExtraFunctions* extraFunctions) override;
    void ClearBuffers(QOpenGLFunctions* functions, QOpenGLExtraFunctions* extraFunctions) override;
    QList<GeometryPoint> bounds() override;
    void init(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
              QOpenGLExtraFunctions* extraFunctions) override;
    void setRenderer(OffscreenRenderer* renderer) override;
    bool keepsInputCopy() override { return true; }
    QImage readImage(QOpenGLFramebufferObject* framebuffer) override;

    void setFitToOutput(bool fit);
    // The stored copy of the last input (what a size change re-shows).
    QImage sourceCopy();

public slots:
    virtual void ImageUpdated(QImage newImage);
    // Keeps the drawing through queued calls, so an SVG is re-rendered.
    virtual void ImageUpdated(SVGImage newImage);
    virtual void OutputSizeUpdate(QSize size);
    virtual void RebuildShaders();

public:
    virtual void createFramebuffer(QSize size);

protected:
    // Shared body of both ImageUpdated forms; svg is empty for a raster.
    void updateImage(const QImage& newImage, const SVGImage& svg);
    void createPixelBuffers(QOpenGLFramebufferObject* framebuffer);
    void deletePixelBuffers();
    void deletePackBuffers();
    // Formats whose bytes the upload takes as they are.
    static bool isUploadFormat(QImage::Format format);
    // The picture with target pixels on its longer side: a drawing is
    // rendered again into a target x target square, a raster (target at most
    // its longer side) is scaled with mode or kept as it is.
    static QImage fitted(const QImage& picture, const SVGImage& svg, int target, Qt::TransformationMode mode);
    QOpenGLFunctions* gl() const;
    void warmUp(QOpenGLShaderProgram* program, QOpenGLFunctions* f);

    int vertexLocation = -1;
    int texCoordLocation = -1;
    std::array<float, 16> quadVertices{1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 0, 0};
    static constexpr std::array<quint32, 6> quadIndices{0, 3, 1, 1, 3, 2};
    QOpenGLBuffer vertexBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer indexBuffer{QOpenGLBuffer::IndexBuffer};
    QOpenGLVertexArrayObject vertexArray;
    QOpenGLTexture* imageTexture = nullptr;
    QList<QOpenGLTexture*> textures;
    QImage readBackImage;
    std::array<GLuint, 3> pixelBuffers{0, 0, 0}; // pack 0, pack 1, unpack
    int pingPong = 0;
    ProjectState* projectState = nullptr;
    QSize outputSize;
    bool fitToOutput = false;
    // The passes draw one rectangle without depth or stencil tests, so their
    // framebuffers hold colour only; a pass that tests depth asks for more.
    QOpenGLFramebufferObject::Attachment framebufferAttachment = QOpenGLFramebufferObject::NoAttachment;
    SVGImage svgSource;
    qint64 sourceKey = 0; // cache key of the image the source copy was made from
    // What the working image was prepared from: the source copy's key (0 for
    // an SVG), the target length and the scaling mode.
    qint64 preparedFrom = 0;
    int preparedTarget = 0;
    int preparedMode = -1;
    // Cache key of the working image the image texture holds; 0 when the
    // texture is new, gone or its last fill failed.
    qint64 uploadedKey = 0;
};
