/*
 * Implements a small colour swatch that opens a tray of filaments on a click and, when it is an
 * endpoint, also takes its colour from a dropped filament. The tray is built on first use, then
 * refilled from the library for the current type each time it reopens. A drag is judged by its
 * formats alone; the drop then parses the data, sets the colour and emits ColorChanged.
 */
#include "filaments/ColorMixer.h"
#include "filaments/FilamentLibrary.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QUuid>

namespace {
const QString kJsonMime = QStringLiteral("application/json");
const QString kUuidMime = QStringLiteral("text/uuid");
} // namespace

SuggestionLabel::SuggestionLabel(QWidget *parent, bool endpoint)
    : QLabel(parent)
    , endpoint(endpoint)
{
    setFixedSize(25, 25);
    setStyleSheet(QStringLiteral("border-radius: 5px;"));
    setMouseTracking(true);
    setAcceptDrops(endpoint);
    // With this policy a context-menu request arrives as a signal, so mousePressEvent() needs to
    // handle only the left button.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &SuggestionLabel::showFilamentTray);
}

void SuggestionLabel::setColor(const QColor &colour)
{
    swatchColour = colour;
    if (endpoint) {
        // The border contrasts with the fill by HSL lightness: white (1.0) gets a black border,
        // pure yellow (0.5) a white one.
        const QString border = colour.lightnessF() > 0.6 ? QStringLiteral("#000000") : QStringLiteral("#ffffff");
        setStyleSheet(QStringLiteral("SuggestionLabel{background-color: %1; border: 2px solid %2; border-radius: 5px;}")
                          .arg(colour.name(), border));
    } else {
        setStyleSheet(QStringLiteral("SuggestionLabel{background-color: %1; border-radius: 5px;}").arg(colour.name()));
    }
}

// Takes effect the next time the tray opens, when its list is fetched again.
void SuggestionLabel::setFilamentType(const QString &value)
{
    type = value;
}

// The swatch passed as source keeps its tray open; a null source closes it here too.
void SuggestionLabel::closeTray(const SuggestionLabel *source)
{
    if (tray && source != this)
        tray->hide();
}

void SuggestionLabel::showFilamentTray(const QPoint &pos)
{
    const QList<FilamentDefPtr> filaments = FilamentLibrary::instance()->filamentsOfType(type);
    if (tray) {
        if (tray->isVisible()) {
            tray->hide();
            return;
        }
        tray->setColor(swatchColour);
        tray->populate(filaments);
    } else {
        tray = new FilamentTray(swatchColour, filaments, this);
    }

    // Open towards the middle of the main window.
    const QPoint global = mapToGlobal(pos);
    QWidget *window = nullptr;
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (qobject_cast<QMainWindow *>(ancestor)) {
            window = ancestor;
            break;
        }
    }
    // Without a main window: 768 stands in for its height, this swatch's own
    // window for its width.
    const QWidget *reference = window ? window : this->window();
    const QPoint inWindow = reference->mapFromGlobal(global);
    const int height = window ? window->height() : 768;
    // In a 1200 x 800 main window a click at (900, 100) is right of 600 and above 400, so the tray
    // shifts left by its own width and still opens downwards; a tray 300 wide lands at offset
    // (-295, 5).
    const int dy = inWindow.y() > height / 2 ? -tray->height() : 0;
    const int dx = inWindow.x() > reference->width() / 2 ? -tray->width() : 0;
    tray->move(global + QPoint(dx + 5, dy + 5));
    tray->show();
}

void SuggestionLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        showFilamentTray(event->position().toPoint());
    QLabel::mousePressEvent(event);
}

bool SuggestionLabel::acceptsMime(const QMimeData *data)
{
    return data && (data->hasFormat(kJsonMime) || data->hasFormat(kUuidMime));
}

// Every refusal returns before setColor(), so a bad drop leaves the swatch unchanged. When both
// formats are present the JSON decides alone: if it is unusable, the UUID is not tried.
bool SuggestionLabel::takeDrop(const QMimeData *data)
{
    if (!data)
        return false;
    FilamentDefPtr filament;
    if (data->hasFormat(kJsonMime)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(data->data(kJsonMime), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return false;
        const QJsonObject object = document.object();
        // A slider selection is no filament, nor is an object whose values
        // a filament cannot hold.
        if (object.contains(QStringLiteral("sliders")) || !FilamentDef::dropProblems(object).isEmpty())
            return false;
        filament = FilamentDef::fromJsonUnregistered(object);
    } else if (data->hasFormat(kUuidMime)) {
        // Malformed text gives a null UUID, which is refused before the library lookup.
        const QUuid uuid = QUuid::fromString(QString::fromUtf8(data->data(kUuidMime)).trimmed());
        if (uuid.isNull())
            return false;
        filament = FilamentLibrary::instance()->FilamentById(uuid);
    }
    if (!filament || filament->brand == QStringLiteral("INVALID"))
        return false;
    // The colour is set first so that receivers of the signal read the new one. setColor() itself
    // emits nothing, so colours set by other code stay silent.
    setColor(filament->color);
    emit ColorChanged(this);
    return true;
}

void SuggestionLabel::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt delivers no drop to a widget that did not accept the drag. The content may still be
    // refused in dropEvent().
    if (acceptsMime(event->mimeData()))
        event->acceptProposedAction();
    else
        QLabel::dragEnterEvent(event);
}

void SuggestionLabel::dropEvent(QDropEvent *event)
{
    if (takeDrop(event->mimeData()))
        event->acceptProposedAction();
}
