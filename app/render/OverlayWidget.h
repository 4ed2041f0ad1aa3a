#pragma once

#include <QMap>
#include <QPoint>
#include <QString>
#include <QWidget>

// A transparent layer over the 3D canvas: labelled values at the bottom right
// (model facts) and bottom left (status such as the SpotFix tolerance), and
// tool widgets kept at a fixed offset from the top-right corner. It takes no
// mouse input.
class OverlayWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLargestFontPt = 16;
    // Below this the text is unreadable anyway; a very narrow canvas clips it.
    static constexpr int kSmallestFontPt = 6;

    explicit OverlayWidget(QWidget* parent = nullptr);

    void setText(const QString& field, const QString& text);
    void clearTexts();
    void setStatusText(const QString& field, const QString& text);
    const QMap<QString, QString>& texts() const { return textFields; }
    const QMap<QString, QString>& statusTexts() const { return statusFields; }

    // Anchors a widget (made a child of the overlay) at x from the right edge
    // and y from the top; takeWidget gives back its offset and forgets it.
    void anchorWidget(QWidget* widget, QPoint offset);
    QPoint takeWidget(QWidget* widget);

    int fontSize() const { return fontPt; }
    // What the last paint drew: the bottom-right and bottom-left texts and
    // where their baselines began (tests and diagnostics).
    QString lastRightText() const { return rightText; }
    QPoint lastRightOrigin() const { return rightOrigin; }
    QString lastLeftText() const { return leftText; }
    // The box the last paint's bottom-right text took; empty without text.
    QRect rightTextRect() const { return rightRect; }
    // How far above the bottom edge the bottom-right text can reach, at its
    // largest font: what a widget placed above it keeps clear of.
    static int rightTextBand();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QMap<QString, QString> textFields;
    QMap<QString, QString> statusFields;
    QMap<QWidget*, QPoint> anchored;
    int fontPt = kLargestFontPt;
    QString rightText;
    QPoint rightOrigin;
    QRect rightRect;
    QString leftText;
};
