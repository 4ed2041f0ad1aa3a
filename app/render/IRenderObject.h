#pragma once

#include "render/IPaintable.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QMutex>

#include <atomic>
#include <QString>
#include <QStringList>

class OffscreenRenderer;
class QOpenGLFramebufferObject;

// An off-screen image pass run on a renderer thread. Every member is guarded
// by the object's own (non-recursive) mutex.
class IRenderObject : public IPaintable
{
public:
    virtual void setRenderer(OffscreenRenderer* renderer) = 0;
    virtual void deliverImage(QImage image) = 0;
    virtual bool keepsInputCopy() { return false; }
    virtual void setInputImage(QImage image);
    virtual QImage readImage(QOpenGLFramebufferObject* framebuffer);
    virtual QOpenGLFramebufferObject* framebuffer();
    // Lines put after the #version line of the fragment shader for the
    // object's next draw; the renderer keeps one program per distinct text
    // and uses the program built from the file as it stands for an empty
    // one. Called without the object's mutex held.
    virtual QByteArray shaderDefines() { return QByteArray(); }

    void setActive(bool active);
    bool isActive();
    // The colour the target is cleared to before the pass draws.
    void setClearColor(const QColor& color);
    QColor backgroundColor();

protected:
    // The renderer reads names, paths, flags and samplers under the mutex.
    friend class OffscreenRenderer;

    IRenderObject() = default;
    ~IRenderObject() = default;

    QString vertexShaderPath;
    QString fragmentShaderPath;
    QString geometryShaderPath;
    QString name;
    QImage workingImage;
    QImage sourceImage;
    QColor clearColor = QColor(0, 0, 0, 255);
    OffscreenRenderer* renderer = nullptr;
    // Read without the mutex too: switching an object on must not wait for
    // a pass that holds the mutex while it draws a large picture.
    std::atomic<bool> active{true};
    bool initialised = false;
    QStringList samplerNames;
    QMutex mutex;
    QOpenGLFramebufferObject* fbo = nullptr;
};
