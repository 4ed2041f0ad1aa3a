#pragma once

#include "filaments/FilamentDef.h"

#include <QColor>
#include <QLabel>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

// The colour mixer: a row of swatches from a source colour towards a target
// colour and past it, each opening a tray of the library filaments nearest
// to its colour.
class FilamentTray;
class QBoxLayout;
class QComboBox;
class QMimeData;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

// The pop-up list of the filaments nearest to one swatch colour.
class FilamentTray : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kMaxDeltaE = 15.0;
    static constexpr int kMaxRows = 10;

    struct TrayRow
    {
        QLabel *swatch = nullptr;
        QLabel *text = nullptr;
        FilamentDefPtr filament;
    };
    using Ranked = std::vector<std::pair<double, FilamentDefPtr>>;

    FilamentTray(const QColor &colour, const QList<FilamentDefPtr> &filaments, QWidget *parent);
    ~FilamentTray() override;

    void setColor(const QColor &colour);
    void populate(const QList<FilamentDefPtr> &filaments);

    // The filaments listed for a colour, owned first, each part sorted by
    // distance: at most kMaxRows in all, every distance below kMaxDeltaE.
    static Ranked nearestFilaments(const QColor &colour, const QList<FilamentDefPtr> &filaments);
    static Ranked nearestFilaments(const Lab &lab, const QList<FilamentDefPtr> &filaments);
    // What a drag out of the tray carries; separate because a drag blocks.
    static QMimeData *mimeDataFor(const FilamentDefPtr &filament);
    static QPixmap colourSquare(const QColor &colour);

    QColor color() const { return trayColour; }
    const QList<TrayRow> &rows() const { return trayRows; }
    QString headerText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void clearRows();
    void execDrag(const TrayRow &row);

    QColor trayColour;
    QVBoxLayout *mainLayout = nullptr;
    QLabel *headerSwatch = nullptr;
    QLabel *headerLabel = nullptr;
    QList<TrayRow> trayRows;
    QList<QWidget *> headings;
    QList<QLayout *> rowLayouts;
};

// One colour swatch of the mixer; endpoint swatches accept dropped
// filaments.
class SuggestionLabel : public QLabel
{
    Q_OBJECT

public:
    explicit SuggestionLabel(QWidget *parent = nullptr, bool endpoint = false);

    void setColor(const QColor &colour);
    QColor color() const { return swatchColour; }
    QString filamentType() const { return type; }
    bool isEndpoint() const { return endpoint; }
    FilamentTray *filamentTray() const { return tray; }

    // Takes the colour of a dropped filament; false (nothing changed) for
    // anything that is not one the library can use.
    bool takeDrop(const QMimeData *data);
    static bool acceptsMime(const QMimeData *data);

signals:
    void ColorChanged(SuggestionLabel *source);

public slots:
    void setFilamentType(const QString &value);
    void closeTray(const SuggestionLabel *source);
    void showFilamentTray(const QPoint &pos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QColor swatchColour;
    QString type = QStringLiteral("PLA");
    FilamentTray *tray = nullptr;
    bool endpoint = false;
};

class ColorMixerWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPickerInterval = 50;

    explicit ColorMixerWidget(bool horizontal, QWidget *parent = nullptr);
    ~ColorMixerWidget() override;

    void setHorizontal(bool horizontal);
    bool isHorizontal() const { return horizontal; }

    // Colours of the 2N-1 gradient swatches for N steps: N-1 between source
    // and target, then N past the target up to t = 2.
    static QList<QColor> gradientColors(const QColor &source, const QColor &target, int steps);
    // The screen pixel under the cursor; nothing when the platform gives no
    // image (Wayland).
    static std::optional<QColor> readScreenPixel();

    QColor sourceColor() const { return sourceColour; }
    QColor targetColor() const { return targetColour; }
    SuggestionLabel *sourceSwatch() const { return sourceLabel; }
    SuggestionLabel *targetSwatch() const { return targetLabel; }
    const QList<SuggestionLabel *> &suggestions() const { return suggestionLabels; }
    QComboBox *typeBox() const { return typeCombo; }
    QSpinBox *stepBox() const { return stepSpin; }
    // The caption over a gradient swatch; empty when it has none.
    QString captionOf(const SuggestionLabel *swatch) const;
    bool isPickingSource() const { return pickingSource; }
    bool isPickingTarget() const { return pickingTarget; }
    bool isPicking() const { return pickingSource || pickingTarget; }

signals:
    void CloseTrays(const SuggestionLabel *source);

public slots:
    void selectSourceColor();
    void selectDesiredColor();
    void startSourcePicker();
    void startDesiredPicker();
    void updatePickerColor();
    void handleGlobalClick();
    void updateStepCount(int value);
    void inkwell(const SuggestionLabel *source);
    void suggestionTrayOpened();

protected:
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startPicker(bool source);
    void stopPicker();
    void commitPick();
    void cancelPick();
    void rebuildGradient();
    void connectSwatch(SuggestionLabel *swatch);
    SuggestionLabel *makeGradientSwatch();
    void clearColumns();
    void addLeadingColumns();
    QVBoxLayout *captionedColumn(const QString &caption);
    void restyleEndpoints();

    QComboBox *typeCombo = nullptr;
    QPushButton *sourceSelect = nullptr;
    QPushButton *targetSelect = nullptr;
    QPushButton *sourcePicker = nullptr;
    QPushButton *targetPicker = nullptr;
    SuggestionLabel *sourceLabel = nullptr;
    SuggestionLabel *targetLabel = nullptr;
    QList<SuggestionLabel *> suggestionLabels;
    QLabel *typeCaption = nullptr;
    QLabel *stepsCaption = nullptr;
    QColor sourceColour = QColor(Qt::black);
    QColor targetColour = QColor(Qt::gray);
    bool pickingSource = false;
    bool pickingTarget = false;
    QTimer *pickerTimer = nullptr;
    QSpinBox *stepSpin = nullptr;
    bool horizontal = true;
    QBoxLayout *mainLayout = nullptr;
    QMap<SuggestionLabel *, QVBoxLayout *> columnLayouts;
    // Every captioned column the last rebuild made (endpoints included), with
    // its caption.
    QList<std::pair<QBoxLayout *, QLabel *>> builtColumns;
    QList<QLayout *> leadingColumns;
};
