#pragma once

#include <QMetaType>

// Integer kinds shared by the 3D canvas, the SpotFix panel and the main window.

// What an eye ray is for; 4 is the hover pick.
enum SelectionType : int {
    SelectionNone = -1,
    SelectionHover = 4,
};

// How a SpotFix flattens its region before moving it.
enum FlattenMode : int {
    FlattenOff = 0,
    FlattenFlat = 1,
    FlattenTop = 2,
    FlattenBottom = 3,
};

// A point or direction in double precision.
struct QVector3D_D
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

Q_DECLARE_METATYPE(SelectionType)
Q_DECLARE_METATYPE(FlattenMode)
Q_DECLARE_METATYPE(QVector3D_D)
