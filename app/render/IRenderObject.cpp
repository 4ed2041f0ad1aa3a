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
    QMutexLocker lock(&mutex);
    active = value;
    if (!value)
        workingImage = QImage();
}

bool IRenderObject::isActive()
{
    QMutexLocker lock(&mutex);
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
