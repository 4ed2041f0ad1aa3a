#include "tessel/StlWriter.h"

#include "BackgroundFileSync.h"
#include "StlStream.h"
#include "WorkerPool.h"

#include <docshelf/PlainSaveFile.h>

#include <QDebug>
#include <QtGlobal>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>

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

// Encodes count triangles; corner(t, c) gives the position of corner c of
// triangle t (x, y, z first).
template <typename CornerOf>
void encodeTriangles(std::size_t count, char* out, CornerOf&& corner)
{
    char* at = out;
    for (std::size_t t = 0; t < count; ++t) {
        const float* p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = corner(t, c);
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
bool writeAll(PlainSaveFile& file, const char* data, qint64 size)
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

constexpr std::size_t kHeaderBytes = 84;

void putCount(char* at, std::uint32_t count)
{
    for (int b = 0; b < 4; ++b)
        at[b] = char((count >> (8 * b)) & 0xFF);
}

void fillHeader(char* header, std::uint32_t count)
{
    std::memset(header, 0, kHeaderBytes);
    const char title[] = "Tintara binary STL";
    std::memcpy(header, title, sizeof(title) - 1);
    putCount(header + 80, count);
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

    // Every write reaches the system at once, so a full disk fails the write
    // that meets it with the system's reason. A link under the name is
    // replaced by the file, never written through.
    PlainSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, QStringLiteral("Cannot open %1 for writing: %2").arg(path, file.errorString()));

    char header[kHeaderBytes];
    fillHeader(header, std::uint32_t(triangles));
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
        encodeTriangles(n, buffer.data(), [&](std::size_t t, int c) {
            return vertices.data() + std::size_t(indices[3 * (first + t) + std::size_t(c)]) * stride;
        });
    };
    auto startBatch = [&](std::size_t start) {
        const std::size_t slot = (start / batch) % 2;
        items[slot].clear();
        for (std::size_t c = start; c < std::min(chunks, start + batch); ++c)
            items[slot].push_back(c);
        buffers[slot].resize(batch);
        return libTessel::detail::startParallel(items[slot], encode);
    };
    // Declared after the file: on any early return it stops before the file is dropped.
    libTessel::detail::BackgroundFileSync sync(file.handle());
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
        sync.written();
    }
    QString syncError;
    if (!sync.stop(&syncError)) {
        file.cancelWriting();
        return fail(error, QStringLiteral("Cannot save %1: %2").arg(path, syncError));
    }
    if (!file.commit())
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

namespace libTessel::detail {

StlStreamWriter::StlStreamWriter(const QString& path, BackgroundFileSync::SyncFunction sync)
    : m_path(path), m_syncFunction(std::move(sync)), m_file(path)
{
}

StlStreamWriter::~StlStreamWriter()
{
    finish(false, nullptr);
}

bool StlStreamWriter::open(QString* error)
{
    // As tryWriteBinarySTL writes: a full disk fails the write that meets it.
    if (!m_file.open(QIODevice::WriteOnly))
        return fail(error, QStringLiteral("Cannot open %1 for writing: %2").arg(m_path, m_file.errorString()));
    char header[kHeaderBytes];
    fillHeader(header, 0);
    if (!writeAll(m_file, header, qint64(sizeof(header)))) {
        const QString why = QStringLiteral("Cannot write %1: %2").arg(m_path, m_file.errorString());
        m_file.cancelWriting();
        return fail(error, why);
    }
    m_sync = std::make_unique<BackgroundFileSync>(m_file.handle(), m_syncFunction);
    m_open = true;
    return true;
}

void StlStreamWriter::begin(std::size_t stripes)
{
    std::lock_guard lock(m_mutex);
    m_counts.assign(stripes, kUntold);
    m_placed = 0;
    m_written = 0;
}

bool StlStreamWriter::take(std::size_t stripe, const StripeTriangles& triangles)
{
    const std::size_t count = triangles.indexCount / 3;
    std::uint64_t first = 0;
    {
        // The stripe tells its count, then waits until every stripe before
        // it has told theirs. Stripes start in order, so it waits at most for
        // the triangulation of stripes already under way, not for any file
        // work.
        std::unique_lock lock(m_mutex);
        if (!m_open || m_failed || m_stop || stripe >= m_counts.size() || m_counts[stripe] != kUntold)
            return false;
        m_counts[stripe] = count;
        m_triangles += count;
        while (m_placed < m_counts.size() && m_counts[m_placed] != kUntold)
            ++m_placed;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_failed || m_stop || m_placed > stripe; });
        if (m_failed || m_stop)
            return false;
        first = std::accumulate(m_counts.begin(), m_counts.begin() + std::ptrdiff_t(stripe), std::uint64_t(0));
    }

    // A worker's chunk buffer stays with its thread: fresh memory for every
    // chunk would cost a page fault every 4 KiB.
    thread_local std::vector<char> chunk;
    constexpr int stride = Mesh::kVertexStride;
    const std::uint64_t stripeOffset = kHeaderBytes + first * kTriangleBytes;
    for (std::size_t c = 0; c * kChunkTriangles < count; ++c) {
        const std::size_t from = c * kChunkTriangles;
        const std::size_t n = std::min(kChunkTriangles, count - from);
        chunk.resize(n * kTriangleBytes);
        const std::uint32_t* indices = triangles.indices + 3 * from;
        encodeTriangles(n, chunk.data(), [&](std::size_t t, int corner) {
            const std::uint32_t index = indices[3 * t + std::size_t(corner)];
            return index & kSplitFlag ? triangles.splitVertices + std::size_t(index & ~kSplitFlag) * stride
                                      : triangles.vertices + std::size_t(index - triangles.firstVertex) * stride;
        });
        if (!writeAt(stripeOffset + from * kTriangleBytes, chunk.data(), chunk.size()))
            return false;
    }
    m_sync->written();
    std::lock_guard lock(m_mutex);
    ++m_written;
    return !m_failed && !m_stop;
}

void StlStreamWriter::cancel()
{
    std::lock_guard lock(m_mutex);
    m_stop = true;
    m_changed.notify_all();
}

bool StlStreamWriter::writeAt(std::uint64_t offset, const char* data, std::size_t size)
{
    std::lock_guard fileLock(m_fileMutex);
    if (failed())
        return false;
    if (m_file.seek(qint64(offset)) && writeAll(m_file, data, qint64(size)))
        return true;
    // The first failure's reason, taken before any other worker's seek
    // clears the file's error; the file lock is held until it is recorded.
    std::lock_guard lock(m_mutex);
    m_failed = true;
    m_error = QStringLiteral("Cannot write %1: %2").arg(m_path, m_file.errorString());
    m_changed.notify_all();
    return false;
}

bool StlStreamWriter::stopSync(QString* reason)
{
    return !m_sync || m_sync->stop(reason);
}

bool StlStreamWriter::finish(bool keep, QString* error)
{
    if (!m_open)
        return fail(error, m_error);
    m_open = false;
    bool complete = false;
    {
        std::lock_guard lock(m_mutex);
        if (!keep)
            m_stop = true;
        m_changed.notify_all();
        complete = !m_stop && !m_failed && m_written == m_counts.size();
    }
    // No sync may run once the file is dropped or saved.
    QString syncError;
    if (!stopSync(&syncError) && complete) {
        m_file.cancelWriting();
        return fail(error, QStringLiteral("Cannot save %1: %2").arg(m_path, syncError));
    }
    if (!complete) {
        m_file.cancelWriting();
        return fail(error, m_failed ? m_error : QStringLiteral("The mesh of %1 was not complete.").arg(m_path));
    }
    if (m_triangles > std::numeric_limits<std::uint32_t>::max()) {
        m_file.cancelWriting();
        return fail(error, QStringLiteral("Too many triangles for a binary STL file."));
    }
    char count[4];
    putCount(count, std::uint32_t(m_triangles));
    if (!m_file.seek(80) || !writeAll(m_file, count, 4)) {
        const QString why = QStringLiteral("Cannot write %1: %2").arg(m_path, m_file.errorString());
        m_file.cancelWriting();
        return fail(error, why);
    }
    if (!m_file.commit())
        return fail(error, QStringLiteral("Cannot save %1: %2").arg(m_path, m_file.errorString()));
    return true;
}

bool StlStreamWriter::failed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

std::uint64_t StlStreamWriter::triangles() const
{
    std::lock_guard lock(m_mutex);
    return m_triangles;
}

} // namespace libTessel::detail
