#include "project/ProjectFile.h"

#include "image/PictureId.h"

#include <docshelf/FileWriting.h>

#include "image/ImageReadLimit.h"
#include "project/PngEncoder.h"
#include <addin_base/PoolThreadLoan.h>
#include "project/ProjectState.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QStringList>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cmath>
#include <utility>
#include <vector>

namespace ProjectFile {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ProjectFile", text);
}

constexpr int ThumbnailWidth = 256;
constexpr int ThumbnailHeight = 144;
// Top-level strings from this length on are copied into the text directly.
constexpr qsizetype SpliceThreshold = 4096;

QString base64Text(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The source image as PNG; the parallel encoder first, Qt's writer if that fails.
QByteArray encodePng(const QImage& image, QString* error)
{
    QByteArray png = encodePngFast(image, 1);
    if (!png.isEmpty())
        return png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        if (error)
            *error = tr("The image could not be encoded: %1").arg(writer.errorString());
        return {};
    }
    return png;
}

QByteArray encodeSmallPng(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    return writer.write(image) ? png : QByteArray();
}

// The value of each base64 character; 64 for '=', 255 for any other byte.
const std::array<quint8, 256>& base64Values()
{
    static const std::array<quint8, 256> values = [] {
        std::array<quint8, 256> table;
        table.fill(255);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            table[quint8(alphabet[i])] = quint8(i);
        table[quint8('=')] = 64;
        return table;
    }();
    return values;
}

bool isBase64Text(const QByteArray& text)
{
    const std::array<quint8, 256>& values = base64Values();
    quint8 seen = 0;
    for (const char c : text)
        seen |= values[quint8(c)];
    return seen != 255 && (seen & 0x80) == 0;
}

// Decodes whole groups of four characters without padding into `out`; false
// at any character outside the alphabet.
bool decodeGroups(const char* in, qsizetype groups, char* out)
{
    const std::array<quint8, 256>& values = base64Values();
    for (qsizetype g = 0; g < groups; ++g, in += 4, out += 3) {
        const quint32 a = values[quint8(in[0])], b = values[quint8(in[1])], c = values[quint8(in[2])],
                      d = values[quint8(in[3])];
        if ((a | b | c | d) >= 64)
            return false;
        const quint32 word = (a << 18) | (b << 12) | (c << 6) | d;
        out[0] = char(word >> 16);
        out[1] = char(word >> 8);
        out[2] = char(word);
    }
    return true;
}

// Decodes long texts in pieces on the thread pool (a piece of a multiple of
// four characters decodes on its own). `text` is the Latin-1 form.
bool decodeBase64(const QByteArray& text, QByteArray* bytes)
{
    // Padded text, as every writer of project files makes it: decoded in
    // place into one buffer. Anything else goes the general way below.
    const qsizetype length = text.size();
    if (length >= 4 && length % 4 == 0) {
        const qsizetype padding = text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0;
        const qsizetype groups = length / 4 - (padding ? 1 : 0);
        constexpr qsizetype GroupsPerPiece = qsizetype(1) << 20;
        std::vector<qsizetype> starts;
        for (qsizetype g = 0; g < groups; g += GroupsPerPiece)
            starts.push_back(g);
        QByteArray out(groups * 3 + (padding ? 3 - padding : 0), Qt::Uninitialized);
        std::atomic<bool> ok{true};
        const auto decode = [&](qsizetype first) {
            const qsizetype count = std::min(GroupsPerPiece, groups - first);
            if (!decodeGroups(text.constData() + first * 4, count, out.data() + first * 3))
                ok = false;
        };
        if (starts.size() > 1) {
            const PoolThreadLoan loan;
            QtConcurrent::blockingMap(starts, decode);
        } else if (!starts.empty()) {
            decode(starts.front());
        }
        if (ok && padding) {
            // The last group: two or three characters and the padding.
            const std::array<quint8, 256>& values = base64Values();
            const char* last = text.constData() + length - 4;
            const quint32 a = values[quint8(last[0])], b = values[quint8(last[1])];
            const quint32 c = padding == 1 ? values[quint8(last[2])] : 0;
            if ((a | b | c) >= 64) {
                ok = false;
            } else {
                const quint32 word = (a << 18) | (b << 12) | (c << 6);
                char* tail = out.data() + groups * 3;
                tail[0] = char(word >> 16);
                if (padding == 1)
                    tail[1] = char(word >> 8);
            }
        }
        if (!ok || out.isEmpty())
            return false;
        *bytes = std::move(out);
        return true;
    }

    constexpr qsizetype PieceLength = qsizetype(1) << 22;
    struct Piece
    {
        qsizetype from = 0;
        qsizetype length = 0;
        QByteArray decoded;
        bool ok = false;
    };
    std::vector<Piece> pieces;
    for (qsizetype from = 0; from < text.size(); from += PieceLength)
        pieces.push_back({from, std::min(PieceLength, text.size() - from), {}, false});
    const auto decode = [&text](Piece& piece) {
        auto result = QByteArray::fromBase64Encoding(
            QByteArray::fromRawData(text.constData() + piece.from, piece.length),
            QByteArray::AbortOnBase64DecodingErrors);
        piece.ok = bool(result);
        piece.decoded = std::move(result.decoded);
    };
    if (pieces.size() == 1) {
        decode(pieces.front());
    } else {
        const PoolThreadLoan loan;
        QtConcurrent::blockingMap(pieces, decode);
    }

    qsizetype total = 0;
    for (const Piece& piece : pieces) {
        if (!piece.ok)
            return false;
        total += piece.decoded.size();
    }
    if (total == 0)
        return false;
    bytes->clear();
    bytes->reserve(total);
    for (const Piece& piece : pieces)
        bytes->append(piece.decoded);
    return true;
}

// Whether an encoded picture, read again, stays within the image size limit;
// only its header is read.
bool encodedImageFits(const QByteArray& encoded, QString* error)
{
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return ImageReadLimit::checkHeader(reader, error);
}

// The same for an embedded picture kept as base64 text: its start holds the
// header, and only when that is not enough is the whole text decoded.
bool embeddedTextFits(const QString& text, QString* error)
{
    constexpr qsizetype HeadLength = qsizetype(1) << 16; // a multiple of four
    if (text.size() > HeadLength) {
        QBuffer buffer;
        buffer.setData(QByteArray::fromBase64(QStringView(text).left(HeadLength).toLatin1()));
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        if (reader.size().isValid())
            return ImageReadLimit::checkHeader(reader, error);
    }
    QByteArray bytes;
    if (!decodeBase64(text.toLatin1(), &bytes))
        return true; // not readable at all: there is no size to hold against the limit
    return encodedImageFits(bytes, error);
}

QString refusedText(const QString& reason)
{
    return reason + QLatin1Char(' ')
           + tr("A project with the picture inside could not be opened again. Raise the limit, or save "
                "the project with \"Save Image inside of Project file\" turned off.");
}

} // namespace

QString extension()
{
    return QStringLiteral(".tnt");
}

qint64 maximumFileBytes()
{
    // A picture's PNG is hardly ever larger than the picture decoded; as
    // base64 text it takes 4/3 of that. A drawing carried inside is held to
    // the same room.
    constexpr qint64 MB = qint64(1) << 20;
    return std::max<qint64>(qint64(2048) * MB, qint64(3) * ImageReadLimit::megabytes() * MB);
}

namespace {

// The embedded image's base64 on its way to the file, kept out of the
// document: a JSON value would convert its tens of megabytes twice more.
struct ImageText
{
    QByteArray latin1; // what is written as "image_binary"; empty: nothing beside the document
    QString text;      // the same as text, when it was at hand already
};

// composeDocument(); with `imageText`, "image_binary" is handed back there
// instead of being put into the document.
QJsonObject compose(const SaveRequest& request, QString* error, ImageText* imageText)
{
    QJsonObject document = request.body;
    const ImageSource& source = request.source;
    const QString imageKey = QStringLiteral("image_binary");
    // The state's embedded image, when the caller left it out of the body.
    QString outside = document.contains(imageKey) ? QString() : request.embeddedImage;
    if (source.fromStl()) {
        // A model from an STL file has no match sets of its own.
        for (const char* key : {"match_slider_values", "match_filament_set", "disabled_match_layers"})
            document.remove(QLatin1String(key));
    }

    document.insert("stl", source.stlPath);
    if (!source.imagePath.isEmpty())
        document.insert("image", QFileInfo(source.imagePath).fileName());

    if (!request.embedImage) {
        for (const char* key : {"image_binary", "image_id", "svg_binary", "is_svg"})
            document.remove(QLatin1String(key));
        return document;
    }

    if (!source.image.isNull()) {
        const QString imageId = QString::number(PictureId::of(source.image));
        // An image opened from a project file and not changed since is
        // already in the body as it was read; it need not be encoded again.
        const bool sameId = document.value("image_id").toString() == imageId;
        const QString existing =
            !sameId ? QString() : outside.isEmpty() ? document.value(imageKey).toString() : outside;
        const bool unchanged = !existing.isEmpty();
        QString tooLarge;
        if (unchanged) {
            // Read when it was opened, but the limit may have been lowered since.
            if (!embeddedTextFits(existing, &tooLarge)) {
                if (error)
                    *error = refusedText(tooLarge);
                return {};
            }
        } else {
            // Refused before the work of encoding when the size tells already ...
            const qint64 decoded = ImageReadLimit::decodedBytes(source.image.size(), pngDecodedFormat(source.image));
            if (!ImageReadLimit::fits(decoded)) {
                if (error)
                    *error = refusedText(ImageReadLimit::tooLargeText(source.image.size(), decoded));
                return {};
            }
            const QByteArray png = encodePng(source.image, error);
            if (png.isEmpty())
                return {};
            // ... and checked against what was really written, as opening will read it.
            if (!encodedImageFits(png, &tooLarge)) {
                if (error)
                    *error = refusedText(tooLarge);
                return {};
            }
            outside.clear();
            if (imageText) {
                imageText->latin1 = png.toBase64();
                document.remove(imageKey);
            } else {
                document.insert("image_binary", base64Text(png));
            }
            document.insert("image_id", imageId);
        }

        // The preview grab when there is one, else the image itself.
        const QImage& preview = request.thumbnail.isNull() ? source.image : request.thumbnail;
        const QImage thumbnail =
            preview.scaled(ThumbnailWidth, ThumbnailHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QByteArray thumbnailPng = encodeSmallPng(thumbnail);
        if (!thumbnailPng.isEmpty()) {
            document.insert("thumbnail", base64Text(thumbnailPng));
            document.insert("thumbnail_key", QString::number(thumbnail.cacheKey()));
        }
    }
    if (!outside.isEmpty()) {
        if (imageText)
            *imageText = {outside.toLatin1(), outside};
        else
            document.insert(imageKey, outside);
    }
    if (!source.svg.isEmpty()) {
        document.insert("svg_binary", base64Text(source.svg));
        document.insert("is_svg", true);
    }
    return document;
}

// documentText(), with one more top-level value (`extraKey`, base64 text in
// Latin-1) that is not in the document; an empty key adds nothing.
QByteArray spliceText(const QJsonObject& document, const QString& extraKey, const QByteArray& extraValue)
{
    // Long base64 values are swapped for unique tokens, the rest is written by
    // QJsonDocument, and the values are put back in place of their tokens.
    QJsonObject shell = document;
    std::vector<std::pair<QByteArray, QByteArray>> splices; // quoted token, value
    const QString stamp = QUuid::createUuid().toString(QUuid::Id128);
    if (!extraKey.isEmpty()) {
        const QString token = QStringLiteral("tintara-%1-extra").arg(stamp);
        shell.insert(extraKey, token);
        splices.emplace_back('"' + token.toLatin1() + '"', extraValue);
    }
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (!it.value().isString() || it.key() == extraKey)
            continue;
        const QString text = it.value().toString();
        if (text.size() < SpliceThreshold)
            continue;
        // Characters outside Latin-1 become '?', which is no base64 either.
        QByteArray value = text.toLatin1();
        if (!isBase64Text(value))
            continue;
        const QString token = QStringLiteral("tintara-%1-%2").arg(stamp).arg(splices.size());
        shell.insert(it.key(), token);
        splices.emplace_back('"' + token.toLatin1() + '"', std::move(value));
    }
    const QByteArray text = QJsonDocument(shell).toJson(QJsonDocument::Indented);
    if (splices.empty())
        return text;

    qsizetype total = text.size();
    for (const auto& [token, value] : splices)
        total += value.size() + 2 - token.size();
    QByteArray result;
    result.reserve(total);
    // The tokens appear in key order, as the values do.
    qsizetype from = 0;
    std::vector<std::pair<qsizetype, size_t>> positions;
    for (size_t i = 0; i < splices.size(); ++i)
        positions.emplace_back(text.indexOf(splices[i].first), i);
    std::sort(positions.begin(), positions.end());
    for (const auto& [at, index] : positions) {
        if (at < 0) { // cannot happen: the token was written
            QJsonObject whole = document;
            if (!extraKey.isEmpty())
                whole.insert(extraKey, QString::fromLatin1(extraValue));
            return QJsonDocument(whole).toJson(QJsonDocument::Indented);
        }
        result.append(text.constData() + from, at - from);
        result.append('"').append(splices[index].second).append('"');
        from = at + splices[index].first.size();
    }
    result.append(text.constData() + from, text.size() - from);
    return result;
}

} // namespace

QJsonObject composeDocument(const SaveRequest& request, QString* error)
{
    return compose(request, error, nullptr);
}

QByteArray documentText(const QJsonObject& document)
{
    return spliceText(document, {}, {});
}

bool writeFile(const QString& path, const QByteArray& text, QString* error, SaveFailure* failure)
{
    // Every byte is checked on its way to disk, so a full disk fails the save
    // with the system's reason and the previous file stays as it was.
    const FileWriting::Result written = FileWriting::writeAtomically(path, text);
    if (written.ok)
        return true;
    if (failure)
        *failure = written.failedAt == FileWriting::Stage::Open ? SaveFailure::Open : SaveFailure::Write;
    if (error)
        *error = written.reason;
    return false;
}

SaveResult save(const SaveRequest& request)
{
    SaveResult result;
    result.path = request.path;
    result.body = request.body;
    // The saved-state test leaves the embedded image's text out of the body;
    // taken out here, off the GUI thread.
    result.body.remove(QStringLiteral("image_binary"));
    QString error;
    ImageText imageText;
    const QJsonObject document = compose(request, &error, &imageText);
    if (document.isEmpty()) {
        result.failure = SaveFailure::Refused;
        result.error = error.isEmpty() ? tr("The project could not be composed.") : error;
        return result;
    }
    const QString imageKey = QStringLiteral("image_binary");
    const QByteArray text =
        spliceText(document, imageText.latin1.isEmpty() ? QString() : imageKey, imageText.latin1);
    if (!writeFile(request.path, text, &error, &result.failure)) {
        result.error = error;
        return result;
    }
    result.imageName = document.value("image").toString();
    if (request.embedImage) {
        if (imageText.latin1.isEmpty())
            result.imageText = document.value(imageKey).toString();
        else if (!imageText.text.isEmpty())
            result.imageText = imageText.text;
        else
            result.imageText = QString::fromLatin1(imageText.latin1);
        bool idOk = false;
        result.imageId = document.value("image_id").toString().toULongLong(&idOk);
        if (!idOk || result.imageText.isEmpty()) {
            result.imageText.clear();
            result.imageId = 0;
        }
    }
    result.ok = true;
    return result;
}

QFuture<SaveResult> saveAsync(const SaveRequest& request)
{
    return QtConcurrent::run([request] { return save(request); });
}

void markWritten(ProjectState& state, const SaveResult& result)
{
    if (!result.ok)
        return;
    state.imageName = result.imageName;
    QJsonObject saved = result.body;
    if (!result.imageText.isEmpty()) {
        state.embeddedImage = result.imageText;
        state.imageId = result.imageId;
        saved.insert(QStringLiteral("image_id"), QString::number(result.imageId));
    }
    state.savedSnapshot = saved;
    state.currentSnapshot = saved;
    state.savedEmbeddedImage = state.embeddedImage;
}

QString saveFailureTitle()
{
    return tr("Project Save Failed");
}

QString saveFailureText(const SaveResult& result)
{
    const QString reason = result.error.isEmpty() ? tr("The reason is not known.") : result.error;
    if (result.failure == SaveFailure::Write)
        return tr("Unable to write project file:\n%1\n\n%2\n\nPlease verify folder permissions and try again.")
            .arg(QDir::toNativeSeparators(result.path), reason);
    return tr("Unable to write project file:\n%1\n\n%2").arg(QDir::toNativeSeparators(result.path), reason);
}

} // namespace ProjectFile
