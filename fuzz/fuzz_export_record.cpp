// The hidden record of what an export wrote, as the next export reads it
// from the folder: parsed on its own, then finished over a folder holding a
// few model files and a link leading out of it. Every other input comes as a
// link, put under the record's name, to a file outside the folder: that file
// is neither taken as the record nor written, and the record becomes a plain
// file of the folder.
#include <docshelf/ExportRecord.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

bool isPlainModelName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && (name.endsWith(QLatin1String(".stl"), Qt::CaseInsensitive)
               || name.endsWith(QLatin1String(".3mf"), Qt::CaseInsensitive));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<ExportRecord::Entry> entries = ExportRecord::parseRecord(bytes);
    QStringList names;
    for (const ExportRecord::Entry &entry : entries) {
        if (!isPlainModelName(entry.name) || names.contains(entry.name))
            std::abort();
        if (entry.stamped && (entry.stamp.size < 0 || entry.stamp.hash.size() != 64))
            std::abort();
        names << entry.name;
    }

    static QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("out"));
    const QString outside = root.filePath(QStringLiteral("outside.stl"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    writeFile(outside, "solid outside\nendsolid outside\n");
    writeFile(folder + QStringLiteral("/P_A.stl"), "solid a\nendsolid a\n");
    writeFile(folder + QStringLiteral("/P_B.3mf"), "b");
    QFile::link(outside, folder + QStringLiteral("/P_Link.stl"));

    ExportRecord record(folder, QStringLiteral("P"), QStringLiteral("flat"));
    const bool asLink = size > 0 && (data[0] & 1);
    const QString outsideRecord = root.filePath(QStringLiteral("outside.files"));
    if (asLink) {
        writeFile(outsideRecord, bytes);
        if (!QFile::link(outsideRecord, record.recordPath()))
            std::abort();
    } else {
        writeFile(record.recordPath(), bytes);
    }
    record.addWritten({folder + QStringLiteral("/P_A.stl")});
    const ExportRecord::Outcome outcome = record.finish(true);
    if (outcome.written != QStringList{QStringLiteral("P_A.stl")})
        std::abort();
    // Nothing outside the folder, nor the link, nor what this run wrote goes.
    if (!QFileInfo::exists(outside) || !QFileInfo(folder + QStringLiteral("/P_Link.stl")).isSymLink()
        || !QFileInfo::exists(folder + QStringLiteral("/P_A.stl")))
        std::abort();
    if (asLink) {
        QFile kept(outsideRecord);
        if (QFileInfo(record.recordPath()).isSymLink() || !kept.open(QIODevice::ReadOnly) || kept.readAll() != bytes)
            std::abort();
        // Nothing the link led to was the record's: nothing earlier was removed.
        if (!outcome.removed.isEmpty() || !QFileInfo::exists(folder + QStringLiteral("/P_B.3mf")))
            std::abort();
    }
    // What is written back reads again, every entry stamped.
    QFile written(record.recordPath());
    if (!written.open(QIODevice::ReadOnly))
        std::abort();
    for (const ExportRecord::Entry &entry : ExportRecord::parseRecord(written.readAll())) {
        if (!entry.stamped)
            std::abort();
    }
    return 0;
}
