#include "vectorama_tool/DrawingSize.h"

#include <vectorama/SVGParser.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocale>

namespace DrawingSize {

qint64 countElements(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Drawings embedded as pictures are parsed with the drawing: they count.
    return SVGParser::countElements(file.readAll(), MaxElements);
}

QString refusal(const QString &path)
{
    if (countElements(path) <= MaxElements)
        return {};
    return QCoreApplication::translate("DrawingSize", "The drawing has more than %1 elements, more than this tool can show.")
        .arg(QLocale().toString(MaxElements));
}

} // namespace DrawingSize
