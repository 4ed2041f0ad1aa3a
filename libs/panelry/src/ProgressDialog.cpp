/*
 * Shows the progress of a job as two bars with text lines and a single button that serves first as
 * Cancel and then as Close. The dialog does no work itself: a caller runs start(), feeds it with
 * updateProgress() or the setters, and ends with finish(). The button's text is the only record of
 * its role, and both start() and finish() rewrite it. A success closes the dialog through a
 * single-shot timer, whereas a failure leaves it open.
 */
#include "panelry/ProgressDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The button's role is told by its text, so these stay untranslated.
const QString kCancelText = QStringLiteral("Cancel");
const QString kCloseText = QStringLiteral("Close");
constexpr int kCloseAfterSuccessMs = 2000;

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}
} // namespace

ProgressDialog::ProgressDialog(QWidget *parent)
    : QDialog(parent)
{
    m_statusLabel = wrappedLabel(QStringLiteral("Ready..."), this);
    m_currentItemLabel = wrappedLabel(QString(), this);
    m_detailsLabel = wrappedLabel(QString(), this);
    m_itemProgressCaption = new QLabel(QStringLiteral("Item Progress:"), this);
    m_overallProgressCaption = new QLabel(QStringLiteral("Overall Progress:"), this);
    m_itemBar = new QProgressBar(this);
    m_itemBar->setRange(0, 100);
    m_overallBar = new QProgressBar(this);
    m_overallBar->setRange(0, 100);
    m_button = new QPushButton(kCancelText, this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_statusLabel);
    layout->addWidget(m_currentItemLabel);
    auto *itemRow = new QHBoxLayout;
    itemRow->addWidget(m_itemProgressCaption);
    itemRow->addWidget(m_itemBar);
    layout->addLayout(itemRow);
    layout->addWidget(m_detailsLabel);
    auto *overallRow = new QHBoxLayout;
    overallRow->addWidget(m_overallProgressCaption);
    overallRow->addWidget(m_overallBar);
    layout->addLayout(overallRow);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(m_button);
    layout->addLayout(buttonRow);

    setModal(true);
    setWindowTitle(QStringLiteral("Progress"));
    resize(400, 200);
    connect(m_button, &QPushButton::clicked, this, &ProgressDialog::onCancelClicked);
    m_closeTimer = new QTimer(this);
    m_closeTimer->setSingleShot(true);
    m_closeTimer->setInterval(kCloseAfterSuccessMs);
    connect(m_closeTimer, &QTimer::timeout, this, &QDialog::accept);
}

ProgressDialog::~ProgressDialog() = default;

QString ProgressDialog::status() const { return m_statusLabel->text(); }
QString ProgressDialog::currentItem() const { return m_currentItemLabel->text(); }
QString ProgressDialog::details() const { return m_detailsLabel->text(); }
QString ProgressDialog::cancelButtonText() const { return m_button->text(); }

void ProgressDialog::setTitle(const QString &title) { setWindowTitle(title); }
void ProgressDialog::setStatus(const QString &status) { m_statusLabel->setText(status); }
void ProgressDialog::setCurrentItem(const QString &item) { m_currentItemLabel->setText(item); }
void ProgressDialog::setDetails(const QString &details) { m_detailsLabel->setText(details); }
void ProgressDialog::setOverallProgress(int value) { m_overallBar->setValue(value); }

// Sets the maximum before the value because QProgressBar ignores a value outside its range. A
// maximum of 0, with the minimum also 0, turns the bar into a busy indicator.
void ProgressDialog::setOverallMaximum(int maximum)
{
    m_overallBar->setMaximum(maximum);
    m_overallBar->setValue(0);
}

void ProgressDialog::setOverallRange(int minimum, int maximum) { m_overallBar->setRange(minimum, maximum); }
void ProgressDialog::setItemProgress(int value) { m_itemBar->setValue(value); }

void ProgressDialog::setItemMaximum(int maximum)
{
    m_itemBar->setMaximum(maximum);
    m_itemBar->setValue(0);
}

void ProgressDialog::setItemRange(int minimum, int maximum) { m_itemBar->setRange(minimum, maximum); }
// Changes the button's behaviour as well as its label: with any text other than exactly Cancel, a
// click accepts the dialog instead of emitting cancelled().
void ProgressDialog::setCancelButtonText(const QString &text) { m_button->setText(text); }
void ProgressDialog::setCancelButtonEnabled(bool enabled) { m_button->setEnabled(enabled); }
void ProgressDialog::setCurrentItemVisible(bool visible) { m_currentItemLabel->setVisible(visible); }
void ProgressDialog::setDetailsVisible(bool visible) { m_detailsLabel->setVisible(visible); }

void ProgressDialog::setItemProgressVisible(bool visible)
{
    m_itemProgressCaption->setVisible(visible);
    m_itemBar->setVisible(visible);
}

void ProgressDialog::setOverallProgressVisible(bool visible)
{
    m_overallProgressCaption->setVisible(visible);
    m_overallBar->setVisible(visible);
}

void ProgressDialog::start(const QString &title, const QString &status, int totalItems)
{
    // A success shortly before may have left the timer running; without this stop it would close
    // the dialog in the middle of the new job.
    m_closeTimer->stop();
    setWindowTitle(title);
    m_statusLabel->setText(status);
    m_overallBar->setMaximum(totalItems);
    m_overallBar->setValue(0);
    m_button->setText(kCancelText);
    m_button->setEnabled(true);
    show();
}

void ProgressDialog::finish(bool success, const QString &message)
{
    m_button->setEnabled(false);
    if (success) {
        m_statusLabel->setText(message.isEmpty() ? QStringLiteral("Completed successfully!") : message);
        m_overallBar->setValue(m_overallBar->maximum());
        m_button->setText(kCloseText);
        m_closeTimer->start();
    } else {
        // A failure never closes by itself, even after an earlier success.
        m_closeTimer->stop();
        m_statusLabel->setText(message.isEmpty() ? QStringLiteral("Operation failed!") : message);
        m_button->setText(kCloseText);
    }
    // Enabled on both paths, also when the caller had disabled the button during the job, so that
    // the user can close the dialog.
    m_button->setEnabled(true);
}

void ProgressDialog::updateProgress(int currentItem, int totalItems, const QString &itemName)
{
    m_overallBar->setMaximum(totalItems);
    m_overallBar->setValue(currentItem);
    // The name goes in last, so a percent sign and digit inside it are not taken for a
    // placeholder. Item 3 of 10 named a.txt reads "Item 3 of 10: a.txt"; an empty name keeps the
    // previous text.
    if (!itemName.isEmpty())
        m_currentItemLabel->setText(
            QStringLiteral("Item %1 of %2: %3").arg(currentItem).arg(totalItems).arg(itemName));
}

// Cancelling only emits the signal and leaves the dialog open, so whoever runs the job must react
// to it.
void ProgressDialog::onCancelClicked()
{
    if (m_button->text() == kCancelText)
        emit cancelled();
    else
        accept();
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    // Sent before the base class handles the event, so directly connected listeners run while the
    // dialog is still open. This path does not emit cancelled().
    emit closeRequested();
    QDialog::closeEvent(event);
}
