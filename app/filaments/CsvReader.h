#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Splits CSV text into records of fields. A field that starts with a double
// quote is quoted: it may hold the separator, line breaks and doubled quotes.
// Quotes anywhere else are ordinary characters, so plain files split at
// every separator. Lines end in "\n" or "\r\n"; the end of the text adds no
// extra record, while an empty line in the middle is a record of one empty
// field.
namespace CsvReader {

struct Record
{
    QStringList fields;
    int line = 0; // line of the text where the record starts, from 1
    // A quote opened in this record is never closed. The record has no
    // fields, and reading went on at the line after the one with the quote.
    bool unterminatedQuote = false;
};

QList<Record> parseRecords(const QString &text, QChar separator);
// The fields of every record, leaving out those with an unterminated quote.
QList<QStringList> parse(const QString &text, QChar separator);
// UTF-8 text without a leading byte-order mark.
QString decode(const QByteArray &bytes);

} // namespace CsvReader
