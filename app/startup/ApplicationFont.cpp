/*
 * Picks the application's font family by matching a fixed preference list against the families Qt
 * reports as installed.
 */
#include "startup/ApplicationFont.h"

#include <QDebug>
#include <QFontDatabase>

const QStringList &preferredFontFamilies()
{
    static const QStringList families = {
        QStringLiteral("Noto Sans"),       QStringLiteral("Noto Serif"), QStringLiteral("Arial Unicode MS"),
        QStringLiteral("DejaVu Sans"),     QStringLiteral("Liberation Sans"), QStringLiteral("Segoe UI"),
        QStringLiteral("Ubuntu"),          QStringLiteral("Microsoft YaHei"), QStringLiteral("Droid Sans Fallback"),
    };
    return families;
}

QString chooseFontFamily(const QStringList &installedFamilies)
{
    // The order of preference decides, not the order of installation: with "Ubuntu" and "dejavu
    // sans" installed, the result is "DejaVu Sans", spelled as in the preference list.
    for (const QString &family : preferredFontFamilies()) {
        if (installedFamilies.contains(family, Qt::CaseInsensitive)) {
            qDebug() << "Found preferred font:" << family;
            return family;
        }
    }
    if (!installedFamilies.isEmpty()) {
        qDebug() << "Using fallback font:" << installedFamilies.first();
        return installedFamilies.first();
    }
    qWarning() << "No suitable font found!";
    // An empty result tells the caller that no family was installed at all.
    return {};
}

QString ChooseApplicationFont()
{
    return chooseFontFamily(QFontDatabase::families(QFontDatabase::Any));
}
