#pragma once

#include <QObject>
#include <QString>

// Copies one file on whatever thread it lives in. The copy goes to a temporary
// file beside the destination, which replaces the destination only once every
// byte has been written and flushed, so a failed copy never leaves a truncated
// destination behind.
class FileCopyWorker : public QObject
{
    Q_OBJECT

public:
    FileCopyWorker(const QString &source, const QString &destination, QObject *parent = nullptr);

    QString source() const { return m_source; }
    QString destination() const { return m_destination; }
    // The reason of the last failure, empty after a successful copy.
    QString errorString() const { return m_errorString; }

public slots:
    // Performs the copy and emits copyFinished exactly once per call.
    void copyFile();

signals:
    void copyFinished(bool success);

private:
    bool copy();

    QString m_source;
    QString m_destination;
    QString m_errorString;
};
