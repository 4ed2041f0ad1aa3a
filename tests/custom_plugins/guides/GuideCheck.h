#pragma once

// Whether a printing guide says what the files beside it are: its
// thickness, model size, swap heights, notes and the transparent layer's
// place, each against the STL files as written.
#include "GuideWindow.h"

#include <QRegularExpression>

#include <algorithm>
#include <QSet>
#include <QStringList>

namespace guides {

struct Expected
{
    // Whether the swap list is judged at all (a whole model in one file
    // has nothing to judge it on).
    bool judgeSwaps = true;
    // The pieces keep the relief's layers (a colour split): the guide lists
    // its swaps, and `bandFiles` are the files of the filaments in slider
    // order. Otherwise the guide lists no layer swap at all.
    bool swapList = false;
    QStringList bandFiles;
    // The pieces are nested: the guide counts them and says how they go
    // together.
    bool nested = false;
    // The transparent piece: none, under the whole set (face down), none
    // with flattening face up, or the fill on top.
    enum class Cap { None, FaceDown, FaceUp, Fill } cap = Cap::None;
};

struct Swap
{
    QString line;
    int layer = 0;
    double mm = 0.0;
};

inline QList<Swap> swapLines(const QStringList &lines)
{
    static const QRegularExpression re(QStringLiteral("At layer #(\\d+) \\(([0-9.]+)mm\\) swap to "));
    QList<Swap> swaps;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = re.match(line);
        if (m.hasMatch())
            swaps.append({line, m.captured(1).toInt(), m.captured(2).toDouble()});
    }
    return swaps;
}

inline QList<double> figures(const QString &text, const QString &pattern)
{
    QList<double> found;
    QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(1).toDouble();
    return found;
}

// The piece has no material over the relief (inside the border's ring,
// `ring` mm in from the outer edge), seen along vertical rays: it prints
// the border alone.
inline bool inRingOnly(const Piece &piece, double x0, double x1, double y0, double y1, double ring)
{
    RayGrid grid;
    grid.step = 0.25;
    grid.x0 = x0 + ring + 0.37 * grid.step;
    grid.y0 = y0 + ring + 0.61 * grid.step;
    grid.nx = int((x1 - ring - grid.x0) / grid.step);
    grid.ny = int((y1 - ring - grid.y0) / grid.step);
    if (grid.nx <= 0 || grid.ny <= 0)
        return false;
    const auto intervals = rayIntervals(piece.mesh, grid);
    return std::all_of(intervals.begin(), intervals.end(), [](const auto &ray) { return ray.empty(); });
}

// What the guide says that the files contradict, or leaves out although
// the files need it; empty when the two agree.
inline QStringList guideProblems(const QString &guide, const QList<Piece> &pieces, const Expected &expected,
                                 double layerMm, double firstLayerMm, double borderWidthMm)
{
    QStringList problems;
    if (guide.isEmpty())
        return {QStringLiteral("no guide was written")};
    if (pieces.isEmpty())
        return {QStringLiteral("no piece was written")};
    double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30, low = 1e30, high = -1e30;
    for (const Piece &piece : pieces) {
        if (piece.mesh.indices.empty())
            problems << piece.file + QStringLiteral(": no triangles read");
        x0 = std::min(x0, piece.minX);
        x1 = std::max(x1, piece.maxX);
        y0 = std::min(y0, piece.minY);
        y1 = std::max(y1, piece.maxY);
        low = std::min(low, piece.minZ);
        high = std::max(high, piece.maxZ);
    }
    const double tolerance = 0.006; // the guide's figures have two decimals or six digits
    auto near = [tolerance](double a, double b) { return std::abs(a - b) <= tolerance; };

    // The thickness: every figure the guide gives for it.
    QList<double> thickness = figures(guide, QStringLiteral("Actual Thickness is ([0-9.]+)mm"));
    thickness << figures(guide, QStringLiteral("The model is ([0-9.]+)mm thick"));
    thickness << figures(guide, QStringLiteral("Tallest piece: ([0-9.]+) mm"));
    if (thickness.isEmpty())
        problems << QStringLiteral("the guide gives no thickness");
    for (double figure : std::as_const(thickness))
        if (!near(figure, high - low))
            problems << QStringLiteral("the guide gives a thickness of %1 mm, the files span %2 mm")
                            .arg(figure)
                            .arg(high - low, 0, 'f', 3);

    // The model's size: the pieces' footprint, the border's ring included.
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("The Model is ([0-9.]+)x([0-9.]+)mm in size")).match(guide);
    if (!size.hasMatch())
        problems << QStringLiteral("the guide gives no model size");
    else if (!near(size.captured(1).toDouble(), x1 - x0) || !near(size.captured(2).toDouble(), y1 - y0))
        problems << QStringLiteral("the guide gives a model of %1 x %2 mm, the files cover %3 x %4 mm")
                        .arg(size.captured(1), size.captured(2))
                        .arg(x1 - x0, 0, 'f', 3)
                        .arg(y1 - y0, 0, 'f', 3);

    // The swaps, and the note on filaments that print the border alone.
    const QStringList lines = guide.split(QLatin1Char('\n'));
    const QList<Swap> swaps = swapLines(lines);
    const QString borderNote = QStringLiteral("Border Only Colors from here until the end.");
    if (!expected.judgeSwaps) {
        // Nothing to judge them on.
    } else if (!expected.swapList) {
        for (const Swap &swap : swaps)
            problems << QStringLiteral("the pieces do not start at the relief's layers, yet the guide says \"%1\"")
                            .arg(swap.line.trimmed());
        if (guide.contains(borderNote))
            problems << QStringLiteral("the guide notes border-only colours of a relief these pieces do not keep");
    } else {
        if (swaps.size() + 1 != expected.bandFiles.size())
            problems << QStringLiteral("the guide lists %1 swaps for %2 filaments")
                            .arg(swaps.size())
                            .arg(expected.bandFiles.size());
        QHash<QString, const Piece *> byFile;
        for (const Piece &piece : pieces)
            byFile.insert(piece.file, &piece);
        int firstRingOnly = -1;
        for (int i = 0; i < expected.bandFiles.size(); ++i) {
            const Piece *band = byFile.value(expected.bandFiles[i]);
            if (!band) {
                problems << QStringLiteral("no file %1 was written").arg(expected.bandFiles[i]);
                continue;
            }
            if (firstRingOnly < 0 && borderWidthMm > 0 && inRingOnly(*band, x0, x1, y0, y1, borderWidthMm))
                firstRingOnly = i;
            if (i == 0 || i > swaps.size())
                continue;
            // "(h mm)" is the top of the swap's first layer.
            if (!near(band->minZ, swaps[i - 1].mm - layerMm))
                problems << QStringLiteral("\"%1\": %2 starts at %3 mm")
                                .arg(swaps[i - 1].line.trimmed(), band->file)
                                .arg(band->minZ, 0, 'f', 3);
        }
        const int note = int(lines.indexOf(borderNote));
        if (firstRingOnly > 0) {
            const QString swapLine = firstRingOnly - 1 < swaps.size() ? swaps[firstRingOnly - 1].line : QString();
            if (note < 0 || lines.value(note + 1) != swapLine)
                problems << QStringLiteral("%1 prints the border alone, but the guide's note does not stand before "
                                           "its swap")
                                .arg(expected.bandFiles[firstRingOnly]);
        } else if (note >= 0) {
            problems << QStringLiteral("the guide notes border-only colours, but every piece prints the relief");
        }
    }

    // The transparent piece and what the guide says of it.
    QList<const Piece *> transparent;
    for (const Piece &piece : pieces)
        if (piece.file.contains(QLatin1String("Transparent")))
            transparent << &piece;
    const QString faceDownText = QStringLiteral("turned face down and there is a transparent layer");
    const QString faceUpText = QStringLiteral("prints face up and has no transparent layer");
    switch (expected.cap) {
    case Expected::Cap::FaceDown: {
        if (!guide.contains(faceDownText))
            problems << QStringLiteral("the guide does not say the model lies face down on a transparent layer");
        const bool under = transparent.size() == 1 && near(transparent[0]->minZ, low)
                           && near(transparent[0]->maxZ, low + firstLayerMm) && near(transparent[0]->minX, x0)
                           && near(transparent[0]->maxX, x1) && near(transparent[0]->minY, y0)
                           && near(transparent[0]->maxY, y1);
        if (!under)
            problems << QStringLiteral("no transparent layer lies under the whole model");
        break;
    }
    case Expected::Cap::FaceUp:
        if (!guide.contains(faceUpText))
            problems << QStringLiteral("the guide does not say the model prints face up");
        if (!transparent.isEmpty())
            problems << QStringLiteral("a transparent piece was written for a model printed face up");
        break;
    case Expected::Cap::Fill:
        if (!guide.contains(QLatin1String("FlatFill")))
            problems << QStringLiteral("the guide says nothing of the fill");
        if (transparent.size() != 1 || !near(transparent[0]->maxZ, high) || transparent[0]->minZ < low + 0.01)
            problems << QStringLiteral("no transparent fill lies on top of the model");
        break;
    case Expected::Cap::None:
        if (guide.contains(faceDownText) || guide.contains(faceUpText))
            problems << QStringLiteral("the guide speaks of a flattened model");
        if (!transparent.isEmpty())
            problems << QStringLiteral("a transparent piece was written");
        break;
    }

    // Nested pieces: how many, and that they are printed apart.
    if (expected.nested) {
        QSet<QString> groups;
        static const QRegularExpression group(QStringLiteral("_(Base|Nest\\d+)_"));
        for (const Piece &piece : pieces)
            if (const QRegularExpressionMatch m = group.match(piece.file); m.hasMatch())
                groups.insert(m.captured(1));
        const QList<double> count =
            figures(guide, QStringLiteral("This model has been split into (\\d+) nested pieces"));
        if (count.size() != 1 || int(count[0]) != groups.size())
            problems << QStringLiteral("the files hold %1 pieces (%2), the guide counts %3")
                            .arg(groups.size())
                            .arg(QStringList(groups.values()).join(QStringLiteral(", ")))
                            .arg(count.isEmpty() ? QStringLiteral("none") : QString::number(count[0]));
        if (!guide.contains(QLatin1String("Print each piece separately, then nest them together")))
            problems << QStringLiteral("the guide does not say the pieces are printed apart and nested");
    } else if (guide.contains(QLatin1String("nested pieces"))) {
        problems << QStringLiteral("the guide speaks of nested pieces");
    }
    return problems;
}

} // namespace guides
