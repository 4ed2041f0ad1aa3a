#include "tessel/StlWriter.h"

#include "WorkerPool.h"

#include <QDebug>
#include <QSaveFile>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

constexpr std::size_t kTriangleBytes = 50;
// 400 KB a chunk: a batch of chunks stays small enough to be reused from the
// heap file after file, where 3 MB chunks were fresh, faulted-in memory for
// every file.
constexpr std::size_t kChunkTriangles = 1 << 13;

void putFloat(char*& at, float v)
{
    static_assert(sizeof(float) == 4);
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int b = 0; b < 4; ++b)
        *at++ = char((bits >> (8 * b)) & 0xFF);
}

void encodeTriangles(const std::vector<float>& vertices, const std::vector<std::uint32_t>& indices,
                     std::size_t first, std::size_t count, char* out)
{
    constexpr int stride = libTessel::Mesh::kVertexStride;
    char* at = out;
    for (std::size_t t = first; t < first + count; ++t) {
        const float* p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = vertices.data() + std::size_t(indices[3 * t + c]) * stride;
        const double ux = double(p[1][0]) - p[0][0], uy = double(p[1][1]) - p[0][1], uz = double(p[1][2]) - p[0][2];
        const double vx = double(p[2][0]) - p[0][0], vy = double(p[2][1]) - p[0][1], vz = double(p[2][2]) - p[0][2];
        double nx = uy * vz - uz * vy;
        double ny = uz * vx - ux * vz;
        double nz = ux * vy - uy * vx;
        const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (length > 0.0 && std::isfinite(length)) {
            nx /= length;
            ny /= length;
            nz /= length;
        } else {
            nx = ny = nz = 0.0;
        }
        putFloat(at, float(nx));
        putFloat(at, float(ny));
        putFloat(at, float(nz));
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a)
                putFloat(at, p[c][a]);
        *at++ = 0;
        *at++ = 0;
    }
}

bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

namespace {

// Writes until everything is stored. A short count is followed by one more
// write, which then fails with the system's reason ("No space left on
// device"); the short write alone reports none.
bool writeAll(QSaveFile& file, const char* data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        const qint64 count = file.write(data + written, size - written);
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

} // namespace

bool tryWriteBinarySTL(const QString& path, const std::vector<float>& vertices,
                       const std::vector<std::uint32_t>& indices, QString* error)
{
    constexpr int stride = libTessel::Mesh::kVertexStride;
    if (vertices.size() % stride != 0)
        return fail(error, QStringLiteral("The vertex array does not hold whole vertices."));
    if (indices.size() % 3 != 0)
        return fail(error, QStringLiteral("The index array does not hold whole triangles."));
    const std::size_t vertexCount = vertices.size() / stride;
    for (std::uint32_t index : indices) {
        if (index >= vertexCount)
            return fail(error, QStringLiteral("A triangle refers to a vertex that does not exist."));
    }
    const std::size_t triangles = indices.size() / 3;
    if (triangles > std::numeric_limits<std::uint32_t>::max())
        return fail(error, QStringLiteral("Too many triangles for a binary STL file."));

    QSaveFile file(path);
    // Unbuffered: every write reaches the system at once, so a full disk fails
    // the write that meets it with the system's reason, and nothing is left
    // for a final flush that could fail unnoticed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(error, QStringLiteral("Cannot open %1 for writing: %2").arg(path, file.errorString()));

    char header[84] = {};
    const char title[] = "Tintara binary STL";
    std::memcpy(header, title, sizeof(title) - 1);
    const auto count = std::uint32_t(triangles);
    for (int b = 0; b < 4; ++b)
        header[80 + b] = char((count >> (8 * b)) & 0xFF);
    if (!writeAll(file, header, qint64(sizeof(header))))
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));

    // Chunks are encoded on worker threads a batch at a time; the next batch
    // is encoded while this thread writes the one before.
    const std::size_t chunks = (triangles + kChunkTriangles - 1) / kChunkTriangles;
    const std::size_t batch = std::size_t(std::max(1, libTessel::detail::workerCount()));
    std::vector<QByteArray> buffers[2];
    std::vector<std::size_t> items[2];
    const std::function<void(std::size_t)> encode = [&](std::size_t chunk) {
        const std::size_t first = chunk * kChunkTriangles;
        const std::size_t n = std::min(kChunkTriangles, triangles - first);
        QByteArray& buffer = buffers[(chunk / batch) % 2][chunk % batch];
        buffer.resize(qsizetype(n * kTriangleBytes));
        encodeTriangles(vertices, indices, first, n, buffer.data());
    };
    auto startBatch = [&](std::size_t start) {
        const std::size_t slot = (start / batch) % 2;
        items[slot].clear();
        for (std::size_t c = start; c < std::min(chunks, start + batch); ++c)
            items[slot].push_back(c);
        buffers[slot].resize(batch);
        return libTessel::detail::startParallel(items[slot], encode);
    };
    QFuture<void> pending;
    if (chunks > 0)
        pending = startBatch(0);
    for (std::size_t start = 0; start < chunks; start += batch) {
        pending.waitForFinished();
        if (start + batch < chunks)
            pending = startBatch(start + batch);
        const std::size_t slot = (start / batch) % 2;
        const std::size_t inBatch = std::min(batch, chunks - start);
        for (std::size_t b = 0; b < inBatch; ++b) {
            if (!writeAll(file, buffers[slot][b].constData(), buffers[slot][b].size())) {
                pending.waitForFinished();
                return fail(error, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
            }
        }
    }
    if (!file.flush() || !file.commit())
        return fail(error, QStringLiteral("Cannot save %1: %2").arg(path, file.errorString()));
    return true;
}

void writeBinarySTL(const QString& path, const std::vector<float>& vertices,
                    const std::vector<std::uint32_t>& indices)
{
    QString error;
    if (!tryWriteBinarySTL(path, vertices, indices, &error))
        qWarning().noquote() << "[Tessel] STL not written:" << error;
}

void writeBinarySTL(const QString& path, const libTessel::Mesh& mesh)
{
    writeBinarySTL(path, mesh.vertices, mesh.indices);
}
