#pragma once

#include "addin_base/AddinBaseExport.h"

#include <QString>

#include <vector>

// File names of the save pipeline, shared by the program and its plugins.
// Filament, project and plugin-given names reach file paths, so each becomes
// one plain file-name part that cannot leave the output folder.
namespace SaveFileNames {

// "/", "\\", ".." and control characters become "_"; an empty result or one
// made of dots only becomes "_".
ADDIN_BASE_EXPORT QString safeNamePart(const QString& name);

// The project's base name, which every file named after the project
// starts with (its STL, its pieces, its description): the file name without
// a project (".tnt", ".json") or model (".stl", ".3mf") extension, any case.
// Other dots stay: "My.Project.tnt" gives "My.Project", so "cat.v2" and
// "cat.v3" never share a file. The one place this rule lives; folders,
// labels and proposals that go by the first dot are another rule.
ADDIN_BASE_EXPORT QString projectBaseName(const QString& filePath);

// The project file a save writes for the name typed in `folder`: the
// project's own file `ownProject` when the name and folder are the ones it
// is offered under (its base name, its folder), so that a project opened as
// "c.TNT", "a.tnt.tnt" or "d.json" is saved into that file again; otherwise
// the name with ".tnt" added, unless it ends in ".tnt" already (any case).
// `ownProject` may be empty (a project never saved).
ADDIN_BASE_EXPORT QString projectFilePath(const QString& folder, const QString& name, const QString& ownProject);

// The name of band `index`: the given name when there is a non-empty one,
// else "Layer_<index>".
ADDIN_BASE_EXPORT QString bandName(const std::vector<QString>& names, std::size_t index);

// The last component of a path kept inside its folder: folder + "/" +
// safeNamePart(file name).
ADDIN_BASE_EXPORT QString keepInFolder(const QString& path);

// The name a piece of a mesh bundle is written under: with a prefix (the
// output folder and the project's base name) the full path without
// extension, without one the suffix the STL writer appends to the project
// name. Either way the part follows exactly one "_", however many the part
// begins with: "P" + "_Base_Red" gives "P_Base_Red", "" + "Red" gives "_Red".
ADDIN_BASE_EXPORT QString pieceName(const QString& prefix, const QString& part);

// A project may be kept in a folder of its own, named as the project is,
// whole or up to its first dot (as a file-name part; letter case counts). These three are the
// one place that rule lives, for the program and its plugins alike.

// Whether `folder` is the project's own folder: its last part is the name.
ADDIN_BASE_EXPORT bool isProjectOwnFolder(const QString& folder, const QString& projectName);

// The folder the project's files go to: `folder` itself, or with
// `ownFolder` the project's own folder inside it, unless `folder` already
// is that folder. An empty name leaves `folder` as it is.
ADDIN_BASE_EXPORT QString projectFolder(const QString& folder, const QString& projectName, bool ownFolder);

// The folder that holds projects, for the project file `projectFile`: the
// one above the project's own folder, else the file's own folder.
ADDIN_BASE_EXPORT QString projectsFolderOf(const QString& projectFile);

} // namespace SaveFileNames
