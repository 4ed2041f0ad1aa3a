#pragma once

#include <QDialog>
#include <QFuture>
#include <QFutureWatcher>
#include <QMap>
#include <QProgressBar>
#include <QStringList>
#include <QTimer>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QVBoxLayout;

// Shows several background tasks at once, one row (label and bar) per key.
// Rows finish on their own (a future's end) or on request, linger, fade out
// and are removed; once no row runs any more every row fades out and the
// dialog closes itself.
class MultiWaitDialog : public QDialog
{
    Q_OBJECT
    friend class ProgressCenter;

public:
    // One row. Read and written by the header templates, so its layout is
    // part of the library's interface.
    struct Row
    {
        QWidget *widget = nullptr;
        QLabel *label = nullptr;
        QProgressBar *bar = nullptr;
        QObject *watcher = nullptr;
        int running = 1;
        QGraphicsOpacityEffect *effect = nullptr;
        QPropertyAnimation *fadeAnimation = nullptr;
        QTimer *lingerTimer = nullptr;
        bool fading = false;
    };

    explicit MultiWaitDialog(QWidget *parent = nullptr);
    ~MultiWaitDialog() override;

    void addBusyRow(const QString &key, const QString &text);
    void finishRow(const QString &key, int code);
    void setHeading(const QString &title, const QString &subtitle);
    template <typename T>
    void addFuture(const QString &key, const QString &text, const QFuture<T> &future);

    QSize sizeHint() const override;

    // Keys of the rows currently shown, in key order.
    QStringList rowKeys() const { return m_rows.keys(); }
    bool isRowRunning(const QString &key) const { return m_rows.value(key).running != 0; }

signals:
    void allTasksFinished();

public slots:
    // Escape lands here: refused while a row runs, like a close request.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void ensureRowWidgets(const QString &key, const QString &text);
    void removeWatcher(Row &row);
    void resetRowVisuals(Row &row);
    void relayoutAndResize();
    void tryCloseIfDone();
    void startRowFade(const QString &key, int durationMs);
    void removeRowVisuals(const QString &key);
    bool anyRowRunning() const;
    void scheduleRelayout();

    QWidget *m_rowsContainer = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QLabel *m_headingLabel = nullptr;
    QMap<QString, Row> m_rows;
    qint32 m_pendingCloseFades = 0;
};

template <typename T>
void MultiWaitDialog::addFuture(const QString &key, const QString &text, const QFuture<T> &future)
{
    ensureRowWidgets(key, text);
    Row &row = m_rows[key];
    removeWatcher(row);
    resetRowVisuals(row);

    auto *watcher = new QFutureWatcher<T>(this);
    row.watcher = watcher;
    connect(watcher, &QFutureWatcherBase::progressRangeChanged, row.bar, &QProgressBar::setRange);
    connect(watcher, &QFutureWatcherBase::progressValueChanged, row.bar, &QProgressBar::setValue);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, key] {
        auto it = m_rows.find(key);
        if (it == m_rows.end())
            return;
        it->bar->setRange(0, 1);
        it->bar->setValue(1);
        it->running = 0;
        tryCloseIfDone();
    });
    watcher->setFuture(future);
    QTimer::singleShot(0, this, &MultiWaitDialog::relayoutAndResize);
}
