// STL bytes through the reader as the preview opens a file, and through
// each of its two readers directly.
#include "render/StlIo.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input.stl"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }
    const auto check = [](const StlIo::ReadResult &result) {
        if (!result.ok)
            return;
        if (result.vertices.size() != std::size_t(result.triangleCount) * 12)
            std::abort();
        for (float v : result.vertices) {
            if (!std::isfinite(v))
                std::abort();
        }
    };
    check(StlIo::readStl(path, 1.0f));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    check(StlIo::readBinary(buffer, 2.0f, true));
    buffer.seek(0);
    check(StlIo::readAscii(buffer, 0.5f));
    StlIo::detectStlFormat(path);
    return 0;
}
