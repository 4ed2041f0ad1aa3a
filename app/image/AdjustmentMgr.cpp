/*
 * Holds signed step counts in two forms: a sparse map from pixel index to count, and a dense
 * row-by-row array of coded words that readers use. Edits go through addToCount(), which limits
 * the count, and then encodeCount(), so map and array change together. resize() and fromJson()
 * work the other way, rebuilding the counts from words. For storage the words become the pixels of
 * a PNG, written as Base64 text.
 */
#include "image/AdjustmentMgr.h"

#include "render/HeightPasses.h"

#include <QBuffer>
#include <QByteArray>
#include <QDebug>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace {

const QString kAdjustmentKey = QStringLiteral("adjustment");

// A default QSize is -1 x -1; taken as 0 x 0 it gives an empty map, where a negative side cast to
// size_t would ask for a huge array.
QSize validSize(const QSize& size)
{
    return QSize(std::max(0, size.width()), std::max(0, size.height()));
}

} // namespace

// pixelCount() reads m_size while m_words is being built, so m_size must stay declared before
// m_words.
AdjustmentMgr::AdjustmentMgr(QSize size, quint16 step, QObject* parent)
    : QObject(parent)
    , m_size(validSize(size))
    , m_step(step == 0 ? 1 : step)
    , m_words(pixelCount(), 0u)
{
}

std::size_t AdjustmentMgr::pixelCount() const
{
    return std::size_t(m_size.width()) * std::size_t(m_size.height());
}

void AdjustmentMgr::setStep(quint16 step)
{
    m_step = step == 0 ? 1 : step;
}

void AdjustmentMgr::reset()
{
    m_counts.clear();
    m_words.assign(pixelCount(), 0u);
}

quint32 AdjustmentMgr::encodeCount(qint32 count)
{
    // Clamping first makes the value fit 16 bits and keeps the negation below from overflowing.
    // For example, 3 becomes 0x00000003 and -3 becomes 0x00030000.
    count = std::clamp(count, -kMaxCount, kMaxCount);
    if (count > 0)
        return quint32(count);
    if (count < 0)
        return quint32(-count) << 16;
    return 0u;
}

qint32 AdjustmentMgr::decodeWord(quint32 word)
{
    // Low half minus high half: 0x00030000 gives 0 - 3 = -3. A word with both halves set, such as
    // 0x00020005, gives 5 - 2 = 3.
    return qint32(word & 0xFFFFu) - qint32(word >> 16);
}

qint32 AdjustmentMgr::addToCount(quint32 index, qint32 delta)
{
    // An index without an entry gets one here, starting at 0.
    qint32& count = m_counts[index];
    // Summed in 64 bits so that a large delta cannot overflow before the clamp: 65530 + 10 is
    // 65540 and is stored as 65535.
    const qint64 sum = qint64(count) + qint64(delta);
    count = qint32(std::clamp<qint64>(sum, -kMaxCount, kMaxCount));
    return count;
}

void AdjustmentMgr::resize(const QSize& requested)
{
    const QSize newSize = validSize(requested);
    if (newSize == m_size)
        return;

    const int oldWidth = m_size.width();
    const int oldHeight = m_size.height();
    const int newWidth = newSize.width();
    const int newHeight = newSize.height();
    std::vector<quint32> resampled;
    HeightPasses::assignZeroed(resampled, std::size_t(newWidth) * std::size_t(newHeight));
    // A map without counts holds only zeros: nothing to carry over.
    if (!m_counts.empty() && oldWidth > 0 && oldHeight > 0 && newWidth > 0 && newHeight > 0) {
        const float sx = float(oldWidth) / float(newWidth);
        const float sy = float(oldHeight) / float(newHeight);
        HeightPasses::forEachRow(newHeight, [&](int row) {
            // Growing from 2 rows to 4 gives sy = 0.5 and source rows 0, 0, 1, 1. Shrinking from 4
            // to 2 reads rows 0 and 2, so corrections in the skipped rows are lost. The min keeps
            // float rounding from reaching past the last row.
            const int sourceRow = std::min(int(float(row) * sy), oldHeight - 1);
            const quint32* source = m_words.data() + std::size_t(sourceRow) * std::size_t(oldWidth);
            quint32* target = resampled.data() + std::size_t(row) * std::size_t(newWidth);
            for (int column = 0; column < newWidth; ++column) {
                const int sourceColumn = std::min(int(float(column) * sx), oldWidth - 1);
                target[column] = source[sourceColumn];
            }
        });
    }

    m_words = std::move(resampled);
    m_size = newSize;
    // Must be read before the clear, as it decides whether the new words need scanning at all.
    const bool hadCounts = !m_counts.empty();
    m_counts.clear();
    if (hadCounts) {
        // Indices rise through the loop, so the end of the map is the right insertion hint.
        for (std::size_t index = 0; index < m_words.size(); ++index) {
            if (m_words[index] != 0u)
                m_counts.emplace_hint(m_counts.end(), quint32(index), decodeWord(m_words[index]));
        }
    }
}

void AdjustmentMgr::flattenSelection(std::map<quint32, quint16> selection)
{
    const std::size_t pixels = pixelCount();
    for (auto it = selection.begin(); it != selection.end();) {
        if (it->first >= pixels)
            it = selection.erase(it);
        else
            ++it;
    }
    if (selection.empty())
        return;

    std::vector<quint32> histogram(65536, 0u);
    for (const auto& [index, height] : selection)
        ++histogram[height];
    int target = 0;
    quint32 best = 0;
    for (int height = 0; height < 65536; ++height) {
        // The strict comparison keeps the lowest height on a tie: heights 10, 10, 14, 14 give the
        // target 10.
        if (histogram[height] > best) {
            best = histogram[height];
            target = height;
        }
    }

    for (const auto& [index, height] : selection) {
        // With target 10, height 14 and step 2 the pixel moves by -2 steps. Fractions round to
        // whole steps, halves away from zero, so a pixel can end up to half a step off the target.
        // The result is added to the count already there.
        const float steps = float(target - int(height)) / float(m_step);
        const qint32 delta = qint32(std::roundf(steps));
        const qint32 count = addToCount(index, delta);
        if (count == 0) {
            m_counts.erase(index);
            m_words[index] = 0u;
        } else {
            m_words[index] = encodeCount(count);
        }
    }
}

void AdjustmentMgr::applyPoints(const std::set<std::pair<int, int>>& points, int delta)
{
    std::set<quint32> indices;
    for (const auto& [column, row] : points) {
        // Tested before the index is formed, because a column equal to the width would otherwise
        // hit the first pixel of the next row.
        if (column < 0 || row < 0 || column >= m_size.width() || row >= m_size.height())
            continue;
        indices.insert(quint32(row) * quint32(m_size.width()) + quint32(column));
    }
    for (quint32 index : indices)
        m_words[index] = encodeCount(addToCount(index, delta));
}

QImage AdjustmentMgr::toImage() const
{
    // The format must not be premultiplied: a count of 5 is the pixel 0x00000005, whose alpha is
    // 0, and premultiplying would wipe its colour bits. An empty map gives a null image.
    QImage image(m_size, QImage::Format_ARGB32);
    if (image.isNull())
        return image;
    for (int row = 0; row < m_size.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        std::copy_n(m_words.data() + std::size_t(row) * std::size_t(m_size.width()), m_size.width(), line);
    }
    return image;
}

QJsonObject AdjustmentMgr::toJson() const
{
    QJsonObject json;
    if (!hasAdjustment())
        return json;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!toImage().save(&buffer, "PNG")) {
        qWarning() << "AdjustmentMgr::toJson could not encode the adjustment map";
        return json;
    }
    json.insert(kAdjustmentKey, QString::fromLatin1(png.toBase64()));
    return json;
}

bool AdjustmentMgr::fromJson(const QJsonObject& json)
{
    const QJsonValue value = json.value(kAdjustmentKey);
    // Only a missing key clears the map. A JSON null is not undefined, so it fails the text test
    // below and is refused.
    if (value.isUndefined()) {
        reset();
        return true;
    }
    if (!value.isString()) {
        qWarning() << "AdjustmentMgr::fromJson the adjustment is not text";
        return false;
    }
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        qWarning() << "AdjustmentMgr::fromJson the adjustment is not Base64";
        return false;
    }
    QImage image;
    if (!image.loadFromData(*decoded, "PNG") || image.isNull()) {
        qWarning() << "AdjustmentMgr::fromJson the adjustment is not a PNG image";
        return false;
    }
    // The PNG reader may choose another pixel format, while the loop below reads 32-bit words. No
    // member has changed up to this point, which is what keeps the old map on each failure above.
    image = image.convertToFormat(QImage::Format_ARGB32);

    // The size has to be set first, since pixelCount() on the next line uses it.
    m_size = image.size();
    m_words.assign(pixelCount(), 0u);
    m_counts.clear();
    for (int row = 0; row < m_size.height(); ++row) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
        for (int column = 0; column < m_size.width(); ++column) {
            const quint32 index = quint32(row) * quint32(m_size.width()) + quint32(column);
            // A word that is no valid coding (both halves set) is read as its count.
            const qint32 count = decodeWord(line[column]);
            if (count != 0) {
                // Encoding again brings a word with both halves set into the normal form:
                // 0x00020005 is stored as 0x00000003.
                m_words[index] = encodeCount(count);
                m_counts.emplace_hint(m_counts.end(), index, count);
            }
        }
    }
    return true;
}
