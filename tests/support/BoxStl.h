#pragma once
// A model file for the tests that open one.

#include "render/StlIo.h"

#include <QString>
#include <QTest>

#include <vector>

// A closed box from (0,0,0) to size, as an STL (four floats per vertex).
inline void writeBoxStl(const QString &path, float sx, float sy, float sz)
{
    const float c[8][3] = {{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0},
                           {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}};
    std::vector<float> vertices;
    for (const auto &p : c)
        vertices.insert(vertices.end(), {p[0], p[1], p[2], 1.0f});
    const std::vector<quint32> indices = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                          1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    QVERIFY(StlIo::writeBinaryStl(path, vertices.data(), 8, {&indices}));
}
