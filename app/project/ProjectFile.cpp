#include "project/ProjectFile.h"

#include "image/PictureId.h"

#include <docshelf/FileWriting.h>

#include "image/AdjustmentMgr.h"
#include "image/ImageReadLimit.h"
#include "image/PngDecoder.h"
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
#include <QJsonParseError>
#include <QSaveFile>
#include <QStringList>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <numeric>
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
constexpr int SvgLongerSide = 4096;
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

bool readRaster(QIODevice* device, QImage* image, QString* error)
{
    // The common PNG photograph has a fast path; it leaves everything else,
    // and every damaged file, to the reader with the device untouched.
    QImage fast = PngDecoder::read(device);
    if (!fast.isNull()) {
        *image = std::move(fast);
        return true;
    }
    QImageReader reader(device);
    reader.setAutoTransform(true); // honour the orientation the image carries
    // Refused by the size its header claims, before anything is allocated.
    if (!ImageReadLimit::checkHeader(reader, error))
        return false;
    *image = reader.read();
    if (image->isNull()) {
        *error = reader.errorString();
        return false;
    }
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

bool renderSvg(SVGImage& svg, QString* error)
{
    if (!svg.hasSVG()) {
        *error = svg.errorString();
        return false;
    }
    svg.renderAt(svgDisplaySize(svg.svgSize()));
    if (svg.isNull()) {
        *error = svg.errorString();
        return false;
    }
    return true;
}

// The file an "image" entry names: as written when that exists, else the
// project's own folder (files keep only the image's name).
QString resolveImageFile(const QString& projectPath, const QString& image)
{
    const QDir projectDir = QFileInfo(projectPath).absoluteDir();
    const QStringList candidates{image, projectDir.filePath(image), projectDir.filePath(QFileInfo(image).fileName())};
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // Regular files only: a name from a file must not open a device or a pipe.
        if ((info.isAbsolute() || candidate != image) && info.isFile())
            return info.absoluteFilePath();
    }
    return {};
}

// Picks and decodes the image the way the open operation prefers them: an STL
// model, then the embedded SVG, the embedded raster, the named file. A source
// that cannot be decoded gives way to the next one.
void loadImage(OpenResult& result, QByteArray rasterBase64)
{
    const QJsonObject& document = result.document;
    const QString image = document.value("image").toString();
    const QString stl = document.value("stl").toString();
    if (image.isEmpty() && !stl.isEmpty()) {
        result.imageKind = ImageKind::Stl;
        result.imageFile = stl;
        if (!QFileInfo(stl).isFile())
            result.imageError = tr("The STL file %1 does not exist.").arg(QDir::toNativeSeparators(stl));
        return;
    }

    QStringList errors;
    const QString svgText = document.value("svg_binary").toString();
    if (!svgText.isEmpty()) {
        QByteArray bytes;
        QString error;
        SVGImage svg;
        if (!decodeBase64(svgText.toLatin1(), &bytes)) {
            errors << tr("The embedded SVG drawing is damaged.");
        } else {
            svg.loadSVG(bytes);
            if (renderSvg(svg, &error)) {
                result.imageKind = ImageKind::Svg;
                result.image = svg;
                return;
            }
            errors << tr("The embedded SVG drawing cannot be shown: %1").arg(error);
        }
    }

    if (rasterBase64.isEmpty() && !result.embeddedImage.isEmpty())
        rasterBase64 = result.embeddedImage.toLatin1();
    if (!rasterBase64.isEmpty()) {
        QByteArray bytes;
        QString error;
        QImage raster;
        const bool decoded = decodeBase64(rasterBase64, &bytes);
        rasterBase64.clear();
        if (!decoded) {
            errors << tr("The embedded image is damaged.");
        } else {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            if (!readRaster(&buffer, &raster, &error)) {
                errors << tr("The embedded image cannot be read: %1").arg(error);
            } else {
                result.imageKind = ImageKind::Embedded;
                result.image = SVGImage(raster);
                return;
            }
        }
    }

    if (!image.isEmpty()) {
        const QString file = resolveImageFile(result.path, image);
        QString error;
        if (file.isEmpty()) {
            errors << tr("The image %1 cannot be found.").arg(QDir::toNativeSeparators(image));
        } else if (QFileInfo(file).suffix().compare("svg", Qt::CaseInsensitive) == 0) {
            SVGImage svg;
            svg.loadSVG(file);
            if (renderSvg(svg, &error)) {
                result.imageKind = ImageKind::Svg;
                result.imageFile = file;
                result.image = svg;
                return;
            }
            errors << tr("The image %1 cannot be read: %2").arg(QDir::toNativeSeparators(file), error);
        } else {
            QFile device(file);
            QImage raster;
            if (device.open(QIODevice::ReadOnly) && readRaster(&device, &raster, &error)) {
                result.imageKind = ImageKind::File;
                result.imageFile = file;
                result.image = SVGImage(raster);
                return;
            }
            if (error.isEmpty())
                error = device.errorString();
            errors << tr("The image %1 cannot be read: %2").arg(QDir::toNativeSeparators(file), error);
        }
    }
    result.imageError = errors.join('\n');
}

// A top-level string value of the raw project text, long and plain base64:
// the range of its characters, between the quotes.
struct RawText
{
    qsizetype from = 0;
    qsizetype length = 0;
};

// Finds the long plain-base64 strings of the top-level object. They are tens
// of megabytes for a large picture and are taken from the raw text directly:
// the JSON parser and its string conversions would handle every character
// several times over. False when the text's strings do not close.
bool findLongTexts(const QByteArray& text, std::vector<RawText>* found)
{
    const char* data = text.constData();
    const qsizetype size = text.size();
    int depth = 0;
    char previous = 0; // the last character outside strings and white space
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '"') {
            const qsizetype from = i + 1;
            qsizetype end = from;
            bool escaped = false;
            for (;;) {
                const void* quote = std::memchr(data + end, '"', size_t(size - end));
                if (!quote)
                    return false;
                const qsizetype at = static_cast<const char*>(quote) - data;
                // A quote after an odd number of backslashes belongs to the string.
                qsizetype backslashes = 0;
                while (at - 1 - backslashes >= from && data[at - 1 - backslashes] == '\\')
                    ++backslashes;
                if (std::memchr(data + end, '\\', size_t(at - end)))
                    escaped = true;
                end = at;
                if (backslashes % 2 == 0)
                    break;
                ++end;
            }
            const qsizetype length = end - from;
            if (depth == 1 && previous == ':' && !escaped && length >= SpliceThreshold
                && isBase64Text(QByteArray::fromRawData(data + from, length)))
                found->push_back({from, length});
            previous = '"';
            i = end;
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        previous = c;
    }
    return true;
}

// Parses a project text; long base64 values of the top level are cut out
// before parsing and come back as their raw Latin-1 bytes in `longTexts`
// (by key), not in the object. Falls back to parsing the whole text, which
// also gives the error and its offset for a damaged file.
QJsonDocument parseProject(const QByteArray& text, QJsonParseError* error,
                           std::vector<std::pair<QString, QByteArray>>* longTexts)
{
    std::vector<RawText> found;
    if (text.size() < SpliceThreshold || !findLongTexts(text, &found) || found.empty())
        return QJsonDocument::fromJson(text, error);

    const QByteArray stamp = QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    QByteArray shell;
    shell.reserve(text.size() - std::accumulate(found.begin(), found.end(), qsizetype(0),
                                                [](qsizetype sum, const RawText& t) { return sum + t.length; })
                  + qsizetype(found.size()) * 64);
    std::vector<QByteArray> tokens;
    qsizetype from = 0;
    for (const RawText& part : found) {
        const QByteArray token = "tintara-" + stamp + '-' + QByteArray::number(qsizetype(tokens.size()));
        shell.append(text.constData() + from, part.from - from).append(token);
        from = part.from + part.length;
        tokens.push_back(token);
    }
    shell.append(text.constData() + from, text.size() - from);

    QJsonDocument document = QJsonDocument::fromJson(shell, error);
    if (error->error != QJsonParseError::NoError || !document.isObject())
        return QJsonDocument::fromJson(text, error);
    QJsonObject object = document.object();
    size_t placed = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            continue;
        const QString value = it.value().toString();
        if (value.size() > 64 || !value.startsWith(QLatin1String("tintara-")))
            continue;
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (value == QLatin1String(tokens[i])) {
                // A view into `text`, which the caller keeps while it uses it.
                longTexts->emplace_back(it.key(), QByteArray::fromRawData(text.constData() + found[i].from,
                                                                          found[i].length));
                ++placed;
            }
        }
    }
    if (placed != tokens.size()) // a key given twice, say: let the parser decide
        return QJsonDocument::fromJson(text, error);
    for (const auto& [key, value] : *longTexts)
        object.remove(key);
    return QJsonDocument(object);
}

} // namespace

QString extension()
{
    return QStringLiteral(".tnt");
}

QSize svgDisplaySize(const QSizeF& documentSize)
{
    const double width = documentSize.width();
    const double height = documentSize.height();
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return QSize(SvgLongerSide, SvgLongerSide);
    const auto shorter = [](double ratio) { return std::max(1, int(std::lround(SvgLongerSide * ratio))); };
    if (width >= height)
        return QSize(SvgLongerSide, shorter(height / width));
    return QSize(shorter(width / height), SvgLongerSide);
}

void removeMatchKeys(QJsonObject& document)
{
    document.remove(QStringLiteral("match_slider_values"));
    document.remove(QStringLiteral("match_filament_set"));
    document.remove(QStringLiteral("disabled_match_layers"));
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
    if (source.fromStl())
        removeMatchKeys(document);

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

OpenResult open(const QString& path, bool modelFromStl)
{
    OpenResult result;
    result.path = path;
    const QFileInfo info(path);
    if (!info.exists()) {
        result.error = tr("The file does not exist.");
        return result;
    }
    if (!info.isFile()) {
        result.error = tr("This is not a project file.");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = file.errorString();
        return result;
    }
    QJsonParseError parseError;
    std::vector<std::pair<QString, QByteArray>> longTexts;
    const QJsonDocument json = parseProject(bytes, &parseError, &longTexts);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = tr("The project file is damaged: %1 at offset %2.")
                           .arg(parseError.errorString())
                           .arg(parseError.offset);
        return result;
    }
    if (!json.isObject()) {
        result.error = tr("The file holds no project.");
        return result;
    }
    result.document = json.object();
    if (modelFromStl)
        removeMatchKeys(result.document);
    // The embedded image's text stays out of the document, so that applying
    // the project on the GUI thread only shares it; the other long texts go
    // back in.
    const QString imageKey = QStringLiteral("image_binary");
    QByteArray rasterBase64;
    for (auto& [key, value] : longTexts) {
        if (key == imageKey)
            rasterBase64 = std::move(value);
        else
            result.document.insert(key, QString::fromLatin1(value));
    }
    longTexts.clear();
    const auto embedded = result.document.constFind(imageKey);
    if (embedded != result.document.constEnd()) {
        result.embeddedImage = embedded.value().toString();
        result.document.remove(imageKey);
    }
    result.ok = true;
    if (!rasterBase64.isEmpty()) {
        // The text the state keeps is made while the image is decoded.
        QFuture<QString> text = QtConcurrent::run([&rasterBase64] { return QString::fromLatin1(rasterBase64); });
        loadImage(result, rasterBase64);
        result.embeddedImage = text.result();
    } else {
        loadImage(result, {});
    }
    return result;
}

QFuture<OpenResult> openAsync(const QString& path, bool modelFromStl)
{
    return QtConcurrent::run([path, modelFromStl] { return open(path, modelFromStl); });
}

void applyToState(ProjectState& state, const OpenResult& result)
{
    if (!result.ok)
        return;
    const QJsonObject& document = result.document;
    state.fromJson(document);
    // The window sets its controls and the image next; they redraw once then.
    state.geometryDirty = false;
    state.luminanceDirty = false;
    state.StopRedrawTimer();

    // The body reader leaves these two to the window; a project without an
    // adjustment map clears the previous project's map.
    if (state.adjustments && !state.adjustments->fromJson(document.value("adjustments").toObject()))
        qWarning() << "ProjectFile::applyToState The image adjustments of" << result.path << "cannot be read";
    state.flatten = document.value("flatten").toBool(false);

    // The embedded image is known by its pixels' id from now on, so saving it
    // again unchanged reuses the encoded form.
    state.embeddedImage = result.embeddedImage;
    state.imageId =
        result.imageKind == ImageKind::Embedded && !result.image.isNull() ? PictureId::of(result.image) : 0;
    state.markSaved();
}

} // namespace ProjectFile
