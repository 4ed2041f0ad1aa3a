#include "filaments/CsvReader.h"

namespace CsvReader {

QString decode(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    return text;
}

QList<QStringList> parse(const QString &text, QChar separator)
{
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    bool fieldHasContent = false;
    const qsizetype size = text.size();

    const auto endRecord = [&]() {
        fields.append(field);
        records.append(fields);
        fields.clear();
        field.clear();
        fieldHasContent = false;
    };

    for (qsizetype i = 0; i < size; ++i) {
        const QChar ch = text.at(i);
        if (quoted) {
            if (ch == u'"') {
                if (i + 1 < size && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += ch;
            }
            continue;
        }
        if (ch == separator) {
            fields.append(field);
            field.clear();
            fieldHasContent = false;
        } else if (ch == u'\n') {
            if (field.endsWith(u'\r'))
                field.chop(1);
            endRecord();
        } else if (ch == u'"' && !fieldHasContent && field.trimmed().isEmpty()) {
            // Opening quote (blanks before it are dropped).
            field.clear();
            quoted = true;
            fieldHasContent = true;
        } else {
            field += ch;
            if (!ch.isSpace())
                fieldHasContent = true;
        }
    }
    // The last line without a line end is still a record.
    if (!field.isEmpty() || !fields.isEmpty() || quoted)
        endRecord();
    return records;
}

} // namespace CsvReader
