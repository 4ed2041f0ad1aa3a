#pragma once

#include <QDialog>
#include <QPointer>

class QThread;

// Copies one file on a worker thread while a small dialog asks the user to
// wait; closes itself when the copy has ended. exec() returns Accepted when
// the copy succeeded and Rejected when it failed. The dialog cannot be closed
// while the copy runs.
class CopyDialog : public QDialog
{
    Q_OBJECT

public:
    CopyDialog(const QString &source, const QString &destination, QWidget *parent);
    ~CopyDialog() override;

    bool isCopying() const { return m_copying; }
    bool copySucceeded() const { return m_succeeded; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void onCopyFinished(bool success);

private:
    QPointer<QThread> m_workerThread;
    bool m_copying = true;
    bool m_succeeded = false;
};
