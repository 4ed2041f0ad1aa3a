// STL bytes through the reader as the preview opens a file, and through
// each of its two readers directly.
#include "render/StlIo.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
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
    StlIo::ReadResult read = StlIo::readStl(path, 1.0f);
    check(read);
    if (read.ok) {
        // Placed as the window places a model it opens: every vertex within
        // the model's extents, as placed; and scaled from metres when that
        // stays a number.
        StlIo::PlacedModel model = StlIo::place(std::move(read));
        const StlIo::Placement &p = model.placement;
        if (!(p.dx >= 0.0f && p.dy >= 0.0f && p.dz >= 0.0f))
            std::abort();
        const float lo[3] = {-p.ox, -p.oy, -p.oz};
        const float hi[3] = {p.dx - p.ox, p.dy - p.oy, p.dz - p.oz};
        for (std::size_t v = 0; v + 4 <= model.vertices.size(); v += 4)
            for (int k = 0; k < 3; ++k) {
                const float value = model.vertices[v + std::size_t(k)];
                const float slack = 1e-4f * std::max(1.0f, std::max(std::fabs(lo[k]), std::fabs(hi[k])));
                if (!std::isfinite(value) || value < lo[k] - slack || value > hi[k] + slack)
                    std::abort();
            }
        if (std::isfinite(std::max({p.dx, p.dy, p.dz}) * 1000.0f)) {
            StlIo::scale(model, 1000.0f);
            for (float value : model.vertices)
                if (!std::isfinite(value))
                    std::abort();
        }
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    check(StlIo::readBinary(buffer, 2.0f, true));
    buffer.seek(0);
    check(StlIo::readAscii(buffer, 0.5f));
    StlIo::detectStlFormat(path);
    return 0;
}
