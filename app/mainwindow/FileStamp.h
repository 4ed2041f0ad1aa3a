#pragma once

#include <QDateTime>
#include <QString>

// A version of a file: its name, time and size when it was read or last
// handled. The reload of a version already shown or asked about is not
// offered again; a newer one always is.
struct FileStamp
{
    QString path;
    QDateTime modified;
    qint64 size = -1;
    bool operator==(const FileStamp &other) const = default;
};
