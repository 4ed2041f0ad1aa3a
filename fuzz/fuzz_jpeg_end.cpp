// JPEG bytes through the check of whether a picture file holds its whole
// picture, as the window runs it on a picture it has just read: on the data
// itself and on the file.
#include "image/JpegCompleteness.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool whole = JpegCompleteness::isWhole(bytes);
    // Whatever follows a whole JPEG leaves it whole.
    if (whole && !JpegCompleteness::isWhole(bytes + QByteArray(7, '\xFF')))
        std::abort();
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input.jpg"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }
    if (JpegCompleteness::shortfall(path).isEmpty() != whole && !bytes.isEmpty())
        std::abort();
    return 0;
}
