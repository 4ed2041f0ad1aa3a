/*
 * Turns wildcard key patterns into anchored regular expressions and tests keys against them; the
 * registry uses this to pick sessions, order them and find conflicts. splitPatternText reads such
 * patterns from free text, and deepMergeJson, which is independent of them, lays one JSON object
 * over another.
 */
#include "plugins/KeyPatterns.h"

namespace KeyPatterns {

QRegularExpression wildcardPattern(const QString& pattern)
{
    // Escaping comes first, so the dot in a key stays literal: mesh.* becomes ^mesh\..*$, which
    // matches mesh.split but not meshes.
    QString expression = QRegularExpression::escape(pattern);
    expression.replace(QStringLiteral("\\*"), QStringLiteral(".*"));
    return QRegularExpression(QLatin1Char('^') + expression + QLatin1Char('$'));
}

QList<QRegularExpression> compile(const QStringList& patterns)
{
    QList<QRegularExpression> expressions;
    for (const QString& pattern : patterns) {
        if (!pattern.isEmpty())
            expressions.append(wildcardPattern(pattern));
    }
    return expressions;
}

bool matchesAny(const QList<QRegularExpression>& expressions, const QString& key)
{
    for (const QRegularExpression& expression : expressions) {
        if (expression.match(key).hasMatch())
            return true;
    }
    return false;
}

QStringList splitPatternText(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,;|]+"));
    QStringList patterns;
    for (const QString& part : text.split(separators, Qt::SkipEmptyParts)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            patterns.append(trimmed);
    }
    return patterns;
}

} // namespace KeyPatterns

QJsonObject deepMergeJson(const QJsonObject& base, const QJsonObject& overlay)
{
    QJsonObject result = base;
    for (auto it = overlay.begin(); it != overlay.end(); ++it) {
        // An absent key gives an undefined value, which is not an object, so the overlay's value
        // is simply inserted.
        const QJsonValue existing = result.value(it.key());
        if (existing.isObject() && it.value().isObject())
            result.insert(it.key(), deepMergeJson(existing.toObject(), it.value().toObject()));
        else
            result.insert(it.key(), it.value());
    }
    return result;
}
