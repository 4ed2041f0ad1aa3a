/*
 * Drives the colour mixer: it keeps a source and a target colour, lays out captioned columns for
 * them and for the gradient swatches, and recomputes the swatches when a colour or the step count
 * changes. Changes arrive from the colour dialogs, the screen picker, the endpoint swatches'
 * ColorChanged signal or the step box, and each path ends in rebuildGradient. That method matches
 * the number of swatches to the steps, tears down the old columns and builds new ones. The stored
 * colours are the truth, and restyleEndpoints hands them to the endpoint swatches. While a pick
 * runs, the widget holds the mouse and keyboard grabs and an application-wide event filter, all of
 * which stopPicker must give back.
 */
#include "filaments/ColorMixer.h"
#include "filaments/FilamentLibrary.h"

#include <QApplication>
#include <QBoxLayout>
#include <QColorDialog>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>

#include <algorithm>

namespace {

QLabel *centredCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QBoxLayout *newMainLayout(bool horizontal)
{
    // The casts give both branches one pointer type, which the conditional operator needs.
    QBoxLayout *layout = horizontal ? static_cast<QBoxLayout *>(new QHBoxLayout)
                                    : static_cast<QBoxLayout *>(new QVBoxLayout);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

} // namespace

ColorMixerWidget::ColorMixerWidget(bool horizontal, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
    , horizontal(horizontal)
{
    mainLayout = newMainLayout(horizontal);
    setLayout(mainLayout);

    // The type box must exist before the first connectSwatch call, which connects to it, and
    // before makeGradientSwatch, which reads its current text.
    typeCombo = new QComboBox(this);
    for (const QString &type : FilamentLibrary::instance()->filamentTypes())
        typeCombo->addItem(type.toUpper());
    typeCombo->setCurrentIndex(typeCombo->findText(QStringLiteral("PLA"), Qt::MatchExactly | Qt::MatchCaseSensitive));

    sourceSelect = new QPushButton(tr("Select"), this);
    sourceSelect->setObjectName(QStringLiteral("SelectButton"));
    sourcePicker = new QPushButton(QStringLiteral("💉"), this);
    sourcePicker->setFixedSize(25, 25);
    sourceLabel = new SuggestionLabel(this, true);
    connectSwatch(sourceLabel);

    targetSelect = new QPushButton(tr("Select"), this);
    targetPicker = new QPushButton(QStringLiteral("💉"), this);
    targetPicker->setFixedSize(25, 25);
    targetLabel = new SuggestionLabel(this, true);
    connectSwatch(targetLabel);

    // The value is set before valueChanged is connected, so it does not start a rebuild while the
    // widget is half built.
    stepSpin = new QSpinBox(this);
    stepSpin->setRange(1, 10);
    stepSpin->setValue(4);

    // Seven is 2 * 4 - 1, the number rebuildGradient needs for the initial four steps, so the
    // first rebuild neither adds nor deletes a swatch.
    for (int i = 0; i < 7; ++i)
        suggestionLabels.append(makeGradientSwatch());

    typeCaption = centredCaption(tr("Type"), this);
    stepsCaption = centredCaption(tr("Steps"), this);
    addLeadingColumns();

    connect(sourceSelect, &QPushButton::clicked, this, &ColorMixerWidget::selectSourceColor);
    connect(targetSelect, &QPushButton::clicked, this, &ColorMixerWidget::selectDesiredColor);
    connect(sourcePicker, &QPushButton::clicked, this, &ColorMixerWidget::startSourcePicker);
    connect(targetPicker, &QPushButton::clicked, this, &ColorMixerWidget::startDesiredPicker);
    connect(stepSpin, &QSpinBox::valueChanged, this, &ColorMixerWidget::updateStepCount);
    pickerTimer = new QTimer(this);
    connect(pickerTimer, &QTimer::timeout, this, &ColorMixerWidget::updatePickerColor);

    restyleEndpoints();
    rebuildGradient();
}

// Destroying the widget in the middle of a pick must still release the grabs and take the filter
// off the application. The timer is a child object and is still alive at this point.
ColorMixerWidget::~ColorMixerWidget()
{
    if (isPicking())
        stopPicker();
}

// Endpoints alone feed ColorChanged back into inkwell. Gradient swatches are outputs, so their
// colours must not overwrite the source or target.
void ColorMixerWidget::connectSwatch(SuggestionLabel *swatch)
{
    connect(this, &ColorMixerWidget::CloseTrays, swatch, &SuggestionLabel::closeTray);
    connect(swatch, &QWidget::customContextMenuRequested, this, &ColorMixerWidget::suggestionTrayOpened);
    connect(typeCombo, &QComboBox::currentTextChanged, swatch, &SuggestionLabel::setFilamentType);
    if (swatch->isEndpoint())
        connect(swatch, &SuggestionLabel::ColorChanged, this, &ColorMixerWidget::inkwell);
}

// The current type is handed over explicitly because the connection made afterwards reports later
// changes only.
SuggestionLabel *ColorMixerWidget::makeGradientSwatch()
{
    auto *swatch = new SuggestionLabel(this, false);
    swatch->setFilamentType(typeCombo->currentText());
    connectSwatch(swatch);
    return swatch;
}

void ColorMixerWidget::addLeadingColumns()
{
    for (auto [caption, widget] : {std::pair<QLabel *, QWidget *>{typeCaption, typeCombo}, {stepsCaption, stepSpin}}) {
        auto *column = new QVBoxLayout;
        column->addWidget(caption);
        column->addWidget(widget);
        mainLayout->addLayout(column);
        leadingColumns.append(column);
    }
}

void ColorMixerWidget::restyleEndpoints()
{
    sourceLabel->setColor(sourceColour);
    targetLabel->setColor(targetColour);
}

// Goes from the swatch to its column and from the column to its caption label. Endpoint swatches
// are not in columnLayouts, so they give an empty string even though their columns have captions.
QString ColorMixerWidget::captionOf(const SuggestionLabel *swatch) const
{
    for (auto it = columnLayouts.cbegin(); it != columnLayouts.cend(); ++it) {
        if (it.key() != swatch)
            continue;
        for (const auto &[column, caption] : builtColumns)
            if (column == it.value())
                return caption->text();
    }
    return QString();
}

// Moves in a straight line through CMYK, with t = 0 at the source and t = 1 at the target, and
// goes on to t = 2. With four steps t is 0.25, 0.5, 0.75, then 1.25, 1.5, 1.75 and 2; the target
// itself is left out because it has its own swatch. From white to a magenta of 0.4, t = 1.5 gives
// 0.6 and t = 2 gives 0.8.
QList<QColor> ColorMixerWidget::gradientColors(const QColor &source, const QColor &target, int steps)
{
    float c1, m1, y1, k1, c2, m2, y2, k2;
    source.getCmykF(&c1, &m1, &y1, &k1);
    target.getCmykF(&c2, &m2, &y2, &k2);
    // The part of black that exceeds the strongest ink is moved into all three inks. Pure black
    // (0, 0, 0, 1) has an excess of 1 and becomes (1, 1, 1, 0), so it fades through the inks.
    auto greyExcess = [](float c, float m, float y, float k) {
        const float most = std::max({c, m, y});
        return k > most ? k - most : 0.0f;
    };
    const float f = greyExcess(c1, m1, y1, k1);
    const float e = greyExcess(c2, m2, y2, k2);
    const float C1 = std::min(1.0f, c1 + f);
    const float M1 = std::min(1.0f, m1 + f);
    const float Y1 = std::min(1.0f, y1 + f);
    const float K1 = std::min(1.0f, k1 - f);
    const float dC = std::min(2.0f, c2 + e) - C1;
    const float dM = std::min(2.0f, m2 + e) - M1;
    const float dY = std::min(2.0f, y2 + e) - Y1;
    const float K2 = std::min(2.0f, k2 - e);
    // Both branches come to k2 - k1, because K1 is k1 - f and K2 is k2 - e.
    const float dK = (f == 0.0f && e == 0.0f) ? K2 - K1 : K2 + e - K1 - f;

    // Extrapolated values can leave the range setCmykF accepts, so they are clamped. From black to
    // white at t = 1.25, each ink is 1 - 1.25 = -0.25 and becomes 0, which gives white.
    auto clamp01 = [](float v) { return std::max(0.0f, std::min(1.0f, v)); };
    auto colourAt = [&](float t, float black) {
        QColor colour;
        colour.setCmykF(clamp01(C1 + dC * t), clamp01(M1 + dM * t), clamp01(Y1 + dY * t), clamp01(black), 1.0f);
        return colour;
    };
    QList<QColor> colours;
    // Guards the divisions below against a step count of zero or less; such a count gives one
    // colour, at t = 2.
    const int n = std::max(1, steps);
    for (int k = 1; k < n; ++k) {
        const float t = float(k) / float(n);
        colours.append(colourAt(t, K1 - f + dK * t));
    }
    for (int j = 1; j <= n; ++j) {
        const float t = 1.0f + float(j) / float(n);
        colours.append(colourAt(t, k1 - e + dK * t));
    }
    return colours;
}

// Registers the column in builtColumns, which is how clearColumns finds it again. A column added
// to mainLayout by another route would survive a rebuild.
QVBoxLayout *ColorMixerWidget::captionedColumn(const QString &caption)
{
    auto *column = new QVBoxLayout;
    QLabel *label = centredCaption(caption, this);
    column->addWidget(label);
    mainLayout->addLayout(column);
    builtColumns.append({column, label});
    return column;
}

void ColorMixerWidget::clearColumns()
{
    // Deleting a column leaves its widgets alive; only the caption goes.
    for (SuggestionLabel *swatch : std::as_const(suggestionLabels))
        if (auto *column = columnLayouts.value(swatch))
            column->removeWidget(swatch);
    // The buttons and swatches belong to this widget and not to the layouts, so they outlive the
    // columns and can be placed again.
    for (const auto &[column, caption] : std::as_const(builtColumns)) {
        delete caption;
        mainLayout->removeItem(column);
        delete column;
    }
    // Both containers hold pointers to the columns just deleted, so they have to be emptied
    // together.
    builtColumns.clear();
    columnLayouts.clear();
}

void ColorMixerWidget::rebuildGradient()
{
    const int n = stepSpin->value();
    const int needed = 2 * n - 1;
    while (suggestionLabels.size() < needed)
        suggestionLabels.append(makeGradientSwatch());
    // Surplus swatches go from the end. The deleted pointer stays behind as a key in
    // columnLayouts, but clearColumns looks up the remaining swatches only and then empties the
    // map.
    while (suggestionLabels.size() > needed) {
        SuggestionLabel *last = suggestionLabels.takeLast();
        if (auto *column = columnLayouts.value(last))
            column->removeWidget(last);
        delete last; // takes its tray along
    }
    clearColumns();

    auto endpointColumn = [this](const QString &caption, QWidget *select, QWidget *picker, QWidget *swatch) {
        QVBoxLayout *column = captionedColumn(caption);
        auto *row = new QHBoxLayout;
        row->addWidget(select);
        row->addWidget(picker);
        row->addWidget(swatch);
        column->addLayout(row);
    };
    auto gradientColumn = [this, n](int k, SuggestionLabel *swatch) {
        QVBoxLayout *column = captionedColumn(QStringLiteral("%1/%2").arg(k).arg(n));
        column->addWidget(swatch, 0, Qt::AlignHCenter);
        columnLayouts.insert(swatch, column);
        swatch->show();
    };
    // Columns are added in display order. Step k = n is the target, so the swatches after it sit
    // one index lower: with n = 4, caption 3/4 uses index 2 and 5/4 uses index 3.
    endpointColumn(tr("Start Color"), sourceSelect, sourcePicker, sourceLabel);
    for (int k = 1; k <= n - 1; ++k)
        gradientColumn(k, suggestionLabels[k - 1]);
    endpointColumn(tr("Target Color"), targetSelect, targetPicker, targetLabel);
    for (int k = n + 1; k <= 2 * n; ++k)
        gradientColumn(k, suggestionLabels[k - 2]);

    const QList<QColor> colours = gradientColors(sourceColour, targetColour, n);
    for (int i = 0; i < suggestionLabels.size(); ++i)
        suggestionLabels[i]->setColor(colours.value(i));
    adjustSize();
    update();
}

void ColorMixerWidget::setHorizontal(bool value)
{
    if (value == horizontal)
        return;
    horizontal = value;
    clearColumns();
    // Deleting the layout items frees the caption, type box and step box from the old columns
    // without deleting the widgets.
    for (QLayout *column : std::as_const(leadingColumns)) {
        while (column->count() > 0)
            delete column->takeAt(0);
    }
    leadingColumns.clear();
    // A widget takes a new layout only once its old one is gone, so the delete has to come before
    // setLayout. The list was emptied first because its pointers die here.
    delete mainLayout; // deletes the leading columns with it
    mainLayout = newMainLayout(horizontal);
    setLayout(mainLayout);
    addLeadingColumns();
    restyleEndpoints();
    rebuildGradient();
}

// A cancelled dialog returns an invalid colour, which leaves the source and the gradient
// untouched.
void ColorMixerWidget::selectSourceColor()
{
    emit CloseTrays(nullptr);
    const QColor colour = QColorDialog::getColor(sourceColour, this, QString());
    if (!colour.isValid())
        return;
    sourceColour = colour;
    restyleEndpoints();
    rebuildGradient();
}

void ColorMixerWidget::selectDesiredColor()
{
    emit CloseTrays(nullptr);
    const QColor colour = QColorDialog::getColor(targetColour, this, QString());
    if (!colour.isValid())
        return;
    targetColour = colour;
    restyleEndpoints();
    rebuildGradient();
}

void ColorMixerWidget::updateStepCount(int)
{
    rebuildGradient();
}

// Any swatch other than the source counts as the target, which holds because connectSwatch
// connects this slot to endpoints alone. The colour is read from the swatch, so just the gradient
// is rebuilt.
void ColorMixerWidget::inkwell(const SuggestionLabel *source)
{
    if (!source)
        return;
    if (source == sourceLabel)
        sourceColour = source->color();
    else
        targetColour = source->color();
    rebuildGradient();
}

// The signal carries a position and not the swatch, so the swatch comes from sender(). Called
// directly, outside a signal, this does nothing.
void ColorMixerWidget::suggestionTrayOpened()
{
    if (auto *swatch = qobject_cast<SuggestionLabel *>(sender()))
        emit CloseTrays(swatch);
}

void ColorMixerWidget::hideEvent(QHideEvent *event)
{
    emit CloseTrays(nullptr);
    QWidget::hideEvent(event);
}

void ColorMixerWidget::startSourcePicker()
{
    startPicker(true);
}

void ColorMixerWidget::startDesiredPicker()
{
    startPicker(false);
}

// Exactly one of the two flags is set, and it tells the preview and the commit which endpoint to
// use. The grabs bring input here when the pointer is elsewhere, and the application filter sees
// events before their receivers do.
void ColorMixerWidget::startPicker(bool source)
{
    emit CloseTrays(nullptr);
    pickingSource = source;
    pickingTarget = !source;
    setCursor(Qt::CrossCursor);
    pickerTimer->start(kPickerInterval);
    grabMouse();
    grabKeyboard();
    qApp->installEventFilter(this);
}

// Clears the picking flags, so a caller that needs to know which endpoint was picked must read
// them before this call.
void ColorMixerWidget::stopPicker()
{
    pickerTimer->stop();
    releaseMouse();
    releaseKeyboard();
    qApp->removeEventFilter(this);
    setCursor(Qt::ArrowCursor);
    pickingSource = false;
    pickingTarget = false;
}

std::optional<QColor> ColorMixerWidget::readScreenPixel()
{
    const QPoint pos = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(pos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    // The grab takes coordinates relative to the screen: with a screen starting at x = 1920, a
    // cursor at 2000 becomes 80.
    const QPoint local = pos - screen->geometry().topLeft();
    const QImage image = screen->grabWindow(0, local.x(), local.y(), 1, 1).toImage();
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return std::nullopt;
    QColor colour = image.pixelColor(0, 0);
    colour.setAlpha(255);
    return colour;
}

// Previews the pixel through the style sheet and leaves sourceColour and targetColour alone, which
// is what lets cancelPick go back to them.
void ColorMixerWidget::updatePickerColor()
{
    SuggestionLabel *swatch = pickingSource ? sourceLabel : pickingTarget ? targetLabel : nullptr;
    if (!swatch)
        return;
    if (const auto colour = readScreenPixel())
        swatch->setStyleSheet(QStringLiteral("background-color: %1").arg(colour->name()));
}

// The guard makes a call outside a pick harmless. The pixel is stored before stopPicker, because
// the assignment chooses its endpoint by pickingSource.
void ColorMixerWidget::commitPick()
{
    if (!isPicking())
        return;
    // A platform that grants no screen image (Wayland) leaves the colour as it was.
    if (const auto colour = readScreenPixel())
        (pickingSource ? sourceColour : targetColour) = *colour;
    stopPicker();
    restyleEndpoints();
    rebuildGradient();
}

void ColorMixerWidget::cancelPick()
{
    stopPicker();
    restyleEndpoints();
    rebuildGradient();
}

void ColorMixerWidget::handleGlobalClick()
{
    commitPick();
}

// During a pick any mouse button commits and Escape cancels. Returning true swallows the event, so
// the click does not also press the control under the pointer.
bool ColorMixerWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (isPicking()) {
        if (event->type() == QEvent::MouseButtonPress) {
            commitPick();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            cancelPick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
