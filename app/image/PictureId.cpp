#include "image/PictureId.h"

#include <addin_base/PoolThreadLoan.h>

#include <QMutex>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentMap>

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Digest = std::array<unsigned char, 32>;

struct DigestContext
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    DigestContext() { EVP_DigestInit_ex(context, EVP_sha256(), nullptr); }
    ~DigestContext() { EVP_MD_CTX_free(context); }
    DigestContext(const DigestContext &) = delete;
    DigestContext &operator=(const DigestContext &) = delete;
    void add(const void *data, std::size_t size) { EVP_DigestUpdate(context, data, size); }
    Digest finish()
    {
        Digest digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest.data(), &length);
        return digest;
    }
};

// The pixels are hashed as 32-bit ARGB words, whatever the format the
// picture was read in: the same picture read as RGB32 or ARGB32 (or saved
// and read back) keeps its id. RGB32 and ARGB32 rows are taken as they are;
// other formats are converted a block of rows at a time.
bool hashedAsStored(QImage::Format format)
{
    return format == QImage::Format_ARGB32 || format == QImage::Format_RGB32;
}

// Rows per block: about 4 MB of pixels, so a large picture is hashed on
// several threads. The split depends on the width only, never on the
// machine, so the id does not either.
int rowsPerBlock(int width)
{
    return std::max(1, int((4 << 20) / (qint64(std::max(width, 1)) * 4)));
}

Digest hashRows(const QImage &image, int first, int count)
{
    DigestContext digest;
    const std::size_t rowBytes = std::size_t(image.width()) * 4;
    if (hashedAsStored(image.format())) {
        for (int y = first; y < first + count; ++y)
            digest.add(image.constScanLine(y), rowBytes);
    } else {
        const QImage block = image.copy(0, first, image.width(), count).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < block.height(); ++y)
            digest.add(block.constScanLine(y), rowBytes);
    }
    return digest.finish();
}

quint64 compute(const QImage &image)
{
    const int width = image.width();
    const int height = image.height();
    const int step = rowsPerBlock(width);
    std::vector<std::pair<int, int>> blocks;
    for (int y = 0; y < height; y += step)
        blocks.emplace_back(y, std::min(step, height - y));
    std::vector<Digest> digests(blocks.size());
    auto hashBlock = [&image, &blocks, &digests](std::size_t index) {
        digests[index] = hashRows(image, blocks[index].first, blocks[index].second);
    };
    if (blocks.size() > 1) {
        std::vector<std::size_t> indices(blocks.size());
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = i;
        const PoolThreadLoan loan;
        QtConcurrent::blockingMap(indices, hashBlock);
    } else if (!blocks.empty()) {
        hashBlock(0);
    }

    DigestContext whole;
    const qint32 size[2] = {width, height};
    whole.add(size, sizeof size);
    for (const Digest &digest : digests)
        whole.add(digest.data(), digest.size());
    const Digest total = whole.finish();
    quint64 id = 0;
    for (int i = 0; i < 8; ++i)
        id = (id << 8) | total[std::size_t(i)];
    id &= PictureId::Limit - 1;
    return id == 0 ? 1 : id;
}

// The ids of the last pictures asked about, by the key of their data: a
// key is never reused within a run and changes with every change of the
// pixels.
struct Remembered
{
    QMutex mutex;
    std::deque<std::pair<qint64, quint64>> entries;
};

Remembered &remembered()
{
    static Remembered store;
    return store;
}

constexpr std::size_t RememberedCount = 16;

} // namespace

namespace PictureId {

quint64 of(const QImage &image)
{
    if (image.isNull())
        return 0;
    const qint64 key = image.cacheKey();
    Remembered &store = remembered();
    {
        const QMutexLocker lock(&store.mutex);
        for (const auto &[storedKey, id] : store.entries) {
            if (storedKey == key)
                return id;
        }
    }
    const quint64 id = compute(image);
    const QMutexLocker lock(&store.mutex);
    store.entries.emplace_front(key, id);
    if (store.entries.size() > RememberedCount)
        store.entries.pop_back();
    return id;
}

} // namespace PictureId
