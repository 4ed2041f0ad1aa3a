#pragma once

#include <QString>

// What the central directory of a zip archive says it holds, read without
// unpacking anything: the number of entries and the sum of their unpacked
// sizes (ZIP64 sizes included). Counting stops once either limit is passed,
// so a huge directory is not walked to its end.
struct ZipDirectorySummary
{
    bool isZip = false;    // an end-of-directory record was found
    bool readable = false; // the directory could be walked
    qint64 entries = 0;
    qint64 unpackedBytes = 0;
};

ZipDirectorySummary summarizeZipDirectory(const QString &path, qint64 entryLimit, qint64 byteLimit);
