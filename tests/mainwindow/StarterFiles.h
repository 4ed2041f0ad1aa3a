#pragma once

// What the program ships for a first start: the starter filament library
// and the example project made from it (see make_example_project.cpp).

#include <QString>
#include <QUuid>

#include <array>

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

} // namespace StarterFiles
