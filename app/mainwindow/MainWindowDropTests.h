#pragma once

#include <QString>
#include <QUrl>

// What a URL dragged onto the main window is: the drag-enter and drop
// handlers accept images and STL files to open and plugin packages to install.
namespace DropTargets {

// The URL's local file path (or, for any other URL, its fully decoded path),
// cleaned and without trailing "/".
QString localPathOfUrl(const QUrl &url);

// ".png", ".jpg", ".jpeg", ".webp", ".svg" or ".stl", in any letter case.
bool isImageOrStlFile(const QUrl &url);

// ".zip" or ".plugin", in any letter case (a folder named so counts too).
bool isPluginPackage(const QUrl &url);

} // namespace DropTargets
