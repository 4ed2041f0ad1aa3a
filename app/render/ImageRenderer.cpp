#include "render/ImageRenderer.h"

#include "image/PageMapping.h"
#include "project/ProjectState.h"
#include "render/ContextScope.h"
#include "render/OffscreenRenderer.h"

#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>

#include <algorithm>
#include <cstring>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

ImageRenderer::ImageRenderer(QImage image, QString vertexPath, QString fragmentPath, ProjectState* state,
                             QString passName, QObject* parent)
    : QObject(parent), projectState(state)
{
    Q_UNUSED(image); // every creator passes a null image; the first comes through ImageUpdated
    // An SVG input keeps its drawing through queued calls.
    qRegisterMetaType<SVGImage>("SVGImage");
    vertexShaderPath = vertexPath;
    fragmentShaderPath = fragmentPath;
    name = passName;
    samplerNames << QStringLiteral("imageTex");
    textures << nullptr;
}

ImageRenderer::~ImageRenderer() = default;

bool ImageRenderer::isUploadFormat(QImage::Format format)
{
    // Both hold B, G, R, A bytes in memory; RGB32's alpha byte is always 255.
    return format == QImage::Format_ARGB32 || format == QImage::Format_RGB32;
}

QImage ImageRenderer::fitted(const QImage& picture, const SVGImage& svg, int target, Qt::TransformationMode mode)
{
    // A drawing goes into a square of the target side: its longer side
    // becomes the target whatever its shape, and nothing larger is ever
    // asked for.
    if (svg.hasSVG())
        return svg.scaledSVG(QSize(target, target), Qt::KeepAspectRatio);
    const bool landscape = picture.width() >= picture.height();
    if (target == (landscape ? picture.width() : picture.height()))
        return picture;
    return landscape ? picture.scaledToWidth(target, mode) : picture.scaledToHeight(target, mode);
}

QOpenGLFunctions* ImageRenderer::gl() const
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    return ctx ? ctx->functions() : nullptr;
}

void ImageRenderer::setRenderer(OffscreenRenderer* r)
{
    QMutexLocker lock(&mutex);
    renderer = r;
}

void ImageRenderer::setFitToOutput(bool fit)
{
    QMutexLocker lock(&mutex);
    fitToOutput = fit;
}

QImage ImageRenderer::sourceCopy()
{
    QMutexLocker lock(&mutex);
    return sourceImage;
}

QList<GeometryPoint> ImageRenderer::bounds()
{
    QMutexLocker lock(&mutex);
    return {GeometryPoint{0, 0, 0, 1},
            GeometryPoint{double(workingImage.width()), double(workingImage.height()), 0, 1}};
}

void ImageRenderer::ImageUpdated(QImage newImage)
{
    updateImage(newImage, SVGImage());
}

void ImageRenderer::ImageUpdated(SVGImage newImage)
{
    updateImage(newImage, newImage.hasSVG() ? newImage : SVGImage());
}

void ImageRenderer::updateImage(const QImage& newImage, const SVGImage& svg)
{
    QMutexLocker lock(&mutex);
    if (!active)
        return;
    OffscreenRenderer* owner = renderer;
    ContextScope context(owner);
    if (owner && !context.isCurrent()) {
        qWarning() << "ImageRenderer::ImageUpdated — makeCurrent failed for" << name;
        return;
    }

    if (newImage.isNull()) {
        qWarning() << "Received Null Image";
        workingImage = QImage();
        if (context.isCurrent()) {
            delete imageTexture;
            imageTexture = nullptr;
            textures[0] = nullptr;
            uploadedKey = 0;
        }
        return; // the scope releases the context, the locker the mutex
    }

    const bool sameSource = sourceImage.size() == newImage.size()
                            && (sourceKey == newImage.cacheKey() || sourceImage.cacheKey() == newImage.cacheKey());
    if (!sameSource) {
        // A shared copy: the sender's later writes detach on its side. Other
        // formats become 32-bit here, once.
        sourceImage = isUploadFormat(newImage.format()) ? newImage : newImage.convertToFormat(QImage::Format_ARGB32);
        sourceKey = newImage.cacheKey();
    }
    svgSource = svg;

    const bool landscape = newImage.width() >= newImage.height();
    const int longer = landscape ? newImage.width() : newImage.height();
    int target = std::min(longer, MaxSide);
    if (fitToOutput) {
        QSize out = outputSize;
        if (out.isEmpty() || out.isNull() || !out.isValid())
            out = newImage.size();
        target = std::min(longer, landscape ? out.width() : out.height());
    }
    target = std::max(target, 1);

    const Qt::TransformationMode mode = projectState && projectState->flat_image_scaling ? Qt::FastTransformation
                                                                                       : Qt::SmoothTransformation;
    // The same picture at the same size is prepared already.
    const bool prepared = sameSource && !svgSource.hasSVG() && !workingImage.isNull()
                          && preparedFrom == sourceImage.cacheKey() && preparedTarget == target
                          && preparedMode == int(mode);
    if (!prepared) {
        const QImage working = fitted(sourceImage, svgSource, target, mode);
        // The upload copies width x height x 4 bytes: the picture must be
        // 32-bit, its bytes in B, G, R, A order.
        workingImage = isUploadFormat(working.format()) ? working : working.convertToFormat(QImage::Format_ARGB32);
        preparedFrom = svgSource.hasSVG() ? 0 : sourceImage.cacheKey();
        preparedTarget = target;
        preparedMode = int(mode);
    }
    const int w = workingImage.width();
    const int h = workingImage.height();

    if (context.isCurrent()) {
        QOpenGLFunctions* f = gl();
        QOpenGLExtraFunctions* ef = QOpenGLContext::currentContext()->extraFunctions();
        if (imageTexture && (imageTexture->width() != w || imageTexture->height() != h)) {
            delete imageTexture;
            imageTexture = nullptr;
        }
        const bool freshTexture = !imageTexture;
        if (freshTexture) {
            // One level only: the passes read it with nearest filtering, so
            // mipmaps would only cost time.
            imageTexture = new QOpenGLTexture(QOpenGLTexture::Target2D);
            imageTexture->setFormat(QOpenGLTexture::RGBA8_UNorm);
            imageTexture->setSize(w, h);
            imageTexture->setMipLevels(1);
            imageTexture->allocateStorage(QOpenGLTexture::BGRA, QOpenGLTexture::UInt8);
            imageTexture->setMinificationFilter(QOpenGLTexture::Nearest);
            imageTexture->setMagnificationFilter(QOpenGLTexture::Nearest);
            imageTexture->setWrapMode(QOpenGLTexture::Repeat);
            uploadedKey = 0;
        }
        imageTexture->bind(0);
        const qsizetype rowBytes = qsizetype(w) * 4;
        if (freshTexture) {
            // A new texture is filled straight from the picture: a staging
            // buffer would be one more allocation and one more copy of it.
            f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            if (workingImage.bytesPerLine() != rowBytes)
                f->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(workingImage.bytesPerLine() / 4));
            f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, workingImage.constBits());
            if (workingImage.bytesPerLine() != rowBytes)
                f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            owner->logGLMessages(tr("Texture Updated"));
            uploadedKey = workingImage.cacheKey();
        } else if (uploadedKey != workingImage.cacheKey()) {
            // Another picture of the same size refills the texture through
            // the unpack buffer. The texture already holding this very
            // picture needs nothing.
            if (!pixelBuffers[2])
                f->glGenBuffers(1, &pixelBuffers[2]);
            f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBuffers[2]);
            owner->logGLMessages(QString());
            const GLint bytes = GLint(qint64(w) * h * 4);
            GLint size = 0;
            f->glGetBufferParameteriv(GL_PIXEL_UNPACK_BUFFER, GL_BUFFER_SIZE, &size);
            if (size != bytes) {
                f->glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
                owner->logGLMessages(tr("BufferResize"));
            }
            void* mapped = ef->glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, bytes,
                                                GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
            owner->logGLMessages(tr("MapBufferRange"));
            if (!mapped) {
                qWarning() << "ImageRenderer: glMapBufferRange(UNPACK) returned null — texture upload skipped";
                f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
                imageTexture->release();
                uploadedKey = 0;
                return;
            }
            if (workingImage.bytesPerLine() == rowBytes) {
                std::memcpy(mapped, workingImage.constBits(), size_t(bytes));
            } else {
                // A picture made over someone else's memory may have longer rows.
                for (int y = 0; y < h; ++y)
                    std::memcpy(static_cast<uchar*>(mapped) + y * rowBytes, workingImage.constScanLine(y),
                                size_t(rowBytes));
            }
            ef->glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
            f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            owner->logGLMessages(tr("Texture Updated"));
            uploadedKey = workingImage.cacheKey();
        }
        textures[0] = imageTexture;
        imageTexture->release();
    }

    quadVertices = {float(w), float(h), 1, 0, float(w), 0, 1, 1, 0, 0, 0, 1, 0, float(h), 0, 0};
    if (context.isCurrent() && vertexBuffer.isCreated()) {
        vertexBuffer.bind();
        vertexBuffer.write(0, quadVertices.data(), int(sizeof(float) * quadVertices.size()));
        vertexBuffer.release();
    }

    if (w > 0 && h > 0) {
        const bool renderAfter = context.didAcquire();
        context.release();
        lock.unlock();
        createFramebuffer(QSize(w, h));
        if (renderAfter)
            owner->renderObject(this);
    } else if (context.isCurrent()) {
        delete fbo;
        fbo = nullptr;
    }
}

void ImageRenderer::OutputSizeUpdate(QSize size)
{
    QImage source;
    SVGImage svg;
    {
        QMutexLocker lock(&mutex);
        outputSize = size;
        source = sourceImage;
        svg = svgSource;
    }
    // Through the virtual slots, so each pass prepares the picture its own way.
    if (svg.hasSVG())
        ImageUpdated(svg);
    else if (!source.isNull())
        ImageUpdated(source);
}

void ImageRenderer::RebuildShaders()
{
    OffscreenRenderer* owner;
    {
        QMutexLocker lock(&mutex);
        owner = renderer;
    }
    // The build reads this object under its mutex, so it is not held here.
    if (owner)
        owner->buildProgram(this);
}

void ImageRenderer::createFramebuffer(QSize size)
{
    QMutexLocker lock(&mutex);
    ContextScope context(renderer);
    if (!context.isCurrent()) {
        qWarning() << "Failed to make QOpenGLContext current with the QOffscreenSurface";
        return;
    }
    // A framebuffer of that size with its pixel buffers is kept: making them
    // again costs more than the draw of a large picture.
    if (fbo && fbo->isValid() && fbo->size() == size && pixelBuffers[0] && pixelBuffers[1])
        return;
    delete fbo;
    fbo = nullptr;
    deletePackBuffers();
    fbo = new QOpenGLFramebufferObject(size, framebufferAttachment, GL_TEXTURE_2D);
    if (!fbo->isValid()) {
        // This picture is skipped; the pass stays usable for the next one.
        qWarning() << "Failed to create a valid framebuffer object" << name << size;
        delete fbo;
        fbo = nullptr;
        return;
    }
    createPixelBuffers(fbo);
}

void ImageRenderer::createPixelBuffers(QOpenGLFramebufferObject* framebuffer)
{
    if (!framebuffer)
        framebuffer = fbo;
    QOpenGLFunctions* f = gl();
    if (!framebuffer || !f)
        return;
    const QSize size = framebuffer->size();
    // The pack buffers take their storage at the first read, so a pass
    // never read costs nothing. The unpack buffer is made by the first
    // refill of the picture's texture.
    f->glGenBuffers(2, pixelBuffers.data());
    // The read-back image of this size is made by the first read, its
    // memory mapped in one go there.
    if (readBackImage.size() != size)
        readBackImage = QImage();
}

void ImageRenderer::deletePackBuffers()
{
    QOpenGLFunctions* f = gl();
    if (f && (pixelBuffers[0] || pixelBuffers[1]))
        f->glDeleteBuffers(2, pixelBuffers.data());
    pixelBuffers[0] = pixelBuffers[1] = 0;
}

void ImageRenderer::deletePixelBuffers()
{
    QOpenGLFunctions* f = gl();
    if (f && (pixelBuffers[0] || pixelBuffers[1] || pixelBuffers[2]))
        f->glDeleteBuffers(3, pixelBuffers.data());
    pixelBuffers = {0, 0, 0};
}

void ImageRenderer::paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
                          QOpenGLExtraFunctions* extraFunctions)
{
    Q_UNUSED(extraFunctions);
    QMutexLocker lock(&mutex);
    if (!active || workingImage.width() == 0 || workingImage.height() == 0)
        return;
    QMatrix4x4 mvp;
    mvp.ortho(0.0f, float(workingImage.width()), 0.0f, float(workingImage.height()), -1.0f, 1.0f);
    program->setUniformValue("mvp", mvp);

    vertexArray.bind();
    int unit = 0;
    for (int i = 0; i < textures.size(); ++i) {
        if (i < samplerNames.size())
            program->setUniformValue(samplerNames.at(i).toUtf8().constData(), unit);
        if (textures.at(i)) {
            textures.at(i)->bind(GLuint(unit));
            ++unit;
        }
    }
    program->enableAttributeArray(vertexLocation);
    indexBuffer.bind();
    functions->glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    indexBuffer.release();
    program->disableAttributeArray(vertexLocation);
    vertexArray.release();
    for (QOpenGLTexture* texture : textures)
        if (texture)
            texture->release();
}

void ImageRenderer::init(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
                         QOpenGLExtraFunctions* extraFunctions)
{
    Q_UNUSED(functions);
    Q_UNUSED(extraFunctions);
    if (!program->bind()) {
        qWarning() << "Shader failed to bind during ImageRenderer init";
        return;
    }
    QImage pending;
    SVGImage svg;
    {
        QMutexLocker lock(&mutex);
        pending = sourceImage.isNull() ? workingImage : sourceImage;
        svg = svgSource;
    }
    if (!pending.isNull())
        updateImage(pending, svg);

    QMutexLocker lock(&mutex);
    vertexArray.create();
    vertexArray.bind();
    vertexBuffer.create();
    vertexBuffer.bind();
    vertexBuffer.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    vertexBuffer.allocate(quadVertices.data(), int(sizeof(float) * quadVertices.size()));
    indexBuffer.create();
    indexBuffer.bind();
    indexBuffer.setUsagePattern(QOpenGLBuffer::StaticDraw);
    indexBuffer.allocate(quadIndices.data(), int(sizeof(quint32) * quadIndices.size()));
    vertexLocation = program->attributeLocation("vertex");
    texCoordLocation = program->attributeLocation("texCoords");
    program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, 16);
    program->enableAttributeArray(vertexLocation);
    program->setAttributeBuffer(texCoordLocation, GL_FLOAT, 8, 2, 16);
    program->enableAttributeArray(texCoordLocation);
    vertexArray.release();
    vertexBuffer.release();
    indexBuffer.release();
    // The warm-up draw can take seconds on a software driver. It touches only
    // GL objects, which need the context this thread holds, so the lock is
    // given back meanwhile: the window asks this object's state (active,
    // clear colour) from the GUI thread and must not wait for the driver.
    lock.unlock();
    warmUp(program, QOpenGLContext::currentContext()->functions());
    program->release();
    lock.relock();
    initialised = true;
}

void ImageRenderer::warmUp(QOpenGLShaderProgram* program, QOpenGLFunctions* f)
{
    // A program's first draw makes a software driver build the code for the
    // draw's state, which can cost more than drawing a large picture. One
    // draw of the quad on a one-pixel target, with a texture set up as the
    // picture's is, pays that here, at start-up, instead of on the first
    // picture. Nothing of it is kept.
    if (!f || !vertexArray.isCreated())
        return;
    QOpenGLFramebufferObject target(QSize(1, 1), framebufferAttachment, GL_TEXTURE_2D);
    if (!target.isValid() || !target.bind())
        return;
    QOpenGLTexture texture(QOpenGLTexture::Target2D);
    texture.setFormat(QOpenGLTexture::RGBA8_UNorm);
    texture.setSize(1, 1);
    texture.setMipLevels(1);
    texture.allocateStorage(QOpenGLTexture::BGRA, QOpenGLTexture::UInt8);
    texture.setMinificationFilter(QOpenGLTexture::Nearest);
    texture.setMagnificationFilter(QOpenGLTexture::Nearest);
    texture.setWrapMode(QOpenGLTexture::Repeat);
    texture.bind(0);
    QMatrix4x4 mvp; // the quad as it stands, over the whole target
    mvp.ortho(0.0f, std::max(quadVertices[0], 1.0f), 0.0f, std::max(quadVertices[1], 1.0f), -1.0f, 1.0f);
    program->setUniformValue("mvp", mvp);
    f->glViewport(0, 0, 1, 1);
    vertexArray.bind();
    indexBuffer.bind();
    f->glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    indexBuffer.release();
    vertexArray.release();
    texture.release();
    target.release();
    f->glFinish();
}

QImage ImageRenderer::readImage(QOpenGLFramebufferObject* framebuffer)
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    QMutexLocker lock(&mutex);
    if (!active || !ctx)
        return QImage();
    OffscreenRenderer* owner = renderer;
    auto log = [owner](const QString& label) {
        if (owner)
            owner->logGLMessages(label);
    };
    QOpenGLFunctions* f = ctx->functions();
    QOpenGLExtraFunctions* ef = ctx->extraFunctions();

    QOpenGLFramebufferObject* target = framebuffer ? framebuffer : fbo;
    if (!pixelBuffers[0] && !pixelBuffers[1]) {
        log(tr("Init PBOs"));
        createPixelBuffers(target);
        log(tr("Initialized"));
    }
    if (!target)
        return QImage();
    const bool bound = !target->isBound();
    if (bound)
        target->bind();
    const QSize size = target->size();
    // A result still held by a receiver is left to it; otherwise its memory
    // takes the next result.
    if (readBackImage.size() != size || !readBackImage.isDetached()) {
        readBackImage = QImage(size, QImage::Format_ARGB32);
        mapPagesForWrite(readBackImage.bits(), size_t(readBackImage.sizeInBytes()));
    }
    const GLint bytes = GLint(qint64(size.width()) * size.height() * 4);

    pingPong ^= 1;
    f->glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffers[pingPong]);
    log(tr("BindBuffer"));
    GLint current = 0;
    f->glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &current);
    log(tr("GetBufferParameters"));
    const bool wrongSize = current != bytes;
    if (wrongSize) {
        f->glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
        log(tr("Resize"));
    }
    f->glReadPixels(0, 0, size.width(), size.height(), GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    log(tr("ReadPixels"));
    const void* mapped = ef->glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT);
    log(tr("MapBufferRange"));
    if (mapped) {
        // GL's rows run bottom-up: copy them so the first row is the top.
        const qsizetype rowBytes = qsizetype(size.width()) * 4;
        const auto* source = static_cast<const uchar*>(mapped);
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(readBackImage.scanLine(size.height() - 1 - y), source + y * rowBytes, size_t(rowBytes));
        ef->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        log(tr("UnmapBuffer"));
    } else {
        qWarning() << "ImageRenderer: glMapBufferRange(PACK) returned null — readback skipped";
    }
    // The other buffer is sized now too, so that no later read allocates.
    f->glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffers[pingPong ^ 1]);
    log(tr("Bind second buffer"));
    if (wrongSize) {
        f->glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
        log(tr("Resize second buffer"));
    }
    log(QString());
    f->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (bound)
        target->release();
    return readBackImage;
}

void ImageRenderer::ClearBuffers(QOpenGLFunctions* functions, QOpenGLExtraFunctions* extraFunctions)
{
    Q_UNUSED(functions);
    Q_UNUSED(extraFunctions);
    QMutexLocker lock(&mutex);
    ContextScope context(renderer);
    if (!context.isCurrent() && !QOpenGLContext::currentContext()) {
        qWarning() << "ImageRenderer::ClearBuffers — makeCurrent failed, leaking GL resources";
        return;
    }
    for (QOpenGLTexture*& texture : textures) {
        if (texture != imageTexture)
            delete texture;
        texture = nullptr;
    }
    delete imageTexture;
    imageTexture = nullptr;
    uploadedKey = 0;
    vertexBuffer.destroy();
    indexBuffer.destroy();
    vertexArray.destroy();
    deletePixelBuffers();
    delete fbo;
    fbo = nullptr;
}
