#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// Modal dialog for a long operation over a number of items: status, current
// item, details, item and overall progress, and one button that cancels while
// the operation runs and closes the dialog once it has ended.
class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget *parent = nullptr);
    ~ProgressDialog() override;

    QString status() const;
    QString currentItem() const;
    QString details() const;
    QString cancelButtonText() const;

signals:
    void cancelled();
    void closeRequested();

public slots:
    void setTitle(const QString &title);
    void setStatus(const QString &status);
    void setCurrentItem(const QString &item);
    void setDetails(const QString &details);
    void setOverallProgress(int value);
    void setOverallMaximum(int maximum);
    void setOverallRange(int minimum, int maximum);
    void setItemProgress(int value);
    void setItemMaximum(int maximum);
    void setItemRange(int minimum, int maximum);
    void setCancelButtonText(const QString &text);
    void setCancelButtonEnabled(bool enabled);
    void setCurrentItemVisible(bool visible);
    void setDetailsVisible(bool visible);
    void setItemProgressVisible(bool visible);
    void setOverallProgressVisible(bool visible);
    void start(const QString &title, const QString &status, int totalItems = 100);
    void finish(bool success, const QString &message = QString());
    void updateProgress(int currentItem, int totalItems, const QString &itemName = QString());

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onCancelClicked();

private:
    QLabel *m_statusLabel = nullptr;
    QLabel *m_currentItemLabel = nullptr;
    QLabel *m_detailsLabel = nullptr;
    QLabel *m_itemProgressCaption = nullptr;
    QLabel *m_overallProgressCaption = nullptr;
    QProgressBar *m_itemBar = nullptr;
    QProgressBar *m_overallBar = nullptr;
    QPushButton *m_button = nullptr;
    // Closes the dialog after a success; a new start() calls it off.
    QTimer *m_closeTimer = nullptr;
};
