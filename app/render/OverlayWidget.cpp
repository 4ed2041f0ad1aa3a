/*
 * Paints labelled values along the bottom edge and keeps anchored child widgets at a fixed
 * distance from the top-right corner. The setters only store a field and call update(); the next
 * paintEvent joins the fields into one line per corner, fits the right-hand font to the width and
 * records what it drew. That font size persists between paints, so each fit starts from the last
 * one.
 */
#include "render/OverlayWidget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>

namespace {
QFont overlayFont(int pt)
{
    QFont font(QStringLiteral("Arial"), pt, QFont::Normal, false);
    return font;
}
} // namespace

OverlayWidget::OverlayWidget(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

int OverlayWidget::rightTextBand()
{
    return 10 + QFontMetrics(overlayFont(kLargestFontPt)).height();
}

void OverlayWidget::setText(const QString& field, const QString& text)
{
    textFields.insert(field, text);
    update();
}

void OverlayWidget::clearTexts()
{
    textFields.clear();
    update();
}

void OverlayWidget::setStatusText(const QString& field, const QString& text)
{
    statusFields.insert(field, text);
    update();
}

void OverlayWidget::anchorWidget(QWidget* widget, QPoint offset)
{
    if (!widget)
        return;
    widget->setParent(this);
    anchored.insert(widget, offset);
    // An 800 wide overlay, an offset of 10 and a 100 wide widget give x = 690. The widget's width
    // is read here and in resizeEvent only, so a later change of its own size waits for the next
    // resize.
    widget->move(width() - offset.x() - widget->width(), offset.y());
    widget->show();
}

QPoint OverlayWidget::takeWidget(QWidget* widget)
{
    // The widget stays a child of the overlay. Take it out before deleting it, because resizeEvent
    // dereferences each key; an unknown widget gives QPoint(0, 0).
    return anchored.take(widget);
}

void OverlayWidget::resizeEvent(QResizeEvent* event)
{
    for (auto it = anchored.cbegin(); it != anchored.cend(); ++it)
        it.key()->move(event->size().width() - it.value().x() - it.key()->width(), it.value().y());
    QWidget::resizeEvent(event);
}

void OverlayWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(Qt::green));

    QString text;
    // QMap iterates in key order, so the fields appear sorted by name, whatever order they were
    // set in.
    for (auto it = textFields.cbegin(); it != textFields.cend(); ++it)
        text += QStringLiteral("    ") + it.key() + QStringLiteral(": ") + it.value();
    const int ascent = QFontMetrics(overlayFont(fontPt)).ascent();
    QFont font = overlayFont(fontPt);
    QSize size = QFontMetrics(font).size(Qt::TextSingleLine, text);
    // An empty text keeps the size it has.
    while (!text.isEmpty() && size.width() > width() && fontPt > kSmallestFontPt) {
        font = overlayFont(--fontPt);
        size = QFontMetrics(font).size(Qt::TextSingleLine, text);
    }
    // Growing waits until the line takes under half the width, while shrinking starts above the
    // full width. Between the two the font stays put, so small changes of text or size don't make
    // it flicker.
    while (!text.isEmpty() && fontPt < kLargestFontPt && size.width() < width() / 2) {
        font = overlayFont(++fontPt);
        size = QFontMetrics(font).size(Qt::TextSingleLine, text);
    }
    rightText = text;
    // The right margin is 10 pixels per field: at width 800, three fields in a 300 wide line start
    // at x = 800 - 30 - 300 = 470.
    rightOrigin = QPoint(width() - 10 * int(textFields.size()) - size.width(), height() - 10 - size.height() + ascent);
    rightRect = text.isEmpty() ? QRect()
                               : QRect(QPoint(rightOrigin.x(), rightOrigin.y() - QFontMetrics(font).ascent()), size);
    painter.setFont(font);
    painter.drawText(rightOrigin, text);

    QString status;
    for (auto it = statusFields.cbegin(); it != statusFields.cend(); ++it)
        if (!it.value().isEmpty())
            status += it.key() + QStringLiteral(": ") + it.value() + QStringLiteral("  ");
    leftText = status;
    if (!status.isEmpty()) {
        const QFont small = overlayFont(12);
        const QFontMetrics metrics(small);
        const QSize s = metrics.size(Qt::TextSingleLine, status);
        painter.setFont(small);
        painter.drawText(QPoint(10, height() - 10 - s.height() + metrics.ascent()), status);
    }
    painter.end();
    QWidget::paintEvent(event);
}
