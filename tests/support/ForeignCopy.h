#pragma once

// Another program putting a file of its own under a name: `cp` run as a
// process of its own (with `keepTime`, `cp -p`, which keeps the source's
// modification time). True once the copy is done.
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

inline bool copyAsAnotherProgram(const QString &source, const QString &target, bool keepTime = false)
{
    const QString cp = QStandardPaths::findExecutable(QStringLiteral("cp"));
    if (cp.isEmpty())
        return false;
    QStringList arguments;
    if (keepTime)
        arguments << QStringLiteral("-p");
    arguments << source << target;
    return QProcess::execute(cp, arguments) == 0;
}
