#pragma once

#include <QImage>
#include <QString>

// A picture file read on the pool, or why it could not be.
struct RasterRead
{
    QImage image;
    QString error;
    QString partly; // what a file cut short is missing
    bool ok = false;
};

// Reads the picture file at `path` as an open does: turned as its file says,
// held to the size limit read from its header, and an opaque 32-bit picture
// labelled ARGB. Safe on any thread.
RasterRead readRasterFile(const QString &path);

// Whether the file at `path` is a regular file holding a picture the reader
// knows, told from its first bytes; `error` says why not. Never waits on a
// FIFO or a device.
bool canReadRaster(const QString &path, QString *error = nullptr);

// The same for a picture's bytes (a project's embedded picture), its format
// told by its content.
RasterRead readRasterBytes(const QByteArray &bytes);
