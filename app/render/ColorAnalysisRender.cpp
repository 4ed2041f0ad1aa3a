/*
 * Turns a picture into a colour chart by drawing one GL point per pixel of a reduced copy. New
 * pictures go through analyse, which makes the copy, its texture and the point list, and asks for
 * a pass when it had to take the context itself; paint draws the points and deliverImage emits the
 * result. A picture can arrive before init, which then analyses the stored source again with a
 * context. The mutex guards the state these steps share.
 */
#include "render/ColorAnalysisRender.h"

#include "project/ProjectState.h"
#include "render/OffscreenRenderer.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>

#ifndef GL_PROGRAM_POINT_SIZE
#define GL_PROGRAM_POINT_SIZE 0x8642
#endif

ColorAnalysisRender::ColorAnalysisRender(QImage image, QString vertexPath, QString fragmentPath,
                                         ProjectState* state, QObject* parent)
    : ImageRenderer(image, vertexPath, fragmentPath, state, QStringLiteral("ColorAnalysis"), parent)
{
    clearColor = QColor(128, 128, 128, 0);
    active = true;
    // The points are drawn with the depth test on.
    framebufferAttachment = QOpenGLFramebufferObject::CombinedDepthStencil;
    // Room for the largest case, 1024 x 1024 points of four floats, so that analyse can refill the
    // vector without allocating again.
    points.reserve(size_t(ChartSide) * ChartSide * 4);
}

float ColorAnalysisRender::grayscaleThreshold()
{
    QMutexLocker lock(&mutex);
    return greyThreshold;
}

void ColorAnalysisRender::ImageUpdated(QImage newImage)
{
    analyse(newImage, SVGImage());
}

void ColorAnalysisRender::ImageUpdated(SVGImage newImage)
{
    analyse(newImage, newImage.hasSVG() ? newImage : SVGImage());
}

void ColorAnalysisRender::setInputImage(QImage image)
{
    analyse(image, SVGImage());
}

// Works with or without a context. Without one it still stores the source and builds the points,
// and init calls it again to make the texture. When the context is already current, it neither
// releases it nor asks for a pass at the end.
void ColorAnalysisRender::analyse(const QImage& newImage, const SVGImage& svg)
{
    QMutexLocker lock(&mutex);
    if (!active)
        return;
    OffscreenRenderer* owner = renderer;
    const bool acquired = owner && !owner->isContextCurrent();
    if (acquired && !owner->acquireContext()) {
        owner->releaseContext();
        qWarning() << "ColorAnalysisRender::ImageUpdated — makeCurrent failed";
        return;
    }
    auto releaseAcquired = [&] {
        if (acquired)
            owner->releaseContext();
    };
    const bool haveContext = owner && owner->isContextCurrent();

    if (newImage.isNull()) {
        qWarning() << "Received Null Image";
        workingImage = QImage();
        points.clear();
        // A texture has to be deleted with its context current. Without one it stays, and the
        // empty workingImage alone keeps paint from drawing.
        if (haveContext) {
            delete imageTexture;
            imageTexture = nullptr;
            textures[0] = nullptr;
            uploadedKey = 0;
        }
        releaseAcquired();
        return;
    }

    svgSource = svg;
    sourceImage = newImage;
    const bool landscape = newImage.width() >= newImage.height();
    const int longer = landscape ? newImage.width() : newImage.height();
    // The target never exceeds the picture's own longer side: 4000 x 3000 gives 1024, 640 x 480
    // gives 640.
    const int target = std::min(ChartSide, longer);
    workingImage = fitted(newImage, svgSource, target, Qt::FastTransformation).convertToFormat(QImage::Format_ARGB32);
    const int w = workingImage.width();
    const int h = workingImage.height();

    if (haveContext) {
        delete imageTexture;
        uploadedKey = 0; // this pass fills its own texture
        imageTexture = new QOpenGLTexture(QOpenGLTexture::Target2D);
        imageTexture->setData(workingImage, QOpenGLTexture::GenerateMipMaps);
        if (!imageTexture->isCreated()) {
            qWarning() << "ColorAnalysisRender: texture creation failed";
            delete imageTexture;
            imageTexture = nullptr;
            textures[0] = nullptr;
            releaseAcquired();
            return;
        }
        imageTexture->bind(0);
        imageTexture->setMinificationFilter(QOpenGLTexture::Nearest);
        imageTexture->setMagnificationFilter(QOpenGLTexture::Nearest);
        imageTexture->setWrapMode(QOpenGLTexture::Repeat);
        imageTexture->release();
        textures[0] = imageTexture;
    }

    points.clear();
    points.reserve(size_t(w) * h * 4);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            // Position and texture coordinate start out equal and stay below 1. In a 4 x 2 picture
            // the pixel at column 3, row 1 gives 0.75, 0.5, 0.75, 0.5.
            const float u = float(j) / float(w);
            const float v = float(i) / float(h);
            points.insert(points.end(), {u, v, u, v});
        }
    // Before init there is no buffer to fill; init writes the points itself once it has made one.
    if (haveContext && vertexBuffer.isCreated()) {
        vertexBuffer.bind();
        vertexBuffer.write(0, points.data(), int(points.size() * sizeof(float)));
        vertexBuffer.release();
    }

    // The lock is let go before the pass is asked for, because paint takes the same mutex.
    if (acquired) {
        owner->releaseContext();
        lock.unlock();
        owner->renderObject(this);
    }
}

// The value counts thousandths: 50 gives 0.05, the default. paint sends this field only when there
// is no project, otherwise the project's gs_threshold.
void ColorAnalysisRender::UpdateGrayscaleThreshold(int value)
{
    OffscreenRenderer* owner;
    {
        QMutexLocker lock(&mutex);
        greyThreshold = float(value) * 0.001f;
        owner = renderer;
    }
    if (owner)
        owner->renderObject(this);
}

void ColorAnalysisRender::init(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
                               QOpenGLExtraFunctions* extraFunctions)
{
    Q_UNUSED(functions);
    Q_UNUSED(extraFunctions);
    if (!program->bind()) {
        qWarning() << "Shader failed to bind during ImageRenderer init";
        return;
    }
    createFramebuffer(QSize(ChartSide, ChartSide));
    QImage pending;
    SVGImage svg;
    {
        // Copied in a scope of their own, because analyse locks the mutex itself.
        QMutexLocker lock(&mutex);
        pending = sourceImage;
        svg = svgSource;
    }
    if (!pending.isNull())
        analyse(pending, svg);

    QMutexLocker lock(&mutex);
    vertexArray.create();
    vertexArray.bind();
    vertexBuffer.create();
    vertexBuffer.bind();
    vertexBuffer.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    // Allocated once at full size, 1024 x 1024 x 16 = 16777216 bytes, so later pictures are
    // written in place.
    vertexBuffer.allocate(int(VertexBufferBytes));
    if (!points.empty())
        vertexBuffer.write(0, points.data(), int(points.size() * sizeof(float)));
    vertexLocation = program->attributeLocation("vertex");
    texCoordLocation = program->attributeLocation("texCoords");
    // A vertex is four floats, 16 bytes: position at offset 0, texture coordinate at offset 8.
    // analyse has to fill the points in this order.
    program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, 16);
    program->enableAttributeArray(vertexLocation);
    program->setAttributeBuffer(texCoordLocation, GL_FLOAT, 8, 2, 16);
    program->enableAttributeArray(texCoordLocation);
    vertexArray.release();
    vertexBuffer.release();
    program->release();
    initialised = true;
}

void ColorAnalysisRender::paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
                                QOpenGLExtraFunctions* extraFunctions)
{
    Q_UNUSED(extraFunctions);
    QMutexLocker lock(&mutex);
    if (!active || workingImage.width() == 0 || workingImage.height() == 0 || !imageTexture)
        return;
    program->setUniformValue("imageTex", 0);
    program->setUniformValue("reverse", projectState ? projectState->hsl_invert : false);
    program->setUniformValue("gs_thresh", projectState ? projectState->gs_threshold : greyThreshold);
    imageTexture->bind(0);
    vertexArray.bind();
    functions->glEnable(GL_DEPTH_TEST);
    functions->glEnable(GL_PROGRAM_POINT_SIZE);
    // Enabled for each draw, because the call after the draw switches it off in the same vertex
    // array.
    program->enableAttributeArray(texCoordLocation);
    functions->glDrawArrays(GL_POINTS, 0, workingImage.width() * workingImage.height());
    program->disableAttributeArray(texCoordLocation);
    // The next pass on this context draws a flat quad.
    functions->glDisable(GL_DEPTH_TEST);
    vertexArray.release();
    imageTexture->release();
}

void ColorAnalysisRender::deliverImage(QImage image)
{
    if (!isActive() || image.isNull())
        return;
    emit ColorAnalysisComplete(image);
}
