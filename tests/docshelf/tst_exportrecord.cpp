// The record of what an export wrote: earlier files go only after a
// successful run, and only those the same export wrote.
#include <docshelf/ExportRecord.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
};

QTEST_GUILESS_MAIN(TestExportRecord)
#include "tst_exportrecord.moc"
