#include "vectorama_tool/DrawingRead.h"

#include "vectorama_tool/DrawingSize.h"

#include <docshelf/PlainFile.h>
#include <vectorama/SVGParser.h>

#include <QCoreApplication>
#include <QFile>

namespace {

// Pieces of a file read at once: a stop comes through between them.
constexpr qint64 ReadPieceBytes = 8 * 1024 * 1024;

} // namespace

DrawingRead DrawingRead::read(const QString &path, const StopCheck &stop)
{
    DrawingRead result;
    const auto stopped = [&stop] { return stop && stop(); };
    // Only a regular file: a FIFO or a device under the name is refused,
    // never waited on.
    QFile file;
    const PlainFile::Opened opened = PlainFile::open(file, path);
    if (!opened.ok()) {
        result.failure = opened.problem == PlainFile::Problem::NotRegular
                             ? opened.error
                             : QCoreApplication::translate("MainWindow", "Cannot open file: ") + path;
        return result;
    }
    const QString tooLong = QCoreApplication::translate("MainWindow", "%1 is larger than %2, more than a drawing is read")
                                .arg(path, PlainFile::sizeText(SVGParser::MaxFileBytes));
    if (file.size() > SVGParser::MaxFileBytes) {
        result.failure = tooLong;
        return result;
    }
    // Read once: the size check, the drawing and the text that saves
    // rebuild all use the same bytes.
    result.bytes.reserve(file.size());
    for (QByteArray piece; !(piece = file.read(ReadPieceBytes)).isEmpty();) {
        result.bytes += piece;
        // Grown while it is read: read no further.
        if (result.bytes.size() > SVGParser::MaxFileBytes) {
            result.bytes.clear();
            result.failure = tooLong;
            return result;
        }
        if (stopped()) {
            result.stopped = true;
            return result;
        }
    }
    file.close();
    const QString tooLarge = DrawingSize::refusal(result.bytes, stop);
    if (stopped()) {
        result.stopped = true;
        return result;
    }
    if (!tooLarge.isEmpty()) {
        result.failure = tooLarge;
        return result;
    }
    SVGParser parser;
    parser.setStopCheck(stop);
    const std::shared_ptr<SVGDocument> document = parser.parse(result.bytes);
    if (parser.wasStopped()) {
        result.stopped = true;
        return result;
    }
    if (!document || !document->root) {
        result.failure = parser.errorString();
        return result;
    }
    // Read in part (a damaged file, or limits met): the drawing opens, and
    // the user hears what is missing.
    result.partly = parser.errorString();
    result.notDrawn = parser.notDrawn();
    // The recovery marks the pictures it takes over in this drawing only,
    // which nobody else sees yet.
    TextureMappingManager recovered;
    result.reconstructed = TexturedSvg::reconstructTextureMappings(*document, recovered);
    result.extracted = TexturedSvg::extractEmbeddedImages(*document, recovered);
    result.mappings = recovered.allMappings();
    // The lookup tables are built here, so that the window and the threads
    // that draw or save it only read the drawing.
    document->loops();
    result.document = document;
    return result;
}
