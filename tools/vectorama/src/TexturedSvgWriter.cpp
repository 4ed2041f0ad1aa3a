#include "vectorama_tool/TexturedSvg.h"

#include <vectorama/SVGDocument.h>
#include <vectorama/TextureMapping.h>

#include <QBuffer>
#include <QFile>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QXmlStreamReader>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace TexturedSvg {

QString formatNumber(double value, double fallback)
{
    if (!std::isfinite(value))
        value = fallback;
    return QString::number(value, 'g', 6);
}

QString pathData(const QPainterPath &path, bool closed)
{
    QString data;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QString pair = formatNumber(e.x) + u',' + formatNumber(e.y) + u' ';
        switch (e.type) {
        case QPainterPath::MoveToElement:
            data += u'M' + pair;
            break;
        case QPainterPath::LineToElement:
            data += u'L' + pair;
            break;
        case QPainterPath::CurveToElement:
            data += u'C' + pair;
            break;
        case QPainterPath::CurveToDataElement:
            data += pair;
            break;
        }
    }
    if (closed)
        data += u'Z';
    return data;
}

namespace {

QString attributeEscaped(const QString &text)
{
    QString out = text.toHtmlEscaped(); // & < > "
    out.replace(u'\'', QLatin1String("&#39;"));
    return out;
}

// The writer's own fragments. An image takes with it the line feed and
// indent the writer put before it, so that saving twice gives equal text.
const QRegularExpression &earlierImages()
{
    static const QRegularExpression re(
        QStringLiteral("(?:\\n  )?<image\\s+clip-path=\"url\\(#clip_[^)]+\\)\"[^>]*/>"),
        QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression &earlierClipPaths()
{
    static const QRegularExpression re(QStringLiteral("\\s*<clipPath\\s+id=\"clip_[^\"]*\">.*?</clipPath>"),
                                       QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression &emptyDefs()
{
    static const QRegularExpression re(QStringLiteral("\\s*<defs>\\s*</defs>"),
                                       QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression &rootStartTag()
{
    static const QRegularExpression re(QStringLiteral("<svg[^>]*>"));
    return re;
}

struct Placed {
    QString loopId;
    QString imageText;
};

QString imageText(const TextureMapping &mapping, const QString &clipId, QPointF centre, const QByteArray &png)
{
    const double w = mapping.image.width();
    const double h = mapping.image.height();
    return QStringLiteral("\n  <image clip-path=\"url(#%1)\"\n         href=\"data:image/png;base64,%2\"\n")
               .arg(attributeEscaped(clipId), QString::fromLatin1(png.toBase64()))
           + QStringLiteral("         transform=\"translate(%1,%2) rotate(%3) scale(%4,%5)\"\n")
                 .arg(formatNumber(mapping.offsetX + centre.x()), formatNumber(mapping.offsetY + centre.y()),
                      formatNumber(mapping.rotation), formatNumber(mapping.scaleX, 1),
                      formatNumber(mapping.scaleY, 1))
           + QStringLiteral("         x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"\n         opacity=\"%5\"/>")
                 .arg(formatNumber(-w / 2), formatNumber(-h / 2))
                 .arg(mapping.image.width())
                 .arg(mapping.image.height())
                 .arg(formatNumber(mapping.opacity, 1));
}

// Where the image of `loopId` goes: after the end of the element whose id
// attribute is the loop id (entities decoded), found by reading the text as
// XML; -1 when there is no such element.
QHash<QString, qsizetype> elementEnds(const QString &text, const QSet<QString> &loopIds)
{
    QHash<QString, qsizetype> ends;
    QXmlStreamReader xml(text);
    QList<QString> open; // loop id of each open element, empty for others
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString id = xml.attributes().value(QLatin1String("id")).toString();
            open.append(loopIds.contains(id) && !ends.contains(id) ? id : QString());
        } else if (token == QXmlStreamReader::EndElement) {
            if (open.isEmpty())
                break;
            const QString id = open.takeLast();
            if (!id.isEmpty() && !ends.contains(id))
                ends.insert(id, xml.characterOffset());
        }
    }
    return ends;
}

// The text-search fallback for text that does not read as XML: the first
// `id="…"`, then the end of its element.
qsizetype searchedElementEnd(const QString &text, const QString &loopId)
{
    const QString needle = QStringLiteral("id=\"%1\"").arg(attributeEscaped(loopId));
    qsizetype at = -1;
    for (qsizetype from = 0; (at = text.indexOf(needle, from)) >= 0; from = at + 1) {
        // Only an attribute named exactly "id": not data-id and the like.
        if (at == 0 || text[at - 1].isSpace())
            break;
    }
    if (at < 0)
        return -1;
    const qsizetype close = text.indexOf(u'>', at);
    const qsizetype open = text.lastIndexOf(u'<', at);
    if (close < 0 || open < 0)
        return -1;
    if (text[close - 1] == u'/')
        return close + 1;
    qsizetype nameEnd = open + 1;
    while (nameEnd < text.size() && !text[nameEnd].isSpace() && text[nameEnd] != u'>' && text[nameEnd] != u'/')
        ++nameEnd;
    const QString tag = text.mid(open + 1, nameEnd - open - 1);
    const qsizetype closing = text.indexOf(QStringLiteral("</%1>").arg(tag), close);
    return closing >= 0 ? closing + tag.size() + 3 : close + 1;
}

QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The encoding the XML declaration names, "UTF-8" when it names none.
QByteArray declaredEncoding(const QByteArray &bytes)
{
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    const auto match = declaration.match(QString::fromLatin1(bytes.left(256)));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray("UTF-8");
}

} // namespace

QString texturedText(QString text, const SVGDocument &document, const TextureMappingManager &mappings)
{
    text.remove(earlierImages());
    text.remove(earlierClipPaths());
    text.remove(emptyDefs());

    struct Job {
        QString loopId;
        const TextureMapping *mapping;
        const SVGElement *loop;
        QByteArray png;
    };
    QList<Job> jobs;
    for (auto it = mappings.allMappings().cbegin(); it != mappings.allMappings().cend(); ++it) {
        const SVGElement *loop = document.getElementById(it.key());
        if (it->image.isNull() || !loop)
            continue;
        jobs.append({it.key(), &it.value(), loop, {}});
    }
    // PNG encoding is the slow part of a save with big pictures.
    QtConcurrent::blockingMap(jobs, [](Job &job) { job.png = encodePng(job.mapping->image); });

    QString defs;
    QList<Placed> placed;
    for (const Job &job : std::as_const(jobs)) {
        const QString &loopId = job.loopId;
        const QPainterPath outline = job.loop->absoluteTransform().map(job.loop->path);
        const QPointF centre = outline.boundingRect().center();
        const QString clipId = QStringLiteral("clip_") + loopId;
        defs += QStringLiteral("    <clipPath id=\"%1\"><path d=\"%2\"/></clipPath>\n")
                    .arg(attributeEscaped(clipId), pathData(outline, job.loop->isClosed));
        placed.append({loopId, imageText(*job.mapping, clipId, centre, job.png)});
    }

    if (!defs.isEmpty()) {
        const auto root = rootStartTag().match(text);
        if (root.hasMatch())
            text.insert(root.capturedEnd(), QStringLiteral("\n  <defs>\n") + defs + QStringLiteral("  </defs>"));
    }

    QSet<QString> ids;
    for (const Placed &p : std::as_const(placed))
        ids.insert(p.loopId);
    const QHash<QString, qsizetype> ends = elementEnds(text, ids);
    QList<QPair<qsizetype, QString>> insertions;
    QString trailing;
    for (const Placed &p : std::as_const(placed)) {
        if (document.isVirtualLoop(p.loopId)) {
            trailing += p.imageText;
            continue;
        }
        const qsizetype at = ends.contains(p.loopId) ? ends.value(p.loopId) : searchedElementEnd(text, p.loopId);
        if (at > 0)
            insertions.append({at, p.imageText});
    }
    std::stable_sort(insertions.begin(), insertions.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[at, image] : std::as_const(insertions))
        text.insert(at, image);
    if (!trailing.isEmpty()) {
        const qsizetype end = text.lastIndexOf(QLatin1String("</svg>"));
        if (end >= 0)
            text.insert(end, trailing + u'\n');
    }
    return text;
}

WriteResult exportTexturedSVG(const QString &sourcePath, const QString &outputPath, const SVGDocument &document,
                              const TextureMappingManager &mappings)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return {false, QObject::tr("Cannot read original SVG file.")};
    const QByteArray bytes = source.readAll();
    source.close();

    const QByteArray encoding = declaredEncoding(bytes);
    QStringDecoder decoder(encoding.constData());
    if (!decoder.isValid())
        return {false, QObject::tr("The SVG file's encoding \"%1\" is not supported.").arg(QString::fromLatin1(encoding))};
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {false, QObject::tr("The SVG file is not valid %1 text.").arg(QString::fromLatin1(encoding))};

    const QString result = texturedText(text, document, mappings);
    QStringEncoder encoder(encoding.constData());
    const QByteArray out = encoder.encode(result);
    if (encoder.hasError())
        return {false, QObject::tr("The SVG file's encoding \"%1\" cannot hold the saved text.").arg(QString::fromLatin1(encoding))};

    QSaveFile file(outputPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        return {false, QObject::tr("Cannot write file: ") + outputPath};
    return {true, {}};
}

} // namespace TexturedSvg
