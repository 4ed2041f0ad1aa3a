#include "docshelf/ExportRecord.h"

#include "docshelf/FileWriting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool isModelFile(const QString &name)
{
    return name.endsWith(QLatin1String(".stl"), Qt::CaseInsensitive)
           || name.endsWith(QLatin1String(".3mf"), Qt::CaseInsensitive);
}

// A name the record may hold: one plain file name in the folder. The record
// is a file anyone could edit; nothing it names may lead out of the folder.
bool isPlainModelName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && name != QLatin1String(".") && name != QLatin1String("..") && isModelFile(name);
}

QString plainPart(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return text;
}

} // namespace

ExportRecord::ExportRecord(const QString &folder, const QString &projectName, const QString &exportKey)
    : m_folder(QDir::cleanPath(folder))
    , m_projectName(projectName.trimmed())
    , m_key(exportKey)
{
}

void ExportRecord::addWritten(const QStringList &files)
{
    const QString folder = QDir::cleanPath(QFileInfo(m_folder).absoluteFilePath());
    for (const QString &file : files) {
        const QFileInfo info(file);
        const bool bareName = !file.contains(QLatin1Char('/')) && !file.contains(QLatin1Char('\\'));
        if (!bareName && QDir::cleanPath(info.absolutePath()) != folder)
            continue;
        if (isPlainModelName(info.fileName()))
            m_added.insert(info.fileName());
    }
}

QString ExportRecord::recordPath() const
{
    return m_folder + QStringLiteral("/.") + plainPart(m_projectName) + QLatin1Char('.') + plainPart(m_key)
           + QStringLiteral(".files");
}

QStringList ExportRecord::readRecord() const
{
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    const QJsonArray list = QJsonDocument::fromJson(file.read(1 << 20)).object().value(QLatin1String("files")).toArray();
    for (const QJsonValue &value : list) {
        const QString name = value.toString();
        if (isPlainModelName(name) && !names.contains(name))
            names << name;
    }
    return names;
}

ExportRecord::Outcome ExportRecord::finish(bool succeeded)
{
    Outcome outcome;
    if (m_projectName.isEmpty() || !QFileInfo(m_folder).isDir())
        return outcome;
    // Only what this run named, and only as a plain file: a name that is a
    // link or a folder by now is nobody's to remove later.
    for (const QString &name : m_added) {
        const QFileInfo file(m_folder + QLatin1Char('/') + name);
        if (file.isFile() && !file.isSymLink())
            outcome.written << name;
    }
    outcome.written.sort();

    QStringList record = outcome.written;
    const QStringList earlier = readRecord();
    for (const QString &name : earlier) {
        if (outcome.written.contains(name))
            continue;
        const QFileInfo file(m_folder + QLatin1Char('/') + name);
        if (!file.exists() || file.isSymLink() || !file.isFile())
            continue;
        if (succeeded && QFile::remove(file.filePath())) {
            outcome.removed << name;
            continue;
        }
        if (succeeded)
            outcome.kept << name;
        // Still there: the next successful run removes it.
        record << name;
    }

    QJsonArray files;
    for (const QString &name : record)
        files.append(name);
    if (files.isEmpty() && earlier.isEmpty())
        return outcome;
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson();
    const FileWriting::Result written = FileWriting::writeAtomically(recordPath(), bytes);
    if (!written.ok)
        outcome.recordError = written.reason;
    return outcome;
}
