#pragma once

// What the program ships for a first start: the starter filament library,
// the example project made from it and the stepped test piece for measuring
// a filament's TD (see make_example_project.cpp).

#include <QImage>
#include <QString>
#include <QUuid>

#include <array>
#include <cmath>

namespace StarterFiles {

// Below the program folder (and, once deployed, the configuration folder).
inline const QString LibraryFile = QStringLiteral("Filaments/Vendor Libraries/Generic.json");
inline const QString ExampleProject = QStringLiteral("Projects/Astronaut.tnt");
inline const QString ExamplePicture = QStringLiteral("Projects/Astronaut.png");

// A starter filament placed on the Color Core of the example: its layer and
// its uuid in the starter library.
struct Placement
{
    const char *name;
    int layer;
    QUuid filament;
};

// Bottom to top: a dark base, then ever lighter colours, as a stack is built.
inline const std::array<Placement, 5> ExamplePlacements{{
    {"Black", 1, QUuid(QStringLiteral("{d71fd832-21c7-4c1d-9761-ddc32c7abd9c}"))},
    {"Blue", 6, QUuid(QStringLiteral("{68021121-4806-4396-9462-1e377496956a}"))},
    {"Red", 9, QUuid(QStringLiteral("{c1f5e6ab-c45b-4fed-a612-e828ca279c0a}"))},
    {"Orange", 12, QUuid(QStringLiteral("{4d983373-27fd-41b3-a1f8-afb19b3fb71a}"))},
    {"White", 15, QUuid(QStringLiteral("{ab80a3d6-4efa-4379-9924-59b3b0c75c11}"))},
}};

// The TD test piece: below the program folder, and once deployed below the
// user's documents folder ("Tintara"), where the welcome panel opens it.
inline const QString TestPieceProject = QStringLiteral("Tools/Vizuderi_Test.tnt");
inline const QString TestPiecePicture = QStringLiteral("Tools/Vizuderi_Test.png");

// Printed in one filament, light and translucent, so the piece itself shows
// where the light stops.
inline const QUuid TestPieceFilament = QUuid(QStringLiteral("{ab80a3d6-4efa-4379-9924-59b3b0c75c11}"));
inline constexpr const char *TestPieceFilamentName = "White";

// Ten steps, thin to thick from left to right: step k (1 to 10) is k x 0.48 mm
// of solid filament, four layers of 0.12 mm more than the step before. The
// light disappears behind the first step at least as thick as the TD.
struct TestPieceGeometry
{
    static constexpr float layerHeight = 0.12f;
    static constexpr float firstLayerHeight = 0.24f;
    static constexpr int steps = 10;
    static constexpr int layersPerStep = 4;
    static constexpr float widthMm = 100.0f;  // 10 mm a step
    static constexpr float heightMm = 20.0f;
    static constexpr int stepPixels = 50;     // the picture: 500 x 100 pixels
    static constexpr int pixelHeight = 100;

    // The level (printed layer count) of step k, 1-based.
    static constexpr int level(int step) { return step * layersPerStep - 1; }
    static constexpr float thicknessMm(int step) { return firstLayerHeight + float(level(step) - 1) * layerHeight; }
    static constexpr float minDepth() { return thicknessMm(1); }
    static constexpr float maxDepth() { return thicknessMm(steps); }
};

// The step's grey: the program makes dark parts thick, white at the minimum
// depth and black at the maximum, in even steps of grey between them.
inline int testPieceGrey(int step)
{
    using G = TestPieceGeometry;
    const double share = double(G::level(step) - G::level(1)) / double(G::level(G::steps) - G::level(1));
    return int(std::lround(255.0 * (1.0 - share)));
}

// The picture the test piece is made from, the same at every run.
inline QImage testPiecePicture()
{
    using G = TestPieceGeometry;
    QImage picture(G::steps * G::stepPixels, G::pixelHeight, QImage::Format_Grayscale8);
    for (int y = 0; y < picture.height(); ++y) {
        uchar *line = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x)
            line[x] = uchar(testPieceGrey(x / G::stepPixels + 1));
    }
    return picture;
}

} // namespace StarterFiles
