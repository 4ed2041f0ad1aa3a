#pragma once

#include <QJsonObject>
#include <QImage>
#include <QObject>
#include <QSize>

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

// Hand-made height corrections per pixel of the preview grid: a signed number
// of steps per pixel, one step being one printed layer on the 16-bit height
// scale. The preview model adds the steps to its heights; the project file
// keeps the map under "adjustments".
//
// Word coding of a step count k: 0 for 0; k in the low 16 bits for 1..65535;
// -k in the high 16 bits for -65535..-1. Counts are kept within +-65535 so
// that every count has a word.
//
// Readers expect one word per grid pixel: the owners resize the map to the
// preview grid before they adjust or read it. Indices and points outside the
// map are ignored.
class AdjustmentMgr : public QObject
{
    Q_OBJECT

public:
    static constexpr std::int32_t kMaxCount = 65535;

    AdjustmentMgr(QSize size, quint16 step, QObject* parent = nullptr);

    // Height units per step; 0 would make no step, so it is taken as 1.
    void setStep(quint16 step);
    quint16 step() const { return m_step; }

    // Empties counts; words become zeros of the current size.
    void reset();

    // Carries the map over to a new grid size by nearest neighbour.
    void resize(const QSize& newSize);

    // Moves the selected pixels (index -> current height) towards their most
    // frequent height (ties to the lowest).
    void flattenSelection(std::map<quint32, quint16> selection);

    // Adds delta steps to each (column, row) point.
    void applyPoints(const std::set<std::pair<int, int>>& points, int delta);

    // ARGB32 image whose pixels, read as 0xAARRGGBB, are the words.
    QImage toImage() const;
    // {} without adjustment, else {"adjustment": Base64 of the PNG image}.
    QJsonObject toJson() const;
    // Reads back what toJson wrote (the map takes the stored image's size).
    // An empty object clears the map to its current size; a broken value
    // leaves the map unchanged and returns false.
    bool fromJson(const QJsonObject& json);

    QSize size() const { return m_size; }
    const std::vector<quint32>& words() const { return m_words; }
    const std::map<quint32, qint32>& counts() const { return m_counts; }
    bool hasAdjustment() const { return !m_counts.empty(); }

    static quint32 encodeCount(qint32 count);
    static qint32 decodeWord(quint32 word);

private:
    std::size_t pixelCount() const;
    // counts[index] += delta within +-kMaxCount; returns the new count.
    qint32 addToCount(quint32 index, qint32 delta);

    QSize m_size;
    quint16 m_step = 1;
    std::vector<quint32> m_words;
    std::map<quint32, qint32> m_counts;
};
