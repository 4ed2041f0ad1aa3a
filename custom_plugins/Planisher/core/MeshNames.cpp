/*
 * Hands out mesh names that stay distinct when case is ignored, starting from the names stored
 * under a table's decimal keys.
 */
#include "MeshNames.h"

#include <algorithm>

MeshNames::MeshNames(const QHash<QString, QVariant>& existing)
{
    for (int key : numberedKeys(existing))
        m_taken.insert(existing.value(QString::number(key)).toString().toCaseFolded());
}

QString MeshNames::claim(const QString& name)
{
    QString result = name;
    // With "A" and "a_2" taken, claim("a") returns "a_3".
    for (int n = 2; m_taken.contains(result.toCaseFolded()); ++n)
        result = name + QLatin1Char('_') + QString::number(n);
    m_taken.insert(result.toCaseFolded());
    return result;
}

QList<int> numberedKeys(const QHash<QString, QVariant>& meta)
{
    QList<int> keys;
    for (auto it = meta.constBegin(); it != meta.constEnd(); ++it) {
        const QString& key = it.key();
        // toInt() alone would also accept a sign or spaces around the digits.
        if (key.isEmpty() || !std::all_of(key.begin(), key.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
            continue;
        bool ok = false;
        const int value = key.toInt(&ok, 10);
        // Digits too large for an int are skipped.
        if (ok)
            keys.append(value);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}
