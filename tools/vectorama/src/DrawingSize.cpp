/*
 * Counts a drawing's elements and turns the count into a message for the user, where an empty
 * string means the drawing may be shown. Exactly MaxElements still passes; one more is refused.
 */
#include "vectorama_tool/DrawingSize.h"

#include <vectorama/SVGParser.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocale>

namespace DrawingSize {

namespace {

QString refusalFor(qint64 elements)
{
    if (elements <= MaxElements)
        return {};
    return QCoreApplication::translate("DrawingSize", "The drawing has more than %1 elements, more than this tool can show.")
        .arg(QLocale().toString(MaxElements));
}

} // namespace

qint64 countElements(const QByteArray &bytes, const StopCheck &stop)
{
    // Drawings embedded as pictures are parsed with the drawing: they count.
    return SVGParser::countElements(bytes, MaxElements, stop);
}

qint64 countElements(const QString &path, const StopCheck &stop)
{
    QByteArray bytes;
    // A file that cannot be read counts as 0 elements, so refusal() gives no message for it.
    if (!SVGParser::readFile(path, &bytes, nullptr))
        return 0;
    return countElements(bytes, stop);
}

QString refusal(const QByteArray &bytes, const StopCheck &stop)
{
    return refusalFor(countElements(bytes, stop));
}

QString refusal(const QString &path, const StopCheck &stop)
{
    return refusalFor(countElements(path, stop));
}

} // namespace DrawingSize
