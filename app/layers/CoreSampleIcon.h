#pragma once

#include <QJsonObject>
#include <QMetaMethod>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QWidget>

class QPaintEvent;
class QResizeEvent;

// Decodes a fragment thumbnail: Base64 text of a PNG picture. Anything else
// (another format, corrupt data, a picture far larger than a thumbnail can
// be) gives a null pixmap, since fragment files come from anywhere.
QPixmap decodeFragmentThumbnail(const QString &base64);

// The signals an icon tile offers its page. Only RemoveWidget is acted upon.
class SignalBase : public QWidget
{
    Q_OBJECT
public:
    explicit SignalBase(QWidget *parent = nullptr);

signals:
    void Remove(QString category, QString name);
    void RemoveWidget(QVariant data);
    void Edit(QString category, QString name);

protected:
    // The shared parts of every icon tile: its preferred size from the page
    // it sits on, and its painting (grey rounded tile, picture, title).
    QSize iconSizeHint() const;
    void paintIcon(const QPixmap &icon, const QString &title);
};

// An icon tile for one item of type T.
template <typename T>
class IconWidget : public SignalBase
{
public:
    explicit IconWidget(QWidget *parent = nullptr)
        : SignalBase(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    virtual T item() const = 0;
    virtual QPixmap iconPixmap(QSize size) = 0;
    virtual QMetaMethod removeSignal() const = 0;

    QSize sizeHint() const override { return iconSizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override { paintIcon(m_Icon, m_Title); }
    void resizeEvent(QResizeEvent *event) override
    {
        SignalBase::resizeEvent(event);
        const QSize inner(width() - 4, height() - 4);
        if (inner.isValid())
            m_Icon = iconPixmap(inner);
    }

    QPixmap m_Icon;
    T m_Item;
    QString m_Title;
};

// The icon of one stored core fragment, shown on a page of the category popup.
class CoreSampleIcon : public IconWidget<QJsonObject>
{
    Q_OBJECT
public:
    explicit CoreSampleIcon(const QJsonObject &fragment, QWidget *parent = nullptr);

    QJsonObject item() const override { return m_Item; }
    QPixmap iconPixmap(QSize size) override;
    QMetaMethod removeSignal() const override;

    QPixmap thumbnail() const { return m_Thumbnail; }

    // Largest side of an icon picture.
    static constexpr int MaxIconSide = 150;

signals:
    void RemoveCoreSample(const QString &category, const QString &name);
    void EditCoreSample(QJsonObject fragment);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    QPixmap m_Thumbnail;
    bool m_Rendering = false;
};
