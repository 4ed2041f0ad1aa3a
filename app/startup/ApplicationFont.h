#pragma once

#include <QString>
#include <QStringList>

// The preferred families, tried in order.
const QStringList &preferredFontFamilies();

// The first preferred family that is installed (compared without regard to
// case), else the first installed family, else an empty string.
QString ChooseApplicationFont();
// The same choice over a given list of installed families.
QString chooseFontFamily(const QStringList &installedFamilies);
