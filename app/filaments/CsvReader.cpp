/*
 * Turns CSV bytes into text and text into records with a single character scan that tracks whether
 * it is inside quotes. parseRecords does the work and also reports broken records with their
 * starting line; parse is the short form that drops those. After an unclosed quote the scan jumps
 * back to the following line, so one stray quote does not cost the rest of the file.
 */
#include "filaments/CsvReader.h"

namespace CsvReader {

QString decode(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    return text;
}

QList<Record> parseRecords(const QString &text, QChar separator)
{
    QList<Record> records;
    const qsizetype size = text.size();
    qsizetype i = 0;
    int line = 1;
    while (i < size) {
        // The outer loop reads one record per pass, and all state below starts afresh with it.
        Record record;
        record.line = line;
        QString field;
        bool quoted = false;
        bool fieldHasContent = false;
        bool ended = false;
        int breaks = 0;             // line breaks consumed by this record
        qsizetype resumeAt = -1;    // just after the first line break inside the open quote
        int breaksBeforeResume = 0; // line breaks before resumeAt

        for (; i < size; ++i) {
            const QChar ch = text.at(i);
            if (quoted) {
                if (ch == u'"') {
                    // Inside quotes a doubled quote stands for one, so "a""b" reads as a"b. A
                    // single one closes the quoted part, and text after it is still added to the
                    // field.
                    if (i + 1 < size && text.at(i + 1) == u'"') {
                        field += u'"';
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    if (ch == u'\n') {
                        ++breaks;
                        if (resumeAt < 0) {
                            resumeAt = i + 1;
                            breaksBeforeResume = breaks;
                        }
                    }
                    field += ch;
                }
                continue;
            }
            if (ch == separator) {
                record.fields.append(field);
                field.clear();
                fieldHasContent = false;
            } else if (ch == u'\n') {
                // The carriage return of "\r\n" was already added to the field, so it is taken off
                // here. Line breaks inside quotes keep theirs.
                if (field.endsWith(u'\r'))
                    field.chop(1);
                ++breaks;
                ++i;
                ended = true;
                break;
            } else if (ch == u'"' && !fieldHasContent && field.trimmed().isEmpty()) {
                // Opening quote (blanks before it are dropped).
                field.clear();
                quoted = true;
                fieldHasContent = true;
                // A line break inside an earlier, closed quote of this record must not become the
                // place to resume from.
                resumeAt = -1;
            } else {
                field += ch;
                if (!ch.isSpace())
                    fieldHasContent = true;
            }
        }

        if (!ended && quoted) {
            // The quote swallowed the rest of the text: report the record
            // and read on from the line after the quote's.
            record.fields.clear();
            record.unterminatedQuote = true;
            records.append(record);
            if (resumeAt < 0)
                break;
            i = resumeAt;
            line += breaksBeforeResume;
            continue;
        }
        // Reached at a line break and at the end of the text alike, so a last line "a," gives the
        // fields "a" and "".
        record.fields.append(field);
        records.append(record);
        line += breaks;
    }
    return records;
}

QList<QStringList> parse(const QString &text, QChar separator)
{
    QList<QStringList> result;
    const QList<Record> records = parseRecords(text, separator);
    for (const Record &record : records) {
        if (!record.unterminatedQuote)
            result.append(record.fields);
    }
    return result;
}

} // namespace CsvReader
