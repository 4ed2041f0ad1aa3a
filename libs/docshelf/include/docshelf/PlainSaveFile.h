#pragma once

#include <QDateTime>
#include <QFileDevice>
#include <QIODevice>
#include <QString>

// A file written whole under a name in a folder, as a plain file of that
// folder. The bytes go to a new file beside the name, which takes the name
// only at commit(): until then the name holds what it held, and a write that
// fails or is abandoned leaves it so.
//
// Whatever held the name is replaced, never written through: a symbolic link
// there is itself replaced by the new file, so the file it led to (which may
// be anyone's, anywhere) stays as it was. A plain file's permissions are
// kept; a new file gets the usual ones (0666 less the umask). A folder under
// the name, or a plain file that may not be written, is refused at open().
//
// Written without a buffer of its own: every write reaches the system at
// once, so a full disk fails the write that meets it, with the system's
// reason. Seeking (to fill in a header at the end) is allowed.
class PlainSaveFile : public QIODevice
{
public:
    explicit PlainSaveFile(const QString &path, QObject *parent = nullptr);
    // An uncommitted file is dropped.
    ~PlainSaveFile() override;

    // `mode` must hold WriteOnly; Text and Unbuffered are taken, others
    // (Append, ReadOnly, …) refused.
    bool open(OpenMode mode) override;
    // Makes the written bytes durable and puts the file under its name. False,
    // with errorString() and error() set, when anything failed on the way;
    // the name then holds what it held before. errorString() gives the
    // reason (the system's, where it has one), not the name: the caller
    // names the file.
    bool commit();
    // Drops what was written; the name keeps what it held.
    void cancelWriting();
    // The same as cancelWriting(): a file is only ever kept by commit().
    void close() override;
    // Nothing is held back here: true while the file is open and no write
    // has failed.
    bool flush() const { return isOpen() && !m_writeFailed; }

    QString fileName() const { return m_path; }
    // The descriptor being written (for syncing while writing); -1 when not open.
    int handle() const { return m_fd; }
    QFileDevice::FileError error() const { return m_error; }
    // Sets a time of the file being written (as QFileDevice::setFileTime).
    bool setFileTime(const QDateTime &time, QFileDevice::FileTime which);

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void fail(QFileDevice::FileError error, const QString &reason);
    void discard();

    QString m_path;
    QString m_partPath;
    int m_fd = -1;
    bool m_writeFailed = false;
    QFileDevice::FileError m_error = QFileDevice::NoError;
};
