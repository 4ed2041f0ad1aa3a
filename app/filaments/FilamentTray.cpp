/*
 * Shows a small frameless window listing the filaments closest in colour to a given one, and lets
 * a row be dragged out as JSON. The constructor builds the header, sets the colour and then fills
 * the rows. nearestFilaments does the ranking, and trayRows ties each pair of labels to its
 * filament so that a mouse press can be traced back to a record. An event filter on the whole
 * application hides the window when a press lands outside it, and a finished drag hides it too.
 */
#include "filaments/ColorMixer.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

FilamentTray::FilamentTray(const QColor &colour, const QList<FilamentDefPtr> &filaments, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
    , trayColour(colour)
{
    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(5, 5, 5, 5);
    mainLayout->setSpacing(2);
    auto *header = new QHBoxLayout;
    headerSwatch = new QLabel(this);
    headerSwatch->setFixedSize(20, 20);
    headerLabel = new QLabel(this);
    headerLabel->setEnabled(false);
    header->addWidget(headerSwatch);
    header->addWidget(headerLabel);
    header->addStretch();
    mainLayout->addLayout(header);
    // Must come before populate, which ranks against trayColour. setColor alone touches only the
    // header, not the rows.
    setColor(colour);
    populate(filaments);
    // Installed on the application rather than on this widget, so that presses in the program's
    // other windows reach eventFilter.
    qApp->installEventFilter(this);
}

FilamentTray::~FilamentTray()
{
    qApp->removeEventFilter(this);
}

QPixmap FilamentTray::colourSquare(const QColor &colour)
{
    QPixmap pixmap(20, 20);
    // A new pixmap has undefined contents; the clear fill keeps the corners outside the rounded
    // square transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(0, 0, 20, 20), 5.0, 5.0);
    return pixmap;
}

QString FilamentTray::headerText() const
{
    return QStringLiteral("%1 (RGB: %2, %3, %4)")
        .arg(trayColour.name())
        .arg(trayColour.red())
        .arg(trayColour.green())
        .arg(trayColour.blue());
}

void FilamentTray::setColor(const QColor &colour)
{
    trayColour = colour;
    headerSwatch->setPixmap(colourSquare(colour));
    headerLabel->setText(headerText());
}

FilamentTray::Ranked FilamentTray::nearestFilaments(const QColor &colour, const QList<FilamentDefPtr> &filaments)
{
    return nearestFilaments(colorToLab(colour.toRgb()), filaments);
}

// Ranks owned and unowned matches apart, so an owned filament is listed before a closer unowned
// one. Unowned matches only fill the rows the owned ones leave: were kMaxRows 10, then 7 owned and
// 20 unowned matches would give 7 + 3 rows, and 12 owned ones 10 + 0.
FilamentTray::Ranked FilamentTray::nearestFilaments(const Lab &lab, const QList<FilamentDefPtr> &filaments)
{
    Ranked owned;
    Ranked unowned;
    for (const FilamentDefPtr &filament : filaments) {
        if (!filament)
            continue;
        const double d = deltaE2000(lab, filament->lab);
        // The negated less-than also drops a NaN distance, which would break the ordering
        // partial_sort relies on.
        if (!(d < kMaxDeltaE))
            continue;
        (filament->owned ? owned : unowned).emplace_back(d, filament);
    }
    // Only the first rows are shown: a partial sort keeps large libraries cheap.
    auto byDistance = [](const auto &a, const auto &b) { return a.first < b.first; };
    const size_t ownedShown = std::min<size_t>(kMaxRows, owned.size());
    std::partial_sort(owned.begin(), owned.begin() + ownedShown, owned.end(), byDistance);
    owned.resize(ownedShown);
    const size_t unownedShown = std::min<size_t>(kMaxRows - ownedShown, unowned.size());
    std::partial_sort(unowned.begin(), unowned.begin() + unownedShown, unowned.end(), byDistance);
    unowned.resize(unownedShown);
    owned.insert(owned.end(), unowned.begin(), unowned.end());
    return owned;
}

void FilamentTray::clearRows()
{
    // The labels are children of the tray, not of the row layouts, so deleting a layout would
    // leave them behind.
    for (const TrayRow &row : trayRows) {
        delete row.swatch;
        delete row.text;
    }
    trayRows.clear();
    qDeleteAll(headings);
    headings.clear();
    for (QLayout *layout : rowLayouts) {
        mainLayout->removeItem(layout);
        delete layout;
    }
    rowLayouts.clear();
}

void FilamentTray::populate(const QList<FilamentDefPtr> &filaments)
{
    clearRows();
    const Ranked listed = nearestFilaments(trayColour, filaments);
    auto addHeading = [this](const QString &text) {
        auto *heading = new QLabel(text, this);
        headings.append(heading);
        mainLayout->addWidget(heading);
    };
    bool unownedHeading = false;
    addHeading(tr("Owned"));
    for (const auto &[d, filament] : listed) {
        // One flag is enough because the ranked list has its owned entries first.
        if (!filament->owned && !unownedHeading) {
            addHeading(tr("Unowned"));
            unownedHeading = true;
        }
        auto *rowLayout = new QHBoxLayout;
        auto *swatch = new QLabel(this);
        swatch->setFixedSize(20, 20);
        swatch->setPixmap(colourSquare(filament->color));
        auto *text = new QLabel(this);
        // Brand and name come from files of any origin: never rich text.
        text->setTextFormat(Qt::PlainText);
        text->setText(QStringLiteral("%1 %2 (ΔE: %3)").arg(filament->brand, filament->name).arg(d, 0, 'f', 2));
        text->setProperty("suggestion", QColor(QStringLiteral("#7f7f7f")));
        text->setStyleSheet(QStringLiteral("QLabel[suggestion]:hover{background-color : #8f8f8f;}"));
        rowLayout->addWidget(swatch);
        rowLayout->addWidget(text);
        rowLayout->addStretch();
        mainLayout->addLayout(rowLayout);
        rowLayouts.append(rowLayout);
        trayRows.append({swatch, text, filament});
    }
    // Both headings appear even when no unowned filament matched.
    if (!unownedHeading)
        addHeading(tr("Unowned"));
    adjustSize();
}

bool FilamentTray::eventFilter(QObject *watched, QEvent *event)
{
    if (isVisible() && event->type() == QEvent::MouseButtonPress) {
        const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        // For a window, geometry() is in screen coordinates, hence the global position. The press
        // is not consumed and still goes on to its target.
        if (!geometry().contains(global))
            hide();
    }
    return QWidget::eventFilter(watched, event);
}

QMimeData *FilamentTray::mimeDataFor(const FilamentDefPtr &filament)
{
    auto *data = new QMimeData;
    if (filament)
        data->setData(QStringLiteral("application/json"),
                      QJsonDocument(filament->toJson(false)).toJson(QJsonDocument::Indented));
    return data;
}

void FilamentTray::execDrag(const TrayRow &row)
{
    // Needs a non-null filament, which holds for rows made by populate since nearestFilaments
    // skips null entries. The drag takes ownership of the mime data.
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeDataFor(row.filament));
    drag->setPixmap(colourSquare(row.filament->color));
    drag->setHotSpot(QPoint(0, 0));
    drag->exec(Qt::CopyAction);
}

void FilamentTray::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        hide();
        return;
    }
    const QPoint pos = event->position().toPoint();
    for (const TrayRow &row : trayRows) {
        if (row.swatch->geometry().contains(pos) || row.text->geometry().contains(pos)) {
            // The drag runs an event loop in which trayRows may be rebuilt, so the row is copied
            // rather than referenced.
            const TrayRow taken = row;
            execDrag(taken);
            hide();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}
