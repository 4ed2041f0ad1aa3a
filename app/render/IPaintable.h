#pragma once

#include <QByteArray>
#include <QList>

#include <type_traits>

class QOpenGLShaderProgram;
class QOpenGLFunctions;
class QOpenGLExtraFunctions;
class QOpenGLWidget;

// Appends the bytes of a plain value to a frame description (see
// IPaintable::appendFrameKey).
template <typename T> void appendFrameValue(QByteArray& key, const T& value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    key.append(reinterpret_cast<const char*>(&value), qsizetype(sizeof(T)));
}

// One corner of a drawable's extent.
struct GeometryPoint
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;
};

// Anything that draws itself with a program its caller has bound, into the
// framebuffer that is current. Drawables are destroyed through their QObject
// or QWidget side, never through this interface, hence the protected
// non-virtual destructor.
class IPaintable
{
public:
    virtual void paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
                       QOpenGLExtraFunctions* extraFunctions) = 0;
    virtual void draw(QOpenGLShaderProgram* program, QOpenGLFunctions* functions)
    {
        Q_UNUSED(program);
        Q_UNUSED(functions);
    }
    virtual void ClearBuffers(QOpenGLFunctions* functions, QOpenGLExtraFunctions* extraFunctions) = 0;
    virtual QList<GeometryPoint> bounds() = 0;
    virtual void init(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
                      QOpenGLExtraFunctions* extraFunctions)
    {
        Q_UNUSED(program);
        Q_UNUSED(functions);
        Q_UNUSED(extraFunctions);
    }
    virtual void setWidget(QOpenGLWidget* w) { widget = w; }
    // Appends to key a description of everything this drawable puts into a
    // frame: with lastDrawn, as its last paint drew it; otherwise as a paint
    // now would draw it. Returns false when it cannot tell or when a paint
    // now would do more than draw (work pending, buffers to make); the canvas
    // then renders. Two equal descriptions must mean identical pixels.
    virtual bool appendFrameKey(QByteArray& key, bool lastDrawn)
    {
        Q_UNUSED(key);
        Q_UNUSED(lastDrawn);
        return false;
    }

    QOpenGLWidget* paintWidget() const { return widget; }

protected:
    IPaintable() = default;
    ~IPaintable() = default;
    IPaintable(const IPaintable&) = default;
    IPaintable& operator=(const IPaintable&) = default;

    // Widget whose context is made current to free GL resources outside a
    // paint, and which is asked to repaint; not owned.
    QOpenGLWidget* widget = nullptr;
};
