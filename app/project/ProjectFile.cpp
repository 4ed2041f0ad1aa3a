#include "project/ProjectFile.h"

#include "image/AdjustmentMgr.h"
#include "project/PngEncoder.h"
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

bool isBase64Text(const QByteArray& text)
{
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
                        || c == '/' || c == '=';
        if (!ok)
            return false;
    }
    return true;
}

// Decodes long texts in pieces on the thread pool (a piece of a multiple of
// four characters decodes on its own).
bool decodeBase64(const QString& text, QByteArray* bytes)
{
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
        auto result = QByteArray::fromBase64Encoding(QStringView(text).mid(piece.from, piece.length).toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        piece.ok = bool(result);
        piece.decoded = std::move(result.decoded);
    };
    if (pieces.size() == 1)
        decode(pieces.front());
    else
        QtConcurrent::blockingMap(pieces, decode);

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
    QImageReader reader(device);
    reader.setAutoTransform(true); // honour the orientation the image carries
    *image = reader.read();
    if (image->isNull()) {
        *error = reader.errorString();
        return false;
    }
    return true;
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
void loadImage(OpenResult& result)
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
        if (!decodeBase64(svgText, &bytes)) {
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

    const QString rasterText = document.value("image_binary").toString();
    if (!rasterText.isEmpty()) {
        QByteArray bytes;
        QString error;
        QImage raster;
        if (!decodeBase64(rasterText, &bytes)) {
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

QJsonObject composeDocument(const SaveRequest& request, QString* error)
{
    QJsonObject document = request.body;
    const ImageSource& source = request.source;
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
        const QString imageId = QString::number(source.image.cacheKey());
        // An image opened from a project file and not changed since is
        // already in the body as it was read; it need not be encoded again.
        const bool unchanged = document.value("image_id").toString() == imageId
                               && !document.value("image_binary").toString().isEmpty();
        if (!unchanged) {
            const QByteArray png = encodePng(source.image, error);
            if (png.isEmpty())
                return {};
            document.insert("image_binary", base64Text(png));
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
    if (!source.svg.isEmpty()) {
        document.insert("svg_binary", base64Text(source.svg));
        document.insert("is_svg", true);
    }
    return document;
}

QByteArray documentText(const QJsonObject& document)
{
    // Long base64 values are swapped for unique tokens, the rest is written by
    // QJsonDocument, and the values are put back in place of their tokens.
    QJsonObject shell = document;
    std::vector<std::pair<QByteArray, QByteArray>> splices; // quoted token, value
    const QString stamp = QUuid::createUuid().toString(QUuid::Id128);
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (!it.value().isString())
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
        if (at < 0) // cannot happen: the token was written
            return QJsonDocument(document).toJson(QJsonDocument::Indented);
        result.append(text.constData() + from, at - from);
        result.append('"').append(splices[index].second).append('"');
        from = at + splices[index].first.size();
    }
    result.append(text.constData() + from, text.size() - from);
    return result;
}

bool writeFile(const QString& path, const QByteArray& text, QString* error)
{
    QSaveFile file(path);
    const auto fail = [&file, error] {
        if (error)
            *error = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    if (file.write(text) != text.size()) {
        const bool result = fail();
        file.cancelWriting(); // the temporary file goes, the old file stays
        return result;
    }
    if (!file.commit())
        return fail();
    return true;
}

SaveResult save(const SaveRequest& request)
{
    SaveResult result;
    result.path = request.path;
    result.body = request.body;
    QString error;
    const QJsonObject document = composeDocument(request, &error);
    if (document.isEmpty()) {
        result.error = error;
        return result;
    }
    if (!writeFile(request.path, documentText(document), &error)) {
        result.error = error;
        return result;
    }
    result.imageName = document.value("image").toString();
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
    state.savedSnapshot = result.body;
    state.currentSnapshot = result.body;
}

QString saveFailureTitle()
{
    return tr("Project Save Failed");
}

QString saveFailureText(const SaveResult& result)
{
    return tr("Unable to write project file:\n%1\n\n%2\n\nPlease verify folder permissions and try again.")
        .arg(QDir::toNativeSeparators(result.path), result.error);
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
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &parseError);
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
    result.ok = true;
    loadImage(result);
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

    // The embedded image is known by its cache key from now on, so saving it
    // again unchanged reuses the encoded form. An id read from the file is the
    // key of an image in the process that wrote it and may equal the key of
    // an unrelated image here: it is never taken as this process's key.
    state.imageId = result.imageKind == ImageKind::Embedded && !result.image.isNull() ? result.image.cacheKey() : 0;
    state.markSaved();
}

} // namespace ProjectFile
