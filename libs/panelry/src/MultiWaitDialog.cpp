/*
 * Shows a modal dialog with one progress row per key and closes it once no row is running. A
 * finished row fills its bar, lingers, fades and is then removed; when the last running row
 * finishes, the lingering is cut short and all remaining rows fade together. m_pendingCloseFades
 * counts the removals still awaited before the dialog accepts, and zero means no close is under
 * way. Adding or restarting a row resets that count, so the dialog stays open. Timers and
 * animations look rows up by key, since a row may be gone when they fire.
 */
#include "panelry/MultiWaitDialog.h"

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kLingerMs = 2000;
constexpr int kRowFadeMs = 250;
constexpr int kCloseFadeMs = 180;

// Uses deleteLater because this can run inside the timer's own timeout handler, by way of
// startRowFade.
void disposeLingerTimer(MultiWaitDialog::Row &row)
{
    if (!row.lingerTimer)
        return;
    row.lingerTimer->stop();
    row.lingerTimer->deleteLater();
    row.lingerTimer = nullptr;
}
} // namespace

MultiWaitDialog::MultiWaitDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Working..."));
    setModal(true);
    setWindowFlag(Qt::WindowCloseButtonHint, false);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(10);

    m_headingLabel = new QLabel(this);
    m_headingLabel->setWordWrap(true);
    m_headingLabel->hide();
    outer->addWidget(m_headingLabel);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setMinimumSize(400, 150);
    outer->addWidget(scroll, 1);

    // Created without a parent; the scroll area takes ownership in setWidget.
    m_rowsContainer = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rowsContainer);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    // The stretch stays the last item and pushes the rows to the top.
    m_rowsLayout->addStretch(1);
    scroll->setWidget(m_rowsContainer);

    setMinimumSize(450, 200);
    resize(500, 300);
    setSizeGripEnabled(true);
}

// Cuts the watchers off first, so that no report reaches a dialog being torn down.
MultiWaitDialog::~MultiWaitDialog()
{
    for (Row &row : m_rows)
        removeWatcher(row);
}

// Waits for the event loop, so the layout is measured after the current change is complete. The
// timer is tied to this dialog and does not fire once it is destroyed.
void MultiWaitDialog::scheduleRelayout()
{
    QTimer::singleShot(0, this, &MultiWaitDialog::relayoutAndResize);
}

// Creates the row for a new key; for a known key it changes only the text and leaves the state to
// the caller.
void MultiWaitDialog::ensureRowWidgets(const QString &key, const QString &text)
{
    auto it = m_rows.find(key);
    if (it != m_rows.end()) {
        it->label->setText(text);
        return;
    }

    Row row;
    row.widget = new QWidget(m_rowsContainer);
    auto *layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    row.label = new QLabel(text, row.widget);
    row.bar = new QProgressBar(row.widget);
    row.bar->setTextVisible(true);
    // A range of 0 to 0 makes the bar show a busy indicator.
    row.bar->setRange(0, 0);
    layout->addWidget(row.label, 0);
    layout->addWidget(row.bar, 1);
    row.running = 1;
    row.effect = new QGraphicsOpacityEffect(row.widget);
    row.effect->setOpacity(1.0);
    // The widget takes ownership of the effect, which therefore goes with the row.
    row.widget->setGraphicsEffect(row.effect);

    // Inserted just before the closing stretch.
    m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row.widget);
    m_rows.insert(key, row);
    // New work arrived: a close that was fading the old rows out is called off.
    m_pendingCloseFades = 0;
    scheduleRelayout();
}

// Starts a row or restarts an existing one under the same key. The lookup after ensureRowWidgets
// always finds an entry.
void MultiWaitDialog::addBusyRow(const QString &key, const QString &text)
{
    ensureRowWidgets(key, text);
    Row &row = m_rows[key];
    removeWatcher(row);
    // A row that lingers or fades after finishRow must not be removed while
    // it runs again.
    resetRowVisuals(row);
}

// Marks a row as done and starts its linger time; an unknown key is ignored. Finishing it again
// during that time restarts the timer. If no other row runs, tryCloseIfDone drops the timer at
// once and starts the closing fade.
void MultiWaitDialog::finishRow(const QString &key, int code)
{
    Q_UNUSED(code);
    auto it = m_rows.find(key);
    if (it == m_rows.end())
        return;
    it->bar->setRange(0, 100);
    it->bar->setValue(100);
    it->running = 0;
    if (!it->lingerTimer) {
        it->lingerTimer = new QTimer(it->widget);
        it->lingerTimer->setSingleShot(true);
        connect(it->lingerTimer, &QTimer::timeout, this, [this, key] { startRowFade(key, kRowFadeMs); });
    }
    it->lingerTimer->start(kLingerMs);
    tryCloseIfDone();
}

void MultiWaitDialog::setHeading(const QString &title, const QString &subtitle)
{
    QString heading;
    // Escaped because the heading is markup: a "<" in the title must appear as text.
    if (!title.isEmpty())
        heading += QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped());
    if (!subtitle.isEmpty())
        heading += QStringLiteral("<br/>%1").arg(subtitle.toHtmlEscaped());
    m_headingLabel->setText(heading);
    m_headingLabel->setVisible(!heading.isEmpty());
}

bool MultiWaitDialog::anyRowRunning() const
{
    for (const Row &row : m_rows) {
        if (row.running)
            return true;
    }
    return false;
}

void MultiWaitDialog::tryCloseIfDone()
{
    if (anyRowRunning())
        return;
    emit allTasksFinished();
    if (m_rows.isEmpty()) {
        // With no rows there is no fade to wait for.
        accept();
        return;
    }
    m_pendingCloseFades = 0;
    for (Row &row : m_rows) {
        disposeLingerTimer(row);
    }
    // Includes rows already fading. startRowFade skips those, but their running animation still
    // ends in removeRowVisuals and lowers the count.
    m_pendingCloseFades = m_rows.size();
    // A copy of the keys keeps the loop independent of changes to m_rows.
    const QStringList keys = m_rows.keys();
    for (const QString &key : keys)
        startRowFade(key, kCloseFadeMs);
}

// Fades a row once; the fading flag keeps a second call from starting another animation on the
// same effect.
void MultiWaitDialog::startRowFade(const QString &key, int durationMs)
{
    auto it = m_rows.find(key);
    if (it == m_rows.end() || it->fading || !it->widget || !it->effect)
        return;
    disposeLingerTimer(*it);
    it->fading = true;
    auto *animation = new QPropertyAnimation(it->effect, "opacity", it->widget);
    animation->setDuration(durationMs);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    connect(animation, &QPropertyAnimation::finished, this, [this, key] { removeRowVisuals(key); });
    it->fadeAnimation = animation;
    // The animation is kept after it stops, because the row still points to it and disposes of it
    // itself.
    animation->start(QAbstractAnimation::KeepWhenStopped);
}

void MultiWaitDialog::removeRowVisuals(const QString &key)
{
    auto it = m_rows.find(key);
    if (it == m_rows.end())
        return;
    // Copied before the erase, which invalidates the iterator.
    const Row row = *it;
    m_rows.erase(it);
    if (row.fadeAnimation)
        row.fadeAnimation->deleteLater();
    if (row.lingerTimer)
        row.lingerTimer->deleteLater();
    if (row.widget) {
        m_rowsLayout->removeWidget(row.widget);
        row.widget->deleteLater();
    }
    scheduleRelayout();

    // Counts down only during a close: with three rows it goes from 3 to 0, and the third removal
    // accepts the dialog. An ordinary fade finds zero and leaves the dialog open.
    if (m_pendingCloseFades > 0) {
        --m_pendingCloseFades;
        if (m_pendingCloseFades == 0 && !anyRowRunning())
            accept();
    }
}

void MultiWaitDialog::resetRowVisuals(Row &row)
{
    row.running = 1;
    if (row.bar) {
        row.bar->setRange(0, 0);
        row.bar->setValue(0);
    }
    disposeLingerTimer(row);
    if (row.fadeAnimation) {
        // Stopping before the end emits no finished signal, so removeRowVisuals is not called for
        // the restarted row.
        row.fadeAnimation->stop();
        row.fadeAnimation->deleteLater();
        row.fadeAnimation = nullptr;
    }
    row.fading = false;
    if (row.effect)
        row.effect->setOpacity(1.0);
    if (row.widget)
        row.widget->setVisible(true);
    // A running row calls off a close under way.
    m_pendingCloseFades = 0;
}

// Does nothing for a row without a watcher, so it can be called on any row.
void MultiWaitDialog::removeWatcher(Row &row)
{
    if (!row.watcher)
        return;
    // Drop every connection, the bar's included, so a late progress report of
    // the old future cannot touch the row again.
    row.watcher->disconnect();
    row.watcher->deleteLater();
    row.watcher = nullptr;
}

void MultiWaitDialog::relayoutAndResize()
{
    m_rowsLayout->invalidate();
    m_rowsContainer->adjustSize();
    adjustSize();
    const QSize hint = sizeHint();
    const int width = qMax(this->width(), hint.width());
    int height = qMax(this->height(), hint.height());
    // Leaves room on small screens: 800 available pixels limit the height to 480.
    if (QScreen *screen = this->screen())
        height = qMin(height, int(screen->availableGeometry().height() * 0.6));
    resize(width, height);
}

QSize MultiWaitDialog::sizeHint() const
{
    const int headingHeight = m_headingLabel->isVisibleTo(this) ? m_headingLabel->sizeHint().height() : 0;
    // Allows 40 pixels per row plus 24: five rows without a heading give 224, two give 104 and are
    // raised to 200. Beyond 600 the rows scroll.
    const int height = headingHeight + 40 * int(m_rows.size()) + 24;
    return QSize(500, qBound(200, height, 600));
}

// Escape arrives here, so a running row keeps the dialog open. The closing fade uses accept and is
// not affected.
void MultiWaitDialog::reject()
{
    if (anyRowRunning())
        return;
    QDialog::reject();
}

// Window close requests get the same rule as reject, since the system can send one even without a
// close button.
void MultiWaitDialog::closeEvent(QCloseEvent *event)
{
    if (anyRowRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
