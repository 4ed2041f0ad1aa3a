// The record of what an export wrote: earlier files go only after a
// successful run, and only those the same export wrote.
#include <docshelf/ExportRecord.h>

#include "../support/FifoRescue.h"
#include "../support/ForeignCopy.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

void write(const QString &path, const QByteArray &bytes = "solid x\nendsolid x\n")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void setTime(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

QStringList modelFiles(const QString &folder)
{
    return QDir(folder).entryList({"*.stl", "*.3mf", "*.STL", "*.3MF"}, QDir::Files, QDir::Name);
}

// One run of an export: `names` written and named as written, while
// `meanwhile` runs (someone else's writes into the folder).
ExportRecord::Outcome run(const QString &folder, const QString &key, const QStringList &names, bool ok = true,
                          const std::function<void()> &meanwhile = {})
{
    ExportRecord record(folder, "Cat", key);
    for (const QString &name : names) {
        QFile file(folder + "/" + name);
        const QByteArray old = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        file.close();
        write(folder + "/" + name, old + "x");
        if (meanwhile)
            meanwhile();
    }
    QStringList paths;
    for (const QString &name : names)
        paths << folder + "/" + name;
    record.addWritten(paths);
    return record.finish(ok);
}

} // namespace

class TestExportRecord : public QObject
{
    Q_OBJECT

private slots:
    // A second run removes what the first wrote and did not write again,
    // never the other export's pieces, the window's own STL or the project.
    void onlyItsOwnEarlierFiles()
    {
        QTemporaryDir folder;
        for (const char *name : {"Cat.tnt", "Cat_Back_100x100.stl", "Cat_Nest_Red.stl", "Cat.3mf", "Dog_A.stl"})
            write(folder.filePath(name));
        const auto first = run(folder.path(), "flat", {"Cat_Red.stl", "Cat_Blue.stl", "Cat_Cap.3mf"});
        QCOMPARE(first.written, (QStringList{"Cat_Blue.stl", "Cat_Cap.3mf", "Cat_Red.stl"}));
        QVERIFY(first.removed.isEmpty());

        const auto second = run(folder.path(), "flat", {"Cat_Red.stl", "Cat_Green.stl"});
        QCOMPARE(second.written, (QStringList{"Cat_Green.stl", "Cat_Red.stl"}));
        QStringList removed = second.removed;
        removed.sort();
        QCOMPARE(removed, (QStringList{"Cat_Blue.stl", "Cat_Cap.3mf"}));
        QCOMPARE(modelFiles(folder.path()), (QStringList{"Cat.3mf", "Cat_Back_100x100.stl", "Cat_Green.stl",
                                                         "Cat_Nest_Red.stl", "Cat_Red.stl", "Dog_A.stl"}));
        QVERIFY(QFileInfo::exists(folder.filePath("Cat.tnt")));

        // The other export keeps a record of its own and leaves these alone.
        run(folder.path(), "nested", {"Cat_Nest_Red.stl"});
        const auto nested = run(folder.path(), "nested", {"Cat_Nest_Blue.stl"});
        QCOMPARE(nested.removed, QStringList{"Cat_Nest_Red.stl"});
        QVERIFY(QFileInfo::exists(folder.filePath("Cat_Green.stl")));
        QVERIFY(QFileInfo::exists(folder.filePath("Cat_Red.stl")));
    }

    // A failed run removes nothing; what it wrote is recorded with the
    // earlier files, and the next success removes what is left over.
    void failureRemovesNothing()
    {
        QTemporaryDir folder;
        run(folder.path(), "flat", {"Cat_Red.stl", "Cat_Blue.stl"});
        const auto failed = run(folder.path(), "flat", {"Cat_Half.stl"}, false);
        QVERIFY(failed.removed.isEmpty());
        QCOMPARE(modelFiles(folder.path()), (QStringList{"Cat_Blue.stl", "Cat_Half.stl", "Cat_Red.stl"}));
        const auto next = run(folder.path(), "flat", {"Cat_Red.stl"});
        QStringList removed = next.removed;
        removed.sort();
        QCOMPARE(removed, (QStringList{"Cat_Blue.stl", "Cat_Half.stl"}));
        QCOMPARE(modelFiles(folder.path()), QStringList{"Cat_Red.stl"});
    }

    // What appears or changes in the folder during a run without the export
    // naming it (another program's file, the user's own model edited
    // meanwhile) is never taken as the export's: a later run leaves it.
    void onlyNamedFilesAreItsOwn()
    {
        QTemporaryDir folder;
        write(folder.filePath("MyHandMade.3mf"), "mine");
        int edits = 0;
        const auto first = run(folder.path(), "flat", {"Cat_Red.stl", "Cat_Blue.stl"}, true, [&] {
            write(folder.filePath("B.stl"), QByteArray::number(++edits));
            write(folder.filePath("MyHandMade.3mf"), "mine, edited " + QByteArray::number(edits));
        });
        QCOMPARE(first.written, (QStringList{"Cat_Blue.stl", "Cat_Red.stl"}));
        const auto second = run(folder.path(), "flat", {"Cat_Green.stl"});
        QStringList removed = second.removed;
        removed.sort();
        QCOMPARE(removed, (QStringList{"Cat_Blue.stl", "Cat_Red.stl"}));
        QCOMPARE(modelFiles(folder.path()), (QStringList{"B.stl", "Cat_Green.stl", "MyHandMade.3mf"}));

        // A name of another folder is not this record's; nor is a name that
        // is a link by the time the run ends.
        QTemporaryDir other;
        write(other.filePath("Cat_Elsewhere.stl"));
        write(folder.filePath("Cat_Target.stl"));
        QVERIFY(QFile::link(folder.filePath("Cat_Target.stl"), folder.filePath("Cat_Link.stl")));
        ExportRecord record(folder.path(), "Cat", "flat");
        record.addWritten({other.filePath("Cat_Elsewhere.stl"), folder.filePath("Cat_Link.stl"),
                           folder.filePath("Cat_Green.stl")});
        QCOMPARE(record.finish(true).written, QStringList{"Cat_Green.stl"});
    }

    // Files named as written count even when their time did not move.
    void namedFilesCount()
    {
        QTemporaryDir folder;
        run(folder.path(), "flat", {"Cat_Red.stl"});
        ExportRecord record(folder.path(), "Cat", "flat");
        record.addWritten({folder.filePath("Cat_Red.stl")});
        const auto outcome = record.finish(true);
        QCOMPARE(outcome.written, QStringList{"Cat_Red.stl"});
        QVERIFY(outcome.removed.isEmpty());
        QVERIFY(QFileInfo::exists(folder.filePath("Cat_Red.stl")));
    }

    // The record is a file anyone may edit: names that leave the folder, a
    // link, a folder and files other than models are never removed.
    void recordCannotLeadOutside()
    {
        QTemporaryDir folder;
        QTemporaryDir outside;
        write(outside.filePath("target.stl"));
        QVERIFY(QFile::link(outside.filePath("target.stl"), folder.filePath("Cat_Link.stl")));
        QVERIFY(QDir(folder.path()).mkdir("Cat_Dir.stl"));
        write(folder.filePath("Cat.tnt"));
        ExportRecord probe(folder.path(), "Cat", "flat");
        write(probe.recordPath(), QByteArray("{\"files\": [\"../") + QFileInfo(outside.path()).fileName().toUtf8()
                                      + "/target.stl\", \"" + outside.filePath("target.stl").toUtf8()
                                      + "\", \"Cat_Link.stl\", \"Cat_Dir.stl\", \"Cat.tnt\"]}");
        const auto outcome = run(folder.path(), "flat", {"Cat_New.stl"});
        QVERIFY(outcome.removed.isEmpty());
        QVERIFY(QFileInfo::exists(outside.filePath("target.stl")));
        QVERIFY(QFileInfo(folder.filePath("Cat_Link.stl")).isSymLink());
        QVERIFY(QFileInfo(folder.filePath("Cat_Dir.stl")).isDir());
        QVERIFY(QFileInfo::exists(folder.filePath("Cat.tnt")));
    }

    // A file another program put under one of the earlier pieces' names,
    // or changed since, is not the export's any more: a later run leaves it
    // and does not speak of it, while the pieces still as written go.
    void filesChangedSinceStay_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("replaced by another program") << "replaced";
        QTest::newRow("replaced, time kept (cp -p)") << "replaced keeping time";
        QTest::newRow("same size, same time, other bytes") << "rewritten in place";
        QTest::newRow("appended to") << "appended";
    }
    void filesChangedSinceStay()
    {
        QFETCH(QString, change);
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        run(folder.path(), "nested", {"W_Red.stl", "W_Blue.stl", "W_White.stl"});
        const QString red = folder.filePath("W_Red.stl");
        const QByteArray ours = read(red);
        const QDateTime ourTime = QFileInfo(red).lastModified();
        if (change.startsWith("replaced")) {
            const QString foreign = elsewhere.filePath("W_Red.stl");
            write(foreign, "solid theirs\nendsolid theirs\n");
            setTime(foreign, ourTime);
            QVERIFY(copyAsAnotherProgram(foreign, red, change == "replaced keeping time"));
        } else if (change == "rewritten in place") {
            QByteArray other = ours;
            other[0] = other[0] == 'S' ? 'T' : 'S';
            write(red, other);
            setTime(red, ourTime);
            QCOMPARE(QFileInfo(red).size(), ours.size());
            QCOMPARE(QFileInfo(red).lastModified(), ourTime);
        } else {
            QFile file(red);
            QVERIFY(file.open(QIODevice::Append));
            file.write("more");
        }
        const QByteArray theirs = read(red);
        QVERIFY(theirs != ours);

        const auto second = run(folder.path(), "nested", {"W_White.stl"});
        QCOMPARE(second.removed, QStringList{"W_Blue.stl"});
        QVERIFY(second.kept.isEmpty());
        QCOMPARE(modelFiles(folder.path()), (QStringList{"W_Red.stl", "W_White.stl"}));
        QCOMPARE(read(red), theirs);
        // Nor does a later run take it up again.
        const auto third = run(folder.path(), "nested", {"W_Green.stl"});
        QCOMPARE(third.removed, QStringList{"W_White.stl"});
        QCOMPARE(read(red), theirs);
    }

    // A file still as the export wrote it goes even when only its time was
    // touched back and forth; one whose time moved is left.
    void timeIsPartOfTheStamp()
    {
        QTemporaryDir folder;
        run(folder.path(), "flat", {"Cat_Red.stl", "Cat_Blue.stl"});
        const QString blue = folder.filePath("Cat_Blue.stl");
        setTime(blue, QFileInfo(blue).lastModified().addSecs(-3600));
        const auto second = run(folder.path(), "flat", {"Cat_Green.stl"});
        QCOMPARE(second.removed, QStringList{"Cat_Red.stl"});
        QVERIFY(QFileInfo::exists(blue));
    }

    // The record of the first format held bare names: they still read, but
    // whether such a file is still ours cannot be told, so none is removed,
    // and the record is written anew in the current format.
    void firstFormatRecordRemovesNothing()
    {
        QTemporaryDir folder;
        write(folder.filePath("Cat_Red.stl"));
        write(folder.filePath("Cat_Blue.stl"));
        ExportRecord probe(folder.path(), "Cat", "flat");
        write(probe.recordPath(), R"({"files": ["Cat_Red.stl", "Cat_Blue.stl"]})");
        const auto outcome = run(folder.path(), "flat", {"Cat_Green.stl"});
        QVERIFY(outcome.removed.isEmpty());
        QVERIFY(outcome.kept.isEmpty());
        QCOMPARE(modelFiles(folder.path()), (QStringList{"Cat_Blue.stl", "Cat_Green.stl", "Cat_Red.stl"}));
        const QJsonObject record = QJsonDocument::fromJson(read(probe.recordPath())).object();
        QCOMPARE(record.value("version").toInt(), ExportRecord::FormatVersion);
        const QJsonArray files = record.value("files").toArray();
        QCOMPARE(files.size(), 1);
        const QJsonObject green = files.at(0).toObject();
        QCOMPARE(green.value("name").toString(), QString("Cat_Green.stl"));
        QCOMPARE(green.value("size").toInteger(), QFileInfo(folder.filePath("Cat_Green.stl")).size());
        QCOMPARE(green.value("blake2b").toString().toLatin1(),
                 QCryptographicHash::hash(read(folder.filePath("Cat_Green.stl")), QCryptographicHash::Blake2b_256)
                     .toHex());
        // The next run, on the new record, removes what it names.
        QCOMPARE(run(folder.path(), "flat", {"Cat_Red.stl"}).removed, QStringList{"Cat_Green.stl"});
    }

    // What a record file may hold, read as entries: stamps that do not read
    // as stamps make the name one that is never removed; a later format is
    // not taken at all.
    void recordEntries_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<bool>>("stamped");
        const QByteArray hash(64, 'a');
        const auto entry = [&](const QByteArray &name, const QByteArray &size, const QByteArray &time,
                               const QByteArray &digest) {
            return "{\"name\": \"" + name + "\", \"size\": " + size + ", \"modified\": " + time
                   + ", \"blake2b\": \"" + digest + "\"}";
        };
        QTest::newRow("current") << "{\"version\": 2, \"files\": [" + entry("A.stl", "10", "1700000000000", hash)
                                        + "]}"
                                 << QStringList{"A.stl"} << QList<bool>{true};
        QTest::newRow("first format") << QByteArray(R"({"files": ["A.stl", "B.3mf", "A.stl", "../x.stl", "c.txt"]})")
                                      << QStringList{"A.stl", "B.3mf"} << QList<bool>{false, false};
        QTest::newRow("later format") << "{\"version\": 3, \"files\": [" + entry("A.stl", "10", "1", hash) + "]}"
                                      << QStringList{} << QList<bool>{};
        QTest::newRow("version as text") << "{\"version\": \"2\", \"files\": [" + entry("A.stl", "10", "1", hash)
                                                + "]}"
                                         << QStringList{} << QList<bool>{};
        QTest::newRow("unreadable stamps")
            << "{\"version\": 2, \"files\": [" + entry("A.stl", "-1", "1", hash) + ", "
                   + entry("B.stl", "1e300", "1", hash) + ", " + entry("C.stl", "1.5", "1", hash) + ", "
                   + entry("D.stl", "1", "\"now\"", hash) + ", " + entry("E.stl", "1", "1", "ABC") + ", "
                   + entry("F.stl", "1", "-1e300", hash) + ", " + entry("G.stl", "0", "-5", hash) + "]}"
            << QStringList{"A.stl", "B.stl", "C.stl", "D.stl", "E.stl", "F.stl", "G.stl"}
            << QList<bool>{false, false, false, false, false, false, true};
        QTest::newRow("not a record") << QByteArray("[1, 2") << QStringList{} << QList<bool>{};
    }
    void recordEntries()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, names);
        QFETCH(QList<bool>, stamped);
        QStringList readNames;
        QList<bool> readStamped;
        for (const ExportRecord::Entry &entry : ExportRecord::parseRecord(content)) {
            readNames << entry.name;
            readStamped << entry.stamped;
        }
        QCOMPARE(readNames, names);
        QCOMPARE(readStamped, stamped);
    }

    void recordNameThatIsNoPlainFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a link to a file outside the folder") << "link";
        QTest::newRow("a link to a record outside the folder") << "link to record";
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("a link to /dev/zero") << "link to /dev/zero";
    }
    // Under the record's own name, something another program put there: the
    // run neither writes through a link nor waits on a FIFO or reads a
    // device; the record becomes a plain file of the folder naming what the
    // run wrote, and the file outside is byte for byte what it was.
    void recordNameThatIsNoPlainFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        QTemporaryDir outside;
        const QString users = outside.filePath("notes.txt");
        QByteArray usersBytes = "the user's own notes\n";
        if (kind == "link to record") {
            // Even a record naming this folder's files is not this export's.
            write(folder.filePath("Cat_Old.stl"));
            ExportRecord earlier(folder.path(), "Cat", "flat");
            earlier.addWritten({folder.filePath("Cat_Old.stl")});
            earlier.finish(true);
            QVERIFY(QFile::rename(folder.filePath(".Cat.flat.files"), users));
            usersBytes = read(users);
        } else {
            write(users, usersBytes);
        }
        const QString recordName = folder.filePath(".Cat.flat.files");
        if (kind == "fifo")
            QVERIFY(makeFifo(recordName));
        else if (kind == "link to /dev/zero")
            QVERIFY(QFile::link("/dev/zero", recordName));
        else
            QVERIFY(QFile::link(users, recordName));

        // A run that waits on the FIFO is let go after a while, and fails.
        ExportRecord::Outcome outcome;
        bool rescued = false;
        {
            FifoRescue rescue(recordName);
            outcome = run(folder.path(), "flat", {"Cat_Red.stl"});
            rescued = rescue.rescued();
        }
        QVERIFY2(!rescued, "the export waited for a writer of the FIFO");
        QVERIFY2(outcome.recordError.isEmpty(), qPrintable(outcome.recordError));
        QCOMPARE(outcome.written, QStringList{"Cat_Red.stl"});
        QVERIFY(outcome.removed.isEmpty());
        const QFileInfo record(recordName);
        QVERIFY(!record.isSymLink());
        QVERIFY(record.isFile());
        QCOMPARE(read(users), usersBytes);
        QStringList named;
        for (const ExportRecord::Entry &entry : ExportRecord::parseRecord(read(recordName)))
            named << entry.name;
        QCOMPARE(named, QStringList{"Cat_Red.stl"});
        QVERIFY(QFileInfo::exists(folder.filePath("Cat_Old.stl")) || kind != "link to record");
    }
};

QTEST_GUILESS_MAIN(TestExportRecord)
#include "tst_exportrecord.moc"
