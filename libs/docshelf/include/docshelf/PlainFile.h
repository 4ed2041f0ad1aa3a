#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFile;

// Reading a file named from outside (a project, the picture it names, a
// record in a folder others write): only a regular file is read, and only so
// far. A FIFO, a device, a socket or a folder under the name is refused at
// once, never waited on: opening a FIFO would wait for a writer that may
// never come, and a device such as /dev/zero never ends. A link to a regular
// file is read as that file.
//
// The name is opened without waiting and the type is checked on the opened
// descriptor, so the name cannot be swapped for something else between the
// check and the read. Safe on any thread.
namespace PlainFile {

enum class Problem {
    None,
    Missing,     // nothing under the name
    NotRegular,  // a FIFO, device, socket or folder
    TooLarge,    // more bytes than the caller reads
    Unreadable,  // the system refused to open or read it
};

struct Opened
{
    Problem problem = Problem::None;
    QString error;  // what went wrong, naming the path; empty when opened
    QString reason; // the same without the path ("it is not a regular file")
    bool ok() const { return problem == Problem::None; }
};

// Opens `path` for reading into `file` (closed before), in `mode` (ReadOnly
// is added; Text may be given). The file is opened on the checked
// descriptor: its fileName() is empty afterwards. Qt resource paths (":/…")
// are opened as they are.
Opened open(QFile &file, const QString &path, QIODevice::OpenMode mode = QIODevice::ReadOnly);

struct Content
{
    QByteArray bytes;
    Problem problem = Problem::None;
    QString error;  // what went wrong, naming the path; empty when read
    QString reason; // the same without the path
    bool ok() const { return problem == Problem::None; }
};

// Reads the whole file at `path`, refusing one of more than `maxBytes` bytes
// (also when it grows past that while being read).
Content read(const QString &path, qint64 maxBytes);

// Whether `path` names a regular file (or a link to one) now. For choosing
// among names only: what is read is checked again as it is opened.
bool isRegular(const QString &path);

// "1.5 MB": a limit or size as the messages above give it.
QString sizeText(qint64 bytes);

} // namespace PlainFile
