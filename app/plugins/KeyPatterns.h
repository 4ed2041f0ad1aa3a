#pragma once

#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Option and job key patterns: "*" stands for any run of characters, every
// other character for itself, and a pattern covers the whole key
// (case-sensitive).
namespace KeyPatterns {

QRegularExpression wildcardPattern(const QString& pattern);
// Expressions of the non-empty patterns, in order.
QList<QRegularExpression> compile(const QStringList& patterns);
bool matchesAny(const QList<QRegularExpression>& expressions, const QString& key);
// "a, b;c | d" -> ["a", "b", "c", "d"].
QStringList splitPatternText(const QString& text);

} // namespace KeyPatterns

// The base with the overlay laid over it: objects under one key merge member
// by member, recursively; otherwise the overlay's value wins.
QJsonObject deepMergeJson(const QJsonObject& base, const QJsonObject& overlay);
