/*
 * Turns a stored fragment into a clickable tile with a picture and a title. The picture comes from
 * the decoded thumbnail or, failing that, from rendering the tile itself once and keeping the
 * result. A resize asks iconPixmap() for a picture that fits, and painting then draws the copy
 * kept from that call. Right-click choices and the Delete key leave the tile as signals; nothing
 * is removed or edited here.
 */
#include "layers/CoreSampleIcon.h"

#include "layers/CategoryPopup.h"

#include <QAction>
#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
// A thumbnail is 80 pixels wide and 15 pixels per layer tall; these bounds
// leave room for any real one while refusing pictures meant to exhaust memory.
constexpr int MaxThumbnailSide = 32768;
// Needed beside the side limit, which alone would admit 32768 x 32768, over a billion pixels. A
// preview of 1999 layers is 80 x 30000, or 2.4 million pixels, and passes.
constexpr qint64 MaxThumbnailPixels = 16 * 1024 * 1024;
} // namespace

QPixmap decodeFragmentThumbnail(const QString &base64)
{
    if (base64.isEmpty())
        return {};
    QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead())
        return {};
    // The size is checked before read() decodes the picture and allocates memory for it. Sides are
    // tested first, so the product never exceeds 2^30.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaxThumbnailSide || size.height() > MaxThumbnailSide
        || qint64(size.width()) * size.height() > MaxThumbnailPixels)
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    return QPixmap::fromImage(image);
}

SignalBase::SignalBase(QWidget *parent)
    : QWidget(parent)
{
}

QSize SignalBase::iconSizeHint() const
{
    if (!parentWidget())
        return QSize(40, 80);
    const QWidget *reference = nullptr;
    // Stops at the nearest CategoryContent; if there is none, the topmost ancestor is the
    // reference. It can't stay null, because a parent was found above.
    for (const QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        reference = ancestor;
        if (qobject_cast<const CategoryContent *>(ancestor))
            break;
    }
    qDebug() << "Popup Size " << reference->size();
    // The shorter dimension of the page loses 20 pixels: a 100 x 150 page gives 80 x 150, and a
    // 400 x 120 page gives 400 x 100. A square page loses height.
    if (reference->width() < reference->height())
        return QSize(reference->width() - 20, reference->height());
    return QSize(reference->width(), reference->height() - 20);
}

void SignalBase::paintIcon(const QPixmap &icon, const QString &title)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tile is opaque: its rounded corners show the page behind it.
    painter.fillRect(rect(), palette().window());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::lightGray);
    painter.drawRoundedRect(rect(), 10, 10);

    QPainterPath clip;
    const QRect inner(2, 2, width() - 4, height() - 4);
    clip.addRoundedRect(inner, 8, 8);
    // The clip stays in force for the rest of the function, so both picture and title keep inside
    // the 2-pixel grey rim.
    painter.setClipPath(clip);
    if (!icon.isNull())
        painter.drawPixmap(inner, icon);

    if (title.isEmpty())
        return;
    QFont font(QStringLiteral("arial"));
    font.setPointSize(9);
    font.setWeight(QFont::Weight(1000));
    painter.setFont(font);
    const int flags = Qt::AlignLeft | Qt::TextWordWrap;
    // Measured with the heavier of the two weights used below. A title that wraps to more than the
    // tile's height is moved to the tooltip, and the picture stays without text.
    const QRect measured = QFontMetrics(font).boundingRect(QRect(0, 0, width() - 20, height() - 20), flags, title);
    if (measured.height() > height()) {
        qWarning() << "Unable to put title into box";
        setToolTip(title);
        return;
    }
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(10, 18), measured.size()), flags, title);
    // The same text is drawn again, lighter, in white and 2 pixels lower, so the black copy forms
    // an edge that keeps it readable on pale pictures.
    font.setWeight(QFont::Weight(600));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(QPoint(10, 20), measured.size()), flags, title);
}

CoreSampleIcon::CoreSampleIcon(const QJsonObject &fragment, QWidget *parent)
    : IconWidget<QJsonObject>(parent)
{
    m_Item = fragment;
    setStyleSheet(QStringLiteral("QLabel{background-color:rgba(0,0,0,0);}"));
    setFixedWidth(80);
    m_Title = fragment.value(QLatin1String("name")).toString();
    if (fragment.contains(QLatin1String("thumbnail")))
        m_Thumbnail = decodeFragmentThumbnail(fragment.value(QLatin1String("thumbnail")).toString());
}

// Chooses by the width when it is not 0, otherwise by the height. The self-rendered picture is
// stored in m_Thumbnail, so later calls scale it like a decoded one and thumbnail() returns it
// too.
QPixmap CoreSampleIcon::iconPixmap(QSize size)
{
    if (m_Thumbnail.isNull()) {
        if (m_Rendering)
            return {};
        // A tile with no picture of its own is square when only one side
        // is asked for, so that it never collapses to nothing.
        int w = size.width() > 0 ? size.width() : size.height();
        int h = size.height() > 0 ? size.height() : size.width();
        w = qMin(w, MaxIconSide);
        h = qMin(h, MaxIconSide);
        if (w <= 0 || h <= 0)
            return {};
        // setFixedSize() and render() can both deliver a resize event, which calls this method
        // again. The flag makes that inner call return a null pixmap instead of recursing.
        m_Rendering = true;
        setFixedSize(w, h);
        QPixmap picture(w, h);
        picture.fill(Qt::transparent);
        render(&picture, QPoint(), QRegion(0, 0, w, h), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        m_Rendering = false;
        m_Thumbnail = picture;
        return picture;
    }
    if (size.width() != 0) {
        // Scaling keeps the proportions, so tall thumbnails can exceed the limit: 80 x 600 at
        // width 76 becomes 570 tall and is redone from the original as 20 x 150.
        QPixmap scaled = m_Thumbnail.scaledToWidth(size.width(), Qt::SmoothTransformation);
        if (scaled.height() > MaxIconSide)
            scaled = m_Thumbnail.scaledToHeight(MaxIconSide, Qt::SmoothTransformation);
        return scaled;
    }
    if (size.height() <= 0)
        return {};
    return m_Thumbnail.scaledToHeight(size.height(), Qt::SmoothTransformation);
}

QMetaMethod CoreSampleIcon::removeSignal() const
{
    const QMetaObject *meta = metaObject();
    // The lookup needs the normalized signature, without const, references or spaces. If the
    // signal's parameters change, this string must follow, or the index is -1 and the returned
    // method is invalid.
    return meta->method(meta->indexOfSignal("RemoveCoreSample(QString,QString)"));
}

void CoreSampleIcon::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        // The menu lives on the stack with the tile as its parent, so receivers of the signals
        // below must not delete the tile directly; deleteLater() is fine.
        QMenu menu(tr("Core Fragment Options"), this);
        menu.setTitle(tr("Core Fragment Options"));
        QAction *remove = menu.addAction(tr("Delete"));
        remove->setShortcut(QKeySequence(Qt::Key_Delete));
        QAction *edit = menu.addAction(tr("Edit"));
        edit->setShortcut(QKeySequence(Qt::Key_E));
        QAction *chosen = CategoryContent::menuRunner(&menu, event->globalPosition().toPoint());
        if (chosen == remove) {
            emit RemoveWidget(QVariant::fromValue(m_Item));
            return;
        }
        if (chosen == edit) {
            emit EditCoreSample(m_Item);
            return;
        }
    }
    IconWidget<QJsonObject>::mouseReleaseEvent(event);
}

void CoreSampleIcon::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete) {
        // The key sends category and name, while the menu's Delete sends the whole fragment
        // through RemoveWidget.
        emit RemoveCoreSample(m_Item.value(QLatin1String("category")).toString(),
                              m_Item.value(QLatin1String("name")).toString());
        return;
    }
    IconWidget<QJsonObject>::keyReleaseEvent(event);
}
