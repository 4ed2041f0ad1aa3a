#pragma once

// A mesh seen from straight above as a slicer shows its plate: x to the
// right, y away from the viewer (up on the screen). The surface is sampled
// on a grid of cells, each keeping the highest z of any triangle over its
// centre, and compared with a picture by correlation. Written for the tests
// alone: it reads plain triangle soups and knows nothing of how they were
// made.

#include <QFile>
#include <QImage>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace TopView {

struct Triangles
{
    std::vector<std::array<float, 9>> corners; // x, y, z of three corners
    QString error;

    void bounds(float& x0, float& y0, float& x1, float& y1) const
    {
        x0 = y0 = std::numeric_limits<float>::max();
        x1 = y1 = std::numeric_limits<float>::lowest();
        for (const auto& t : corners)
            for (int k = 0; k < 3; ++k) {
                x0 = std::min(x0, t[size_t(k * 3)]);
                x1 = std::max(x1, t[size_t(k * 3)]);
                y0 = std::min(y0, t[size_t(k * 3 + 1)]);
                y1 = std::max(y1, t[size_t(k * 3 + 1)]);
            }
    }
};

// A binary STL as its facets stand.
inline Triangles readBinaryStl(const QString& path)
{
    Triangles out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("cannot open %1").arg(path);
        return out;
    }
    const QByteArray data = file.readAll();
    quint32 count = 0;
    if (data.size() >= 84)
        std::memcpy(&count, data.constData() + 80, 4);
    if (data.size() < 84 || qint64(data.size()) != 84 + 50 * qint64(count)) {
        out.error = QStringLiteral("%1 is not a binary STL").arg(path);
        return out;
    }
    out.corners.resize(count);
    for (size_t t = 0; t < count; ++t)
        std::memcpy(out.corners[t].data(), data.constData() + 84 + 50 * t + 12, 36);
    return out;
}

// The highest surface over each cell of a nx x ny grid laid over the
// rectangle [x0, x1] x [y0, y1]; cell (i, j) with j = 0 the row farthest
// from the viewer (largest y). Cells no triangle covers hold NaN.
struct HeightGrid
{
    int nx = 0, ny = 0;
    std::vector<double> z;
    double at(int i, int j) const { return z[size_t(j) * size_t(nx) + size_t(i)]; }
};

inline HeightGrid rasterise(const Triangles& mesh, float x0, float y0, float x1, float y1, int nx, int ny)
{
    HeightGrid g;
    g.nx = nx;
    g.ny = ny;
    g.z.assign(size_t(nx) * size_t(ny), std::numeric_limits<double>::quiet_NaN());
    const double cw = double(x1 - x0) / nx, ch = double(y1 - y0) / ny;
    for (const auto& t : mesh.corners) {
        const double ax = t[0], ay = t[1], az = t[2], bx = t[3], by = t[4], bz = t[5], cx = t[6], cy = t[7],
                     cz = t[8];
        const double area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
        if (std::fabs(area) < 1e-12)
            continue; // a wall seen edge-on
        const double minX = std::min({ax, bx, cx}), maxX = std::max({ax, bx, cx});
        const double minY = std::min({ay, by, cy}), maxY = std::max({ay, by, cy});
        const int i0 = std::max(0, int(std::floor((minX - x0) / cw - 0.5)));
        const int i1 = std::min(nx - 1, int(std::ceil((maxX - x0) / cw - 0.5)));
        const int j0 = std::max(0, int(std::floor((y1 - maxY) / ch - 0.5)));
        const int j1 = std::min(ny - 1, int(std::ceil((y1 - minY) / ch - 0.5)));
        for (int j = j0; j <= j1; ++j) {
            const double py = y1 - (j + 0.5) * ch;
            for (int i = i0; i <= i1; ++i) {
                const double px = x0 + (i + 0.5) * cw;
                const double wa = ((bx - px) * (cy - py) - (cx - px) * (by - py)) / area;
                const double wb = ((cx - px) * (ay - py) - (ax - px) * (cy - py)) / area;
                const double wc = 1.0 - wa - wb;
                const double e = -1e-9;
                if (wa < e || wb < e || wc < e)
                    continue;
                const double z = wa * az + wb * bz + wc * cz;
                double& cell = g.z[size_t(j) * size_t(nx) + size_t(i)];
                if (std::isnan(cell) || z > cell)
                    cell = z;
            }
        }
    }
    return g;
}

// The picture's grey values at nx x ny cells, row 0 its top row, as doubles.
inline std::vector<double> greyCells(const QImage& picture, int nx, int ny, bool negative)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8)
                            .scaled(nx, ny, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<double> v(size_t(nx) * size_t(ny));
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double g = grey.constScanLine(j)[i];
            v[size_t(j) * size_t(nx) + size_t(i)] = negative ? 255.0 - g : g;
        }
    return v;
}

// Pearson correlation over the cells where `a` is a number.
inline double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
        if (std::isnan(a[k]) || std::isnan(b[k]))
            continue;
        n += 1;
        sa += a[k];
        sb += b[k];
        saa += a[k] * a[k];
        sbb += b[k] * b[k];
        sab += a[k] * b[k];
    }
    if (n < 2)
        return 0.0;
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    if (va <= 0 || vb <= 0)
        return 0.0;
    return (sab - sa * sb / n) / std::sqrt(va * vb);
}

// The same cells turned top to bottom (flipped) or left to right (flopped).
inline std::vector<double> turned(const std::vector<double>& v, int nx, int ny, bool flip, bool flop)
{
    std::vector<double> out(v.size());
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            out[size_t(j) * size_t(nx) + size_t(i)] =
                v[size_t(flip ? ny - 1 - j : j) * size_t(nx) + size_t(flop ? nx - 1 - i : i)];
    return out;
}

// How a view correlates with the picture as it is, flipped and flopped.
struct Orientation
{
    double asIs = 0, flipped = 0, flopped = 0;
    QString text() const
    {
        return QStringLiteral("as is %1, flipped %2, flopped %3")
            .arg(asIs, 0, 'f', 3)
            .arg(flipped, 0, 'f', 3)
            .arg(flopped, 0, 'f', 3);
    }
    // The picture as it is wins clearly.
    bool upright(double least = 0.5, double lead = 0.25) const
    {
        return asIs >= least && asIs - flipped >= lead && asIs - flopped >= lead;
    }
};

inline Orientation orientation(const std::vector<double>& view, const QImage& picture, int nx, int ny,
                               bool negative)
{
    const std::vector<double> cells = greyCells(picture, nx, ny, negative);
    Orientation o;
    o.asIs = correlation(view, cells);
    o.flipped = correlation(view, turned(cells, nx, ny, true, false));
    o.flopped = correlation(view, turned(cells, nx, ny, false, true));
    return o;
}


// The picture's region of a relief whose picture is widthMm wide inside an
// even frame: the frame is the extent beyond the picture, half on each side.
inline void pictureRegion(const Triangles& mesh, float widthMm, float& x0, float& y0, float& x1, float& y1)
{
    mesh.bounds(x0, y0, x1, y1);
    const float frame = std::max(0.0f, ((x1 - x0) - widthMm) / 2.0f);
    x0 += frame;
    x1 -= frame;
    y0 += frame;
    y1 -= frame;
}

} // namespace TopView
