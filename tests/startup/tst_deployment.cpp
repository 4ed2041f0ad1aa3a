/*
 * Runs DeployDefaultUserFiles and FileCopying::copyFileReplacing on real temporary folders, then
 * compares file contents, file times and log messages. A deployment test builds its own Fixture,
 * puts files of its own in the way, runs one or more passes and reads back what is left. File
 * times steer the results: shipped files are dated ten days back, copies are dated relative to
 * that, and the program's time is weighed against the .lastUpdated stamp. Log text is collected by
 * swapping in a message handler around a pass, into one list that the tests share.
 */
#include "FileFixtures.h"
#include "startup/DefaultFileDeployment.h"
#include "startup/FileCopying.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Global because a Qt message handler is a plain function pointer and cannot carry state of its
// own.
QStringList capturedMessages;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages << message;
}

using FileFixtures::readFile;
using FileFixtures::writeFile;

// A program folder with every kind of shipped file, all dated `shipped`.
struct Fixture
{
    // Must stay the first member: members are initialised in declaration order, and the three
    // paths below are built from it. The folder and its contents go away with the fixture.
    QTemporaryDir root;
    QString program = root.filePath("program");
    QString config = root.filePath("config/Tintara");
    QString documents = root.filePath("Documents/Tintara");
    QDateTime shipped = QDateTime::currentDateTime().addDays(-10);
    // The half second matters: the stamp keeps 09:05:03, so this time is still 500 ms later than
    // the stamp read back from disk.
    QDateTime programTime = QDateTime(QDate(2025, 3, 7), QTime(9, 5, 3, 500));

    Fixture()
    {
        writeFile(program + "/defaults.json", "{\"shipped\":true}", shipped);
        writeFile(program + "/Projects/example.tnt", "example", shipped);
        // Must not arrive in the configuration: only files lying directly in Projects are copied.
        writeFile(program + "/Projects/Nested/skip.tnt", "one level only", shipped);
        writeFile(program + "/Tools/tool.txt", "tool", shipped);
        writeFile(program + "/Filaments/Vendor Libraries/Acme.json", "acme", shipped);
        writeFile(program + "/Filaments/personal_library.json", "shipped personal", shipped);
        writeFile(program + "/Filaments/unowned_library.json", "unowned", shipped);
        writeFile(program + "/KX1/code.py", "kx1", shipped);
        writeFile(program + "/KX0/code.py", "kx0", shipped);
    }

    // Built anew on each call, so a test that changes programTime sees it used by its next pass.
    DeploymentSources sources() const { return {program, programTime, documents}; }
    QString inConfig(const QString &name) const { return config + "/" + name; }
};

} // namespace

class TestDeployment : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function, so messages of an earlier test cannot satisfy
    // a check in a later one.
    void init() { capturedMessages.clear(); }

    void firstStartDeploysEverything()
    {
        Fixture f;
        // The hyphen makes this a different folder from the shipped KX1. The pass has to leave it
        // alone.
        writeFile(f.inConfig("KX-1/old.py"), "old device folder", f.shipped);
        // No shipped file has this name, yet the pass is expected to delete this one.
        writeFile(f.inConfig("Filaments/Vendor Libraries/BambuLabs.json"), "replaced", f.shipped);
        // Forty days old against ten for the shipped library, so a decision by age would overwrite
        // it. It can only stay because of its name.
        writeFile(f.inConfig("Filaments/personal_library.json"), "mine", f.shipped.addDays(-30));

        QVERIFY(DeployDefaultUserFiles(f.config, f.sources()));

        // The fixture ships nothing for PlugIns, so this also shows that the folder is made when
        // there is nothing to put in it.
        for (const char *folder : {"Projects", "Filaments", "PlugIns", "KX1", "KX0"})
            QVERIFY2(QFileInfo(f.inConfig(folder)).isDir(), folder);
        QCOMPARE(readFile(f.inConfig("defaults.json")), QByteArray("{\"shipped\":true}"));
        QCOMPARE(readFile(f.inConfig("Projects/example.tnt")), QByteArray("example"));
        QVERIFY(!QFileInfo::exists(f.inConfig("Projects/Nested")));
        QCOMPARE(readFile(f.documents + "/Tools/tool.txt"), QByteArray("tool"));
        QCOMPARE(readFile(f.inConfig("Filaments/Vendor Libraries/Acme.json")), QByteArray("acme"));
        QCOMPARE(readFile(f.inConfig("Filaments/unowned_library.json")), QByteArray("unowned"));
        QCOMPARE(readFile(f.inConfig("KX1/code.py")), QByteArray("kx1"));
        QCOMPARE(readFile(f.inConfig("KX0/code.py")), QByteArray("kx0"));
        // The personal library is never deployed, even over an older copy.
        QCOMPARE(readFile(f.inConfig("Filaments/personal_library.json")), QByteArray("mine"));
        QCOMPARE(readFile(f.inConfig("KX-1/old.py")), QByteArray("old device folder"));
        QVERIFY(!QFileInfo::exists(f.inConfig("Filaments/Vendor Libraries/BambuLabs.json")));
        // Copies keep the shipped file's time.
        QCOMPARE(QFileInfo(f.inConfig("Projects/example.tnt")).lastModified().toSecsSinceEpoch(),
                 f.shipped.toSecsSinceEpoch());

        // The stamp is the program's time as Qt::TextDate text, with no line end after it. That
        // form has whole seconds only, hence the comparison in seconds.
        const QString stamp = QString::fromUtf8(readFile(f.inConfig(".lastUpdated")));
        QVERIFY(!stamp.contains('\n'));
        const QDateTime stamped = QDateTime::fromString(stamp, Qt::TextDate);
        QCOMPARE(stamped.toSecsSinceEpoch(), f.programTime.toSecsSinceEpoch());
    }

    void secondStartCopiesNothing()
    {
        Fixture f;
        QVERIFY(DeployDefaultUserFiles(f.config, f.sources()));
        // Dated a day before the shipped file, so a pass that ran would overwrite this edit and
        // bring back the file removed below. That both changes last shows the pass was skipped.
        writeFile(f.inConfig("Projects/example.tnt"), "edited by the user", f.shipped.addDays(-1));
        QFile::remove(f.inConfig("KX1/code.py"));

        capturedMessages.clear();
        // Capture covers this one pass. The previous handler returns before the comparisons, so
        // later messages reach the test's own output again.
        QtMessageHandler previous = qInstallMessageHandler(captureMessage);
        // The program's time has milliseconds the stamp does not keep.
        QVERIFY(DeployDefaultUserFiles(f.config, f.sources()));
        qInstallMessageHandler(previous);

        // The whole list is compared, so one extra message, for example about a copied file, fails
        // the test.
        QCOMPARE(capturedMessages,
                 (QStringList{"Checking " + f.config + " for Tintara program files",
                              "The time on this EXE is the same or older than the last time these files were "
                              "updated.  Skipping"}));
        QCOMPARE(readFile(f.inConfig("Projects/example.tnt")), QByteArray("edited by the user"));
        QVERIFY(!QFileInfo::exists(f.inConfig("KX1/code.py")));
    }

    // After a program update: newer shipped files replace older copies,
    // equal or newer copies stay, "defaults.json" stays.
    void updateReplacesOnlyOlderCopies()
    {
        Fixture f;
        QVERIFY(DeployDefaultUserFiles(f.config, f.sources()));
        // Five days older than the shipped file, so age alone would replace it. An existing
        // defaults.json is kept whatever its date.
        writeFile(f.inConfig("defaults.json"), "saved by the user", f.shipped.addDays(-5));
        writeFile(f.inConfig("Projects/example.tnt"), "older copy", f.shipped.addDays(-1));
        writeFile(f.inConfig("Filaments/unowned_library.json"), "newer copy", f.shipped.addDays(1));
        writeFile(f.inConfig("KX1/code.py"), "older device file", f.shipped.addDays(-1));
        writeFile(f.documents + "/Tools/tool.txt", "newer tool", f.shipped.addDays(1));
        // This changes the shipped side instead of the copy. Both files now carry the same time,
        // and an equal time means no copy, so the old bytes "kx0" are expected below.
        writeFile(f.program + "/KX0/code.py", "same time, other bytes", f.shipped);

        // One day past the stamp of the first pass. Without this step the second pass would be
        // skipped and no file would be examined.
        f.programTime = f.programTime.addDays(1);
        capturedMessages.clear();
        QtMessageHandler previous = qInstallMessageHandler(captureMessage);
        QVERIFY(DeployDefaultUserFiles(f.config, f.sources()));
        qInstallMessageHandler(previous);

        QCOMPARE(readFile(f.inConfig("defaults.json")), QByteArray("saved by the user"));
        QCOMPARE(readFile(f.inConfig("Projects/example.tnt")), QByteArray("example"));
        QCOMPARE(readFile(f.inConfig("KX1/code.py")), QByteArray("kx1"));
        QCOMPARE(readFile(f.inConfig("Filaments/unowned_library.json")), QByteArray("newer copy"));
        QCOMPARE(readFile(f.inConfig("KX0/code.py")), QByteArray("kx0"));
        QCOMPARE(readFile(f.documents + "/Tools/tool.txt"), QByteArray("newer tool"));
        // A copy kept in Tools is reported in other words than one kept in Filaments, so both
        // texts are pinned.
        QVERIFY(capturedMessages.contains("Found a newer version of tool.txt so not copying over old version"));
        QVERIFY(capturedMessages.contains(
            "Skipping file copy of unowned_library.json because copy the same or older than existing file."));
        // The stamp has moved on to the new program time, so another start with the same program
        // would skip the pass.
        QCOMPARE(QDateTime::fromString(QString::fromUtf8(readFile(f.inConfig(".lastUpdated"))), Qt::TextDate)
                     .toSecsSinceEpoch(),
                 f.programTime.toSecsSinceEpoch());
    }

    // The device folder the configuration wizard makes, with what the user
    // and the device keep there, survives the first pass and every update.
    void deviceFolderSurvivesUpdates()
    {
        Fixture f;
        writeFile(f.inConfig("KX-1/update/firmware.bin"), "device firmware", f.shipped);
        writeFile(f.inConfig("KX-1/notes.txt"), "user notes", f.shipped.addDays(-20));
        // Moving the program's time on by a day in each round makes all three passes run. With a
        // fixed time the second and third would be skipped and prove nothing.
        for (int update = 0; update < 3; ++update) {
            f.programTime = f.programTime.addDays(1);
            QVERIFY(DeployDefaultUserFiles(f.config, f.sources()));
            QCOMPARE(readFile(f.inConfig("KX-1/update/firmware.bin")), QByteArray("device firmware"));
            QCOMPARE(readFile(f.inConfig("KX-1/notes.txt")), QByteArray("user notes"));
        }
    }

    void damagedStampRunsThePass()
    {
        Fixture f;
        // The file is dated now, but its text cannot be read as a date, and the pass has to run
        // all the same.
        writeFile(f.inConfig(".lastUpdated"), "not a date", QDateTime::currentDateTime());
        QVERIFY(DeployDefaultUserFiles(f.config, f.sources()));
        QCOMPARE(readFile(f.inConfig("Projects/example.tnt")), QByteArray("example"));
    }

    // A copy that cannot be made leaves the existing file and no stamp, so
    // the next start tries again.
    void failedCopyKeepsTargetAndStamp()
    {
        Fixture f;
        // A folder in the way of a file, older than the shipped file.
        QVERIFY(QDir().mkpath(f.inConfig("Projects/example.tnt")));
        // The first entry is the access time, left as it is, and the second the modification time,
        // set a day before the shipped file. A folder just made is dated now, so without this the
        // copy would be skipped as not needed and would never fail.
        const timespec old[2] = {{0, UTIME_OMIT}, {f.shipped.addDays(-1).toSecsSinceEpoch(), 0}};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(f.inConfig("Projects/example.tnt")).constData(), old, 0), 0);
        // A file in the way of a folder stops the tree copy there.
        writeFile(f.inConfig("KX0"), "not a folder", f.shipped);

        // Every start tries again and says again which file failed and why.
        for (int start = 0; start < 2; ++start) {
            capturedMessages.clear();
            QtMessageHandler previous = qInstallMessageHandler(captureMessage);
            QVERIFY(!DeployDefaultUserFiles(f.config, f.sources()));
            qInstallMessageHandler(previous);
            // Four messages are expected: the failed file copy, the KX0 folder twice, and a
            // closing line about the next start.
            const QStringList failures = capturedMessages.filter("DeployDefaultUserFiles:");
            // The folder is tried twice: made, then filled.
            QVERIFY2(failures.size() == 4, qPrintable(capturedMessages.join('\n')));
            // The paths are escaped because a dot in them would match any character. The reason
            // after the colon comes from the system, so the pattern only asks for some text there.
            const QRegularExpression copyFailure(
                "^DeployDefaultUserFiles: Cannot copy " + QRegularExpression::escape(f.program + "/Projects/example.tnt")
                + " to " + QRegularExpression::escape(f.inConfig("Projects/example.tnt")) + ": \\S.+$");
            QVERIFY2(copyFailure.match(failures.at(0)).hasMatch(), qPrintable(failures.at(0)));
            const QString folderFailure = "DeployDefaultUserFiles: Cannot create folder " + f.inConfig("KX0")
                                          + ": a file of that name is in the way";
            QCOMPARE(failures.at(1), folderFailure);
            QCOMPARE(failures.at(2), folderFailure);
            QVERIFY(failures.at(3).contains("trying again at the next start"));
            QVERIFY(QFileInfo(f.inConfig("Projects/example.tnt")).isDir());
            // The absent stamp is what makes the second round of this loop run the pass again.
            QVERIFY(!QFileInfo::exists(f.inConfig(".lastUpdated")));
            // A failure in one place does not end the pass: the other device folder is still
            // filled.
            QCOMPARE(readFile(f.inConfig("KX1/code.py")), QByteArray("kx1"));
        }
        // Once both obstacles are gone the next pass succeeds with programTime unchanged, because
        // no stamp was written by the failed ones.
        QVERIFY(QFile::remove(f.inConfig("KX0")));

        QVERIFY(QDir(f.inConfig("Projects/example.tnt")).removeRecursively());
        QVERIFY(DeployDefaultUserFiles(f.config, f.sources()));
        QCOMPARE(readFile(f.inConfig("Projects/example.tnt")), QByteArray("example"));
        QVERIFY(QFileInfo::exists(f.inConfig(".lastUpdated")));
    }

    void copyFileReplacingKeepsTargetOnFailure()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("target.txt");
        writeFile(target, "precious", QDateTime::currentDateTime());
        QString error;
        QVERIFY(!FileCopying::copyFileReplacing(dir.filePath("missing.txt"), target, &error));
        QCOMPARE(error, "Cannot copy " + dir.filePath("missing.txt") + " to " + target + ": No such file or directory");
        QCOMPARE(readFile(target), QByteArray("precious"));
        // Hidden files are listed too, so a temporary file left behind by the failed copy would
        // show up here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"target.txt"});

        const QDateTime sourceTime = QDateTime::currentDateTime().addDays(-3);
        writeFile(dir.filePath("source.txt"), "new", sourceTime);
        // The error argument may be left out.
        QVERIFY(FileCopying::copyFileReplacing(dir.filePath("source.txt"), target));
        QCOMPARE(readFile(target), QByteArray("new"));
        QCOMPARE(QFileInfo(target).lastModified().toSecsSinceEpoch(), sourceTime.toSecsSinceEpoch());

        // Read-only files (as installed by a package): the copy and a later
        // replacement of it keep the source's time and permissions.
        const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ReadOther;
        const QString locked = dir.filePath("locked.txt");
        writeFile(locked, "locked v1", sourceTime);
        QVERIFY(QFile::setPermissions(locked, readOnly));
        const QString copy = dir.filePath("copy.txt");
        QVERIFY(FileCopying::copyFileReplacing(locked, copy));
        // Qt works out the User bits for whoever runs the test, so they are not part of the mode
        // being copied. They are masked out because readOnly names only owner, group and others.
        const QFileDevice::Permissions userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
        QCOMPARE(QFileInfo(copy).permissions() & ~userBits, readOnly);
        QCOMPARE(QFileInfo(copy).lastModified().toSecsSinceEpoch(), sourceTime.toSecsSinceEpoch());
        // Writing is allowed just long enough to change the source, then taken away again before
        // the next copy.
        QVERIFY(QFile::setPermissions(locked, readOnly | QFileDevice::WriteOwner));
        writeFile(locked, "locked v2", sourceTime.addDays(1));
        QVERIFY(QFile::setPermissions(locked, readOnly));
        // Source and target are both read-only now, the target because the first copy took over
        // the permissions. The replacement has to work even so.
        QVERIFY(FileCopying::copyFileReplacing(locked, copy));
        QCOMPARE(readFile(copy), QByteArray("locked v2"));
        QCOMPARE(QFileInfo(copy).lastModified().toSecsSinceEpoch(), sourceTime.addDays(1).toSecsSinceEpoch());
    }
};

// A QCoreApplication is enough for these tests, so they run without a display.
QTEST_GUILESS_MAIN(TestDeployment)
#include "tst_deployment.moc"
