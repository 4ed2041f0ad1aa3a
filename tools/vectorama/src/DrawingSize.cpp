#include "vectorama_tool/DrawingSize.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>

namespace DrawingSize {

qint64 countElements(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QXmlStreamReader xml(&file);
    qint64 count = 0;
    while (!xml.atEnd() && count <= MaxElements) {
        if (xml.readNext() == QXmlStreamReader::StartElement)
            ++count;
    }
    return count;
}

QString refusal(const QString &path)
{
    if (countElements(path) <= MaxElements)
        return {};
    return QCoreApplication::translate("DrawingSize", "The drawing has more than %1 elements, more than this tool can show.")
        .arg(QLocale().toString(MaxElements));
}

} // namespace DrawingSize
