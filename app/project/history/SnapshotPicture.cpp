#include "project/history/SnapshotPicture.h"

#include <docshelf/PlainFile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// The absolute path a picture path stands for: a relative one (a bare name
// above all) lies in `folder` when one is known.
QString resolved(const QString &path, const QString &folder)
{
    if (QFileInfo(path).isAbsolute() || folder.isEmpty())
        return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

bool isBareName(const QString &path)
{
    return !path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'));
}

QString fileNameOf(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

} // namespace

bool SnapshotPicture::names(const QJsonObject &state) const
{
    const QString named = state.value(QStringLiteral("image")).toString();
    if (named.isEmpty() || named == m_path)
        return true;
    if (m_path.isEmpty())
        return false;
    bool idOk = false;
    const quint64 namedId = state.value(QStringLiteral("image_id")).toString().toULongLong(&idOk);
    const bool bothIds = idOk && namedId != 0 && m_id != 0;
    if (bothIds && namedId == m_id)
        return true;

    const QString a = resolved(named, m_folder);
    const QString b = resolved(m_path, m_folder);
    if (a == b)
        return true;
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    if (!canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath())
        return true;
    if (!bothIds && sameBytes(a, b))
        return true;
    // A bare name keeps only the file's name: the same name is the same
    // picture unless the pixel ids say otherwise.
    if (!bothIds && (isBareName(named) || isBareName(m_path)))
        return fileNameOf(named) == fileNameOf(m_path);
    return false;
}

bool SnapshotPicture::sameBytes(const QString &a, const QString &b) const
{
    const auto known = m_sameBytes.constFind(a);
    if (known != m_sameBytes.constEnd())
        return *known;
    bool same = false;
    // Regular files only: a FIFO under either name is no picture to compare.
    QFile first, second;
    if (PlainFile::open(first, a).ok() && PlainFile::open(second, b).ok() && first.size() == second.size()) {
        same = true;
        constexpr qint64 Chunk = 1 << 20;
        while (same && !first.atEnd()) {
            const QByteArray one = first.read(Chunk);
            same = !one.isEmpty() && one == second.read(Chunk);
        }
    }
    m_sameBytes.insert(a, same);
    return same;
}
