/*
 * Judges a dragged URL by its name alone: the path is cleaned, lower-cased and compared with lists
 * of endings, without looking at the disk.
 */
#include "mainwindow/MainWindowDropTests.h"

#include <QDir>

namespace DropTargets {

namespace {

bool endsWithAny(const QString &path, std::initializer_list<const char *> suffixes)
{
    const QString lower = path.toLower();
    for (const char *suffix : suffixes) {
        if (lower.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

} // namespace

QString localPathOfUrl(const QUrl &url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
    path = QDir::cleanPath(path);
    // cleanPath keeps the slash of a root such as "/"; here that becomes an empty path, which
    // matches no suffix.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isImageOrStlFile(const QUrl &url)
{
    return endsWithAny(localPathOfUrl(url), {".png", ".jpg", ".jpeg", ".webp", ".svg", ".stl"});
}

bool isPluginPackage(const QUrl &url)
{
    return endsWithAny(localPathOfUrl(url), {".zip", ".plugin"});
}

} // namespace DropTargets
