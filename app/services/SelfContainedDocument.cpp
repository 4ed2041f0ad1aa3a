#include "services/SelfContainedDocument.h"

#include <QDebug>
#include <QFile>
#include <QUrl>

SelfContainedDocument::SelfContainedDocument(QObject *parent)
    : QTextDocument(parent)
{
}

QVariant SelfContainedDocument::loadResource(int type, const QUrl &name)
{
    // Resources added with addResource() are answered by the document
    // before it asks here; what reaches this point is named by the HTML.
    if (name.scheme() == QLatin1String("qrc")) {
        QFile file(QLatin1Char(':') + name.path());
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
        return {};
    }
    ++m_refused;
    qDebug().noquote() << "Not loading resource" << type << name.toString(QUrl::RemoveQuery).left(80);
    return {};
}
