#include "render/IRenderObject.h"

void IRenderObject::setInputImage(QImage image)
{
    // keepsInputCopy is asked before locking: implementations may lock themselves.
    if (!keepsInputCopy())
        return;
    QMutexLocker lock(&mutex);
    sourceImage = image.copy();
    workingImage = image.copy();
}

QImage IRenderObject::readImage(QOpenGLFramebufferObject* framebuffer)
{
    Q_UNUSED(framebuffer);
    return QImage();
}

QOpenGLFramebufferObject* IRenderObject::framebuffer()
{
    QMutexLocker lock(&mutex);
    return fbo;
}

void IRenderObject::setActive(bool value)
{
    if (value) {
        active = true;
        return;
    }
    // Switching off drops the kept picture, which a pass may be reading.
    QMutexLocker lock(&mutex);
    active = false;
    workingImage = QImage();
}

bool IRenderObject::isActive()
{
    return active;
}

void IRenderObject::setClearColor(const QColor& color)
{
    QMutexLocker lock(&mutex);
    clearColor = color;
}

QColor IRenderObject::backgroundColor()
{
    QMutexLocker lock(&mutex);
    return clearColor;
}
