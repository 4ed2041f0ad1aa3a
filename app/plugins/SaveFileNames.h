#pragma once

#include <QString>

#include <vector>

// File names of the save pipeline. Filament, project and plugin-given names
// reach file paths, so each becomes one plain file-name part that cannot
// leave the output folder.
namespace SaveFileNames {

// "/", "\\", ".." and control characters become "_"; an empty result or one
// made of dots only becomes "_".
QString safeNamePart(const QString& name);

// The project's base name: the file name without a ".tnt" extension (any
// case). Other dots stay: "My.Project.tnt" gives "My.Project".
QString projectBaseName(const QString& filePath);

// The name of band `index`: the given name when there is a non-empty one,
// else "Layer_<index>".
QString bandName(const std::vector<QString>& names, std::size_t index);

// The last component of a path kept inside its folder: folder + "/" +
// safeNamePart(file name).
QString keepInFolder(const QString& path);

} // namespace SaveFileNames
