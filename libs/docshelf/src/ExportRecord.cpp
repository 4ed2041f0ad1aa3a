#include "docshelf/ExportRecord.h"

#include "docshelf/FileWriting.h"
#include "docshelf/PlainFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// A record holds a few hundred names at most; anything larger is not one.
constexpr qint64 MaximumRecordBytes = 1 << 20;

const QLatin1String VersionKey("version");
const QLatin1String FilesKey("files");
const QLatin1String NameKey("name");
const QLatin1String SizeKey("size");
const QLatin1String ModifiedKey("modified");
const QLatin1String HashKey("blake2b");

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

// A whole number a JSON double holds exactly (sizes and times fit well
// within 2^53); false for anything else, so that no conversion overflows.
bool wholeNumber(const QJsonValue &value, qint64 minimum, qint64 *out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    constexpr double limit = 9007199254740992.0; // 2^53
    if (!std::isfinite(number) || number != std::floor(number) || number < double(minimum) || number > limit)
        return false;
    *out = qint64(number);
    return true;
}

bool isHashText(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

ExportRecord::Entry readEntry(const QJsonValue &value)
{
    ExportRecord::Entry entry;
    if (value.isString()) {
        entry.name = value.toString();
        return entry;
    }
    const QJsonObject object = value.toObject();
    entry.name = object.value(NameKey).toString();
    ExportRecord::Stamp stamp;
    const QString hash = object.value(HashKey).toString();
    if (wholeNumber(object.value(SizeKey), 0, &stamp.size)
        && wholeNumber(object.value(ModifiedKey), -(qint64(1) << 53), &stamp.modifiedMs) && isHashText(hash)) {
        stamp.hash = hash.toLatin1();
        entry.stamp = stamp;
        entry.stamped = true;
    }
    return entry;
}

// Size and time first: a file whose size or time moved is not ours, and
// is not read at all.
bool stillTheSame(const QString &path, const ExportRecord::Stamp &stamp)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink() || !info.isFile() || info.size() != stamp.size
        || info.lastModified().toMSecsSinceEpoch() != stamp.modifiedMs)
        return false;
    return ExportRecord::stampOf(path) == stamp;
}

} // namespace

ExportRecord::ExportRecord(const QString &folder, const QString &projectName, const QString &exportKey)
    : m_folder(QDir::cleanPath(folder))
    , m_projectName(projectName.trimmed())
    , m_key(exportKey)
{
}

ExportRecord::Stamp ExportRecord::stampOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink() || !info.isFile())
        return {};
    QFile file;
    if (!PlainFile::open(file, path).ok())
        return {};
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            return {};
        if (read == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), read));
        total += read;
    }
    // Time and size as they are once the content is read: a file still being
    // written meanwhile gives a stamp that no longer matches it.
    const QFileInfo after(path);
    if (after.size() != total)
        return {};
    Stamp stamp;
    stamp.size = total;
    stamp.modifiedMs = after.lastModified().toMSecsSinceEpoch();
    stamp.hash = hash.result().toHex();
    return stamp;
}

void ExportRecord::addWritten(const QStringList &files)
{
    const QString folder = QDir::cleanPath(QFileInfo(m_folder).absoluteFilePath());
    for (const QString &file : files) {
        const QFileInfo info(file);
        const bool bareName = !file.contains(QLatin1Char('/')) && !file.contains(QLatin1Char('\\'));
        if (!bareName && QDir::cleanPath(info.absolutePath()) != folder)
            continue;
        const QString name = info.fileName();
        if (!isPlainModelName(name))
            continue;
        // Only a plain file: a name that is a link or a folder is nobody's
        // to remove later.
        const Stamp stamp = stampOf(m_folder + QLatin1Char('/') + name);
        if (stamp.size >= 0)
            m_added.insert(name, stamp);
    }
}

QString ExportRecord::recordPath() const
{
    return m_folder + QStringLiteral("/.") + plainPart(m_projectName) + QLatin1Char('.') + plainPart(m_key)
           + QStringLiteral(".files");
}

QList<ExportRecord::Entry> ExportRecord::parseRecord(const QByteArray &content)
{
    QList<Entry> entries;
    const QJsonObject root = QJsonDocument::fromJson(content).object();
    const QJsonValue version = root.value(VersionKey);
    // The first format had no version; a later one than ours may mean its
    // stamps differently, so nothing in it is taken as ours.
    if (!version.isUndefined() && version != QJsonValue(FormatVersion))
        return entries;
    const QJsonArray list = root.value(FilesKey).toArray();
    for (const QJsonValue &value : list) {
        const Entry entry = readEntry(value);
        if (!isPlainModelName(entry.name))
            continue;
        const bool seen = std::any_of(entries.cbegin(), entries.cend(),
                                      [&](const Entry &other) { return other.name == entry.name; });
        if (!seen)
            entries << entry;
    }
    return entries;
}

ExportRecord::Outcome ExportRecord::finish(bool succeeded)
{
    Outcome outcome;
    if (m_projectName.isEmpty() || !QFileInfo(m_folder).isDir())
        return outcome;

    QList<Entry> record;
    for (auto it = m_added.cbegin(); it != m_added.cend(); ++it) {
        outcome.written << it.key();
        record << Entry{it.key(), true, it.value()};
    }

    // Only a plain file under the record's name is a record of this
    // export's: a link, a FIFO or anything else there is not read (it is
    // replaced by the record written below).
    const QFileInfo recordInfo(recordPath());
    const bool hadRecord = recordInfo.exists() || recordInfo.isSymLink();
    QList<Entry> earlier;
    if (!recordInfo.isSymLink()) {
        const PlainFile::Content content = PlainFile::read(recordPath(), MaximumRecordBytes);
        if (content.ok())
            earlier = parseRecord(content.bytes);
    }

    for (const Entry &entry : earlier) {
        if (m_added.contains(entry.name))
            continue;
        // A file of the first record format, or one another program has put
        // under the name since (or edited): not ours to remove, and no
        // longer ours to speak of.
        const QString path = m_folder + QLatin1Char('/') + entry.name;
        if (!entry.stamped || !stillTheSame(path, entry.stamp))
            continue;
        if (succeeded && QFile::remove(path)) {
            outcome.removed << entry.name;
            continue;
        }
        if (succeeded)
            outcome.kept << entry.name;
        // Still there: the next successful run removes it.
        record << entry;
    }

    if (record.isEmpty() && !hadRecord)
        return outcome;
    QJsonArray files;
    for (const Entry &entry : record) {
        files.append(QJsonObject{
            {NameKey, entry.name},
            {SizeKey, double(entry.stamp.size)},
            {ModifiedKey, double(entry.stamp.modifiedMs)},
            {HashKey, QString::fromLatin1(entry.stamp.hash)},
        });
    }
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{VersionKey, FormatVersion}, {FilesKey, files}}).toJson();
    const FileWriting::Result written = FileWriting::writeAtomically(recordPath(), bytes);
    if (!written.ok)
        outcome.recordError = written.reason;
    return outcome;
}
