/*
 * Derives file names from a project path, keeps the recent files list in the settings, and writes,
 * copies and encodes file contents for the document commands. The writers share one pattern: a
 * PlainSaveFile is opened on the target, filled, and put in place by commit(), so an error on the
 * way ends the call before the target is replaced. The Base64 and Latin-1 conversions split large
 * input at fixed offsets and let pool threads fill separate ranges of one preallocated buffer.
 */
#include "mainwindow/MainWindowDocumentFiles.h"
#include "mainwindow/MainWindowText.h"

#include <addin_base/PoolThreadLoan.h>
#include <addin_base/SaveFileNames.h>
#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSettings>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstring>
#include <vector>

namespace DocumentFiles {

namespace {

using MainWindowText::tr;

const QString recentKey = QStringLiteral("RecentFiles");

} // namespace

QStringList readRecentFiles(QSettings &settings)
{
    // Stored as a list, so that a comma inside a path stays part of it; an
    // older comma-joined text reads back as the same list.
    const QVariant stored = settings.value(recentKey);
    QStringList list;
    if (stored.typeId() == QMetaType::QString) {
        // One path, or the comma-joined text older versions wrote.
        const QString text = stored.toString();
        // A text that names an existing file is one path even when it holds commas; otherwise
        // "/p/a.tnt,/p/b.tnt" gives two entries. QSettings can return a list of one entry as plain
        // text, so a text without commas counts as one path.
        list = QFileInfo::exists(text) || !text.contains(QLatin1Char(',')) ? QStringList{text}
                                                                            : text.split(QLatin1Char(','));
    } else {
        list = stored.toStringList();
    }
    // An empty stored text has become a list holding one empty string, which must read as no
    // recent files.
    if (!list.isEmpty() && list.first().isEmpty())
        return {};
    list.removeAll(QString());
    return list;
}

void writeRecentFiles(QSettings &settings, const QStringList &files)
{
    // Stored as given: order, duplicates and the MaxRecentFiles limit are up to the caller.
    settings.setValue(recentKey, files);
}

QString projectBaseName(const QString &projectPath)
{
    return SaveFileNames::projectBaseName(projectPath);
}

QString withoutProjectExtension(const QString &projectPath)
{
    const qsizetype slash = projectPath.lastIndexOf(QLatin1Char('/'));
    // The slash stays with the folder part, so "/p/cat.v2.tnt" gives "/p/cat.v2". Without a slash
    // the index is -1, left(0) is empty and only the base name remains.
    return projectPath.left(slash + 1) + SaveFileNames::projectBaseName(projectPath);
}

QString initials(const QString &text)
{
    QString result;
    for (const QString &word : text.split(QLatin1Char(' '))) {
        // Two spaces in a row, or one at either end, produce empty words, on which at(0) would be
        // out of range.
        if (!word.isEmpty())
            result += word.at(0);
    }
    return result;
}

QString stlFileName(const QString &base, const StlNameParts &parts)
{
    QString name = base;
    if (parts.frontBack)
        name += parts.front ? tr("_Front") : tr("_Back");
    // Sizes are rounded to whole millimetres: 120.4 by 80.5 adds "_120x81" when untranslated.
    if (parts.size)
        name += tr("_") + QString::number(qRound64(parts.widthMm), 'g', 6) + tr("x")
                + QString::number(qRound64(parts.heightMm), 'g', 6);
    // A slash counts as a word break here, so "Dark/Light" gives "DL". The replacement works on a
    // copy because `parts` is const.
    if (parts.compensation)
        name += tr("_") + initials(QString(parts.compensationText).replace(QLatin1Char('/'), QLatin1Char(' ')));
    if (parts.method)
        name += tr("_") + initials(parts.methodText);
    return name + tr(".stl");
}

bool writeAll(PlainSaveFile &file, const QByteArray &bytes)
{
    qint64 done = 0;
    // One write() may take only part of the bytes, so the rest is offered again from `done`. A
    // return of 0 counts as failure too, or the loop could spin forever. Empty input goes straight
    // to flush().
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return file.flush();
}

bool writeFileSafely(const QString &path, const QByteArray &bytes, QString *error)
{
    PlainSaveFile file(path);
    // The steps run left to right and stop at the first failure, so commit() is reached only after
    // all bytes were written and flushed.
    if (!file.open(QIODevice::WriteOnly) || !writeAll(file, bytes) || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

bool replaceWithCopy(const QString &source, const QString &target, QString *error)
{
    QFile in;
    // The source is opened first, so an unreadable source fails before the target is opened for
    // writing.
    const PlainFile::Opened opened = PlainFile::open(in, source);
    if (!opened.ok()) {
        if (error)
            *error = opened.reason;
        return false;
    }
    PlainSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    while (!in.atEnd()) {
        // At most 1 MiB is held at a time; a 2.5 MiB file normally takes three reads.
        const QByteArray chunk = in.read(1 << 20);
        // An empty chunk alone does not tell an error from the end of the data, so the error state
        // decides. Without this check a failed read could pass for a finished copy.
        if (chunk.isEmpty() && in.error() != QFile::NoError) {
            if (error)
                *error = in.errorString();
            out.cancelWriting();
            return false;
        }
        if (!writeAll(out, chunk)) {
            if (error)
                *error = out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}

bool saveImage(const QImage &image, const QString &target, const QString &extension, QString *error)
{
    PlainSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    // The format comes from `extension` and not from the name of `target`, since the writer only
    // gets a device.
    QImageWriter writer(&out, extension.toLatin1());
    if (!writer.write(image)) {
        if (error)
            *error = writer.errorString();
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}

bool isFolderWritable(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir())
        return false;
    // Creating a file is the real test, as permission flags do not always tell whether it will
    // work. The XXXXXX part is replaced by characters that make the name unique.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".tintara_write_test.XXXXXX")));
    return probe.open(); // removed again when the probe goes
}

bool isProjectImageUnchanged(const QString &stored, const QString &current, const QString &projectPath)
{
    if (stored == current)
        return true;
    // Covers a picture stored by bare name: "cat.png" matches "/p/cat.png" for the project
    // "/p/a.tnt", but not "/q/cat.png".
    const QString projectFolder = projectPath.left(projectPath.lastIndexOf(QLatin1Char('/')));
    const QFileInfo currentInfo(current);
    return QFileInfo(projectFolder).absoluteFilePath() == currentInfo.absolutePath()
           && stored == currentInfo.fileName();
}

// Base64 of large data in parallel pieces: each piece of whole 3-byte groups
// becomes exactly four characters per group, so the pieces fill one buffer.
QByteArray toBase64Parallel(const QByteArray &data)
{
    // Must stay a multiple of 3: only the last piece may then end in a partial group, so "="
    // padding can appear only at the very end.
    static constexpr qsizetype piece = 3 * (1 << 20);
    if (data.size() <= piece)
        return data.toBase64();
    // Rounds up to whole groups: 3145729 bytes make 1048577 groups and 4194308 characters. The
    // second piece starts at byte 3145728 and writes its four characters at 4194304.
    QByteArray out(4 * ((data.size() + 2) / 3), Qt::Uninitialized);
    char *target = out.data();
    std::vector<qsizetype> starts;
    for (qsizetype at = 0; at < data.size(); at += piece)
        starts.push_back(at);
    const PoolThreadLoan loan;
    // blockingMap returns only when all pieces are done, so the captured reference and pointer
    // stay valid, and no two pieces write the same range.
    QtConcurrent::blockingMap(starts, [&data, target](qsizetype start) {
        const qsizetype length = std::min(piece, data.size() - start);
        const QByteArray text = QByteArray::fromRawData(data.constData() + start, length).toBase64();
        std::memcpy(target + start / 3 * 4, text.constData(), size_t(text.size()));
    });
    return out;
}

// The same text as a QString, widened in parallel pieces.
QString latin1Parallel(const QByteArray &text)
{
    static constexpr qsizetype piece = 1 << 22;
    if (text.size() <= piece)
        return QString::fromLatin1(text);
    QString out(text.size(), Qt::Uninitialized);
    QChar *target = out.data();
    std::vector<qsizetype> starts;
    for (qsizetype at = 0; at < text.size(); at += piece)
        starts.push_back(at);
    const PoolThreadLoan loan;
    QtConcurrent::blockingMap(starts, [&text, target](qsizetype start) {
        const qsizetype length = std::min(piece, text.size() - start);
        const QString part = QString::fromLatin1(text.constData() + start, length);
        // Latin-1 gives one QChar per byte, so a piece has the same offset in both buffers; only
        // the byte count for memcpy is scaled.
        std::memcpy(target + start, part.constData(), size_t(length) * sizeof(QChar));
    });
    return out;
}

QByteArray takeEmbeddedImage(QByteArray &body)
{
    // Only the layout the save writes: the picture's text first, plain Base64.
    static const QByteArray opening = QByteArrayLiteral("{\n    \"image_binary\": \"");
    if (!body.startsWith(opening))
        return {};
    const qsizetype begin = opening.size();
    const qsizetype end = body.indexOf('"', begin);
    if (end < 0)
        return {};
    const char *text = body.constData();
    for (qsizetype i = begin; i < end; ++i) {
        const char c = text[i];
        // A backslash escape or other foreign character means the raw bytes are not the plain
        // value, so nothing is cut.
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
              || c == '='))
            return {};
    }
    // A second value under the same name is the one the parser keeps: the
    // whole text is then left to the parser.
    if (body.indexOf(QByteArrayLiteral("\"image_binary\""), end) >= 0)
        return {};
    // Copied out before remove() shifts the bytes behind it. What stays in `body` is
    // "image_binary": "", which is still valid JSON.
    QByteArray taken = body.mid(begin, end - begin);
    body.remove(begin, end - begin);
    return taken;
}

} // namespace DocumentFiles
