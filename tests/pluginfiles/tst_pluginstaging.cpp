// Staging of plugin packages made here with bsdtar: good packages of each
// kind, hostile members (parent paths, absolute paths, links, device nodes),
// limits, odd package names, the operating-system check and the copy.
#include "plugins/PluginInstaller.h"
#include "../support/PostedEvents.h"

#include <panelry/ForegroundWait.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Packs small archives with bsdtar, hands them to PluginInstaller and checks both the answer and
// what is left on disk. sourceWith() writes a folder of files, pack() archives it, and
// stagePackage() unpacks the result below the staging root; verifyNothingLeft() then expects that
// root and the sandbox to be empty. initTestCase() has to run first, since it points TMPDIR at a
// private folder and so settles where the root lies. Tests that change TMPDIR or PATH put them
// back, because the whole run shares one process environment.
class TestPluginStaging : public QObject
{
    Q_OBJECT

private:
    // Both folders are created before initTestCase() changes TMPDIR, so they lie side by side and
    // packages made in temp never show up in tmpRoot.
    QTemporaryDir temp;    // packages and their sources
    QTemporaryDir tmpRoot; // the process's temporary folder
    QString sandbox;       // what a hostile member would reach

    static QString fixture(const char* name) { return QStringLiteral(FILE_PLUGIN_DIR "/%1.so").arg(QLatin1String(name)); }

    // A source folder with the given files (relative name -> fixture or text).
    QString sourceWith(const QString& name, const QMap<QString, QString>& files)
    {
        // The prefix becomes part of the folder's name: "B.plugin" gives "src-B.plugin", which
        // copyPathMergesAndReplaces() looks for in its target.
        const QString folder = temp.filePath(QStringLiteral("src-") + name);
        // Data rows use the same name again, so files of the row before have to go or they would
        // end up in the next package.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString target = folder + QLatin1Char('/') + it.key();
            // Keys may hold sub-folders, as in "lib/good.so", and neither QFile::copy() nor open()
            // creates them.
            QDir().mkpath(QFileInfo(target).absolutePath());
            // The prefix is eight characters long, so mid(8) turns "fixture:fp_good" into
            // "fp_good". Other values are written to the file as they are.
            if (it.value().startsWith(QLatin1String("fixture:"))) {
                QFile::copy(fixture(it.value().mid(8).toLatin1().constData()), target);
            } else {
                QFile file(target);
                file.open(QIODevice::WriteOnly);
                file.write(it.value().toUtf8());
            }
        }
        return folder;
    }

    static void bsdtar(const QStringList& arguments, const QString& workingDir = QString())
    {
        QProcess process;
        if (!workingDir.isEmpty())
            process.setWorkingDirectory(workingDir);
        process.start(QStringLiteral("bsdtar"), arguments);
        // Also fails when bsdtar cannot be started. QVERIFY returns from this helper alone, so
        // pack() still returns its path, with the failure already recorded for the running test.
        QVERIFY(process.waitForFinished());
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    }

    // Packs a whole source folder's contents.
    QString pack(const QString& source, const QString& packageName, const QStringList& extra = {})
    {
        const QString package = temp.filePath(packageName);
        QFile::remove(package);
        // Top-level names are enough, as bsdtar descends into folders by itself. Names starting
        // with a dot are not listed, since QDir::Hidden is not given.
        QStringList names = QDir(source).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        QStringList arguments{QStringLiteral("-cf"), package};
        const QString lower = packageName.toLower();
        // The case is ignored, so "Plugin.ZIP" really becomes a zip; any other name gets a gzipped
        // tar.
        if (lower.endsWith(QLatin1String(".zip")))
            arguments << QStringLiteral("--format") << QStringLiteral("zip");
        else
            arguments << QStringLiteral("-z");
        // The extra arguments are options and have to come before the member names.
        arguments << extra << names;
        // Running inside the source folder keeps its path out of the members: the package holds
        // "good.so", not "src-good/good.so". The arguments go to the process without a shell, so
        // quotes and $() in a package name stay plain characters.
        bsdtar(arguments, source);
        return package;
    }

    // An archive from an mtree description (links and device nodes without
    // touching the file system).
    QString packMtree(const QString& spec, const QString& packageName)
    {
        const QString specPath = temp.filePath(packageName + QStringLiteral(".mtree"));
        QFile file(specPath);
        file.open(QIODevice::WriteOnly);
        // The first line is what bsdtar recognises the format by.
        file.write(("#mtree\n" + spec).toUtf8());
        // Closing writes out the buffered text; bsdtar is another process and would otherwise find
        // the file empty or cut short.
        file.close();
        const QString package = temp.filePath(packageName);
        QFile::remove(package);
        // The @ makes bsdtar read the entries of that archive, here the description, and write
        // them into the new one, instead of packing the description file itself.
        bsdtar({QStringLiteral("-czf"), package, QLatin1Char('@') + specPath});
        return package;
    }

    // Asked afresh at each use, because the answer follows TMPDIR.
    QString root() const { return PluginInstaller::stagingRoot(); }

    // Nothing lies in the staging root, and nothing new beside the sandbox.
    void verifyNothingLeft()
    {
        // A test whose staging succeeded has to remove the staged folder before it calls this.
        QVERIFY(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        QVERIFY(QDir(sandbox).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        const QStringList tmpEntries = QDir(tmpRoot.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // The root itself stays, named after the user's number: for user 1000 the one entry is
        // "PluginStaging-1000". A scratch file left beside it would make the lists differ.
        QCOMPARE(tmpEntries, QStringList{QStringLiteral("PluginStaging-%1").arg(::getuid())});
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first stagingRoot() call, or that call would create the root in
        // the real temporary folder.
        qputenv("TMPDIR", tmpRoot.path().toLocal8Bit());
        sandbox = temp.filePath(QStringLiteral("sandbox"));
        QDir().mkpath(sandbox);
        // tmpRoot is new and empty, so this call has to create the root that the next check finds.
        QVERIFY(!root().isEmpty());
        struct stat status{};
        // lstat() does not follow links, so a link in the root's place would show its own mode and
        // not that of the folder behind it.
        QCOMPARE(::lstat(QFile::encodeName(root()).constData(), &status), 0);
        QCOMPARE(int(status.st_mode & 0777), 0700);
    }

    void packageKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::newRow("zip") << "p.zip" << int(PluginInstaller::PackageKind::Zip);
        QTest::newRow("ZIP capitals") << "Plugin.ZIP" << int(PluginInstaller::PackageKind::Zip);
        QTest::newRow("TGZ") << "Plugin.TGZ" << int(PluginInstaller::PackageKind::TarGz);
        QTest::newRow("tar.gz") << "plugin.tar.gz" << int(PluginInstaller::PackageKind::TarGz);
        // Ending in .tar.gz is not enough: after the first dot this name reads "2.tar.gz", while
        // "plugin.tar.gz" reads "tar.gz". refusedPackages() has a row for what staging then does.
        QTest::newRow("versioned tar.gz") << "plugin-1.2.tar.gz" << int(PluginInstaller::PackageKind::Unsupported);
        QTest::newRow("bundle") << "Thing.plugin" << int(PluginInstaller::PackageKind::PluginBundle);
        QTest::newRow("so") << "thing.so" << int(PluginInstaller::PackageKind::Unsupported);
    }
    void packageKinds()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        // A bare name is passed and no such file exists, so the kind has to come from the name
        // alone.
        QCOMPARE(int(PluginInstaller::packageKind(name)), kind);
    }

    void goodPackages_data()
    {
        QTest::addColumn<QString>("packageName");
        QTest::addColumn<QString>("binaryAt");
        QTest::newRow("zip") << "good.zip" << "good.so";
        QTest::newRow("Plugin.ZIP") << "Plugin.ZIP" << "good.so";
        QTest::newRow("tgz") << "good.tgz" << "good.so";
        QTest::newRow("tar.gz") << "plugin.tar.gz" << "good.so";
        // If a shell ever got to see this name, it would run the touch commands and leave marker
        // files, which the test looks for at its end.
        QTest::newRow("quotes, blanks, command") << "we'ird \"pkg\" $(touch PWNED) `touch PWNED2`.zip" << "good.so";
        QTest::newRow("tgz with odd name") << "it's $(touch PWNED3).tgz" << "good.so";
        QTest::newRow("binary in a sub-folder") << "nested.zip" << "lib/good.so";
        QTest::newRow("a.so with b.dll") << "mixed.zip" << "a.so";
    }
    void goodPackages()
    {
        QFETCH(QString, packageName);
        QFETCH(QString, binaryAt);
        QMap<QString, QString> files{{binaryAt, QStringLiteral("fixture:fp_good")},
                                     {QStringLiteral("README.txt"), QStringLiteral("hello")}};
        // The DLL is added only beside "a.so". It sorts after it, so the package still has to
        // count as a Linux one.
        if (binaryAt == QLatin1String("a.so"))
            files.insert(QStringLiteral("b.dll"), QStringLiteral("not a library"));
        const QString package = pack(sourceWith(QStringLiteral("good"), files), packageName);
        PluginInstaller installer;
        QString staged;
        QString error;
        QVERIFY2(installer.stagePackage(package, staged, &error), qPrintable(error));
        // The trailing slash matters: without it a sibling folder whose name merely starts like
        // the root's would pass.
        QVERIFY(staged.startsWith(root() + QLatin1Char('/')));
        QCOMPARE(QFileInfo(staged).fileName().size(), 36);
        QFile original(fixture("fp_good"));
        QFile extracted(staged + QLatin1Char('/') + binaryAt);
        QVERIFY(original.open(QIODevice::ReadOnly) && extracted.open(QIODevice::ReadOnly));
        // Byte for byte the same as the fixture, so unpacking has changed nothing, also when the
        // binary sits in a sub-folder.
        QVERIFY(original.readAll() == extracted.readAll());
        QCOMPARE(PluginInstaller::detectPackageOS(staged), QStringLiteral("Linux"));
        // On success the staged folder belongs to the caller, and verifyNothingLeft() would find
        // it.
        QDir(staged).removeRecursively();
        for (const char* marker : {"PWNED", "PWNED2", "PWNED3"}) {
            // The commands would run in some working folder, so both the package's folder and the
            // test's own are searched.
            QVERIFY(!QFileInfo::exists(temp.filePath(QLatin1String(marker))));
            QVERIFY(!QFileInfo::exists(QDir::current().filePath(QLatin1String(marker))));
        }
        verifyNothingLeft();
    }

    void refusedPackages_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message"); // %1 = package
        // The %1 stays in the text until refusedPackages() puts in the package's path, which is
        // not known yet.
        const QString failed = QStringLiteral("Extraction failed for:\n%1");
        QTest::newRow("zip ../ member") << "parent-zip" << failed;
        QTest::newRow("tgz ../ member") << "parent-tgz" << failed;
        QTest::newRow("absolute member") << "absolute" << failed;
        QTest::newRow("symlink member") << "symlink" << failed;
        QTest::newRow("device node") << "device" << failed;
        QTest::newRow("fifo") << "fifo" << failed;
        QTest::newRow("versioned tar.gz") << "versioned" << failed;
        QTest::newRow("corrupt archive") << "corrupt" << failed;
        QTest::newRow("too many entries") << "entries" << failed;
        QTest::newRow("too many bytes") << "bytes" << failed;
        QTest::newRow("windows binary") << "windows"
                                        << "This appears to be a Windows plugin (.dll files detected).\nPlease "
                                           "download the Linux version of this plugin (.so in .zip file).";
        QTest::newRow("macOS binary") << "macos"
                                      << "This appears to be a macOS plugin (.dylib/.plugin files detected).\nPlease "
                                         "download the Linux version of this plugin (.so in .zip file).";
        QTest::newRow("no binary") << "unknown"
                                   << "Could not determine the operating system this plugin is designed "
                                      "for.\nPlease ensure you have downloaded the correct version for your "
                                      "operating system.";
        QTest::newRow("macOS bundle") << "bundle"
                                      << "This appears to be a macOS plugin (.dylib/.plugin files detected).\nPlease "
                                         "download the Linux version of this plugin (.so in .zip file).";
    }
    void refusedPackages()
    {
        QFETCH(QString, how);
        QFETCH(QString, message);
        const QMap<QString, QString> plugin{{QStringLiteral("good.so"), QStringLiteral("fixture:fp_good")}};
        // Lies in the sandbox, next to nothing else, so a member that gets out of the staged
        // folder shows up both here and in verifyNothingLeft().
        const QString target = QFileInfo(sandbox + QStringLiteral("/escaped.so")).absoluteFilePath();
        PluginInstaller installer;
        QString package;
        // The -s option renames the member while it is packed, with commas as delimiters because
        // the new name is full of slashes. mid(1) drops the leading slash, so /tmp/a/escaped.so
        // becomes twenty "../" and then tmp/a/escaped.so. Steps above "/" stay at "/", so having
        // too many does no harm. In the absolute row, -P keeps the leading slash that bsdtar would
        // strip.
        if (how == QLatin1String("parent-zip") || how == QLatin1String("parent-tgz")) {
            // Strip the sandbox's path down to a relative one that climbs
            // from the staged folder: enough "../" to reach "/", then it.
            const QString climb = QStringLiteral("../").repeated(20) + target.mid(1);
            package = pack(sourceWith(how, plugin), how == QLatin1String("parent-zip") ? "parent.zip" : "parent.tgz",
                           {QStringLiteral("-P"), QStringLiteral("-s"), QStringLiteral(",^good.so$,%1,").arg(climb)});
        } else if (how == QLatin1String("absolute")) {
            package = pack(sourceWith(how, plugin), QStringLiteral("absolute.tgz"),
                           {QStringLiteral("-P"), QStringLiteral("-s"), QStringLiteral(",^good.so$,%1,").arg(target)});
        } else if (how == QLatin1String("symlink")) {
            package = packMtree(QStringLiteral("./good.so type=file mode=0644 contents=%1\n"
                                               "./escape type=link mode=0777 link=%2\n")
                                    .arg(fixture("fp_good"), sandbox),
                                QStringLiteral("symlink.tgz"));
        } else if (how == QLatin1String("device")) {
            package = packMtree(QStringLiteral("./good.so type=file mode=0644 contents=%1\n"
                                               "./null type=char mode=0666 device=native,1,3\n")
                                    .arg(fixture("fp_good")),
                                QStringLiteral("device.tgz"));
        } else if (how == QLatin1String("fifo")) {
            package = packMtree(QStringLiteral("./good.so type=file mode=0644 contents=%1\n"
                                               "./pipe type=fifo mode=0644\n")
                                    .arg(fixture("fp_good")),
                                QStringLiteral("fifo.tgz"));
        } else if (how == QLatin1String("versioned")) {
            package = pack(sourceWith(how, plugin), QStringLiteral("plugin-1.2.tar.gz"));
        } else if (how == QLatin1String("corrupt")) {
            package = temp.filePath(QStringLiteral("corrupt.zip"));
            QFile file(package);
            file.open(QIODevice::WriteOnly);
            // Starts like a zip and is named like one, so the failure has to come from reading it,
            // not from the package kind.
            file.write(QByteArray("PK\x03\x04 this is not a zip archive at all"));
        } else if (how == QLatin1String("entries")) {
            // Three files against a limit of two entries; the byte limit keeps its default, so it
            // cannot be the cause.
            installer.setPackageLimits(2, PluginInstaller::kMaxPackageBytes);
            package = pack(sourceWith(how, {{"a.so", "1"}, {"b.txt", "2"}, {"c.txt", "3"}}), QStringLiteral("many.zip"));
        } else if (how == QLatin1String("bytes")) {
            // One file of 2000 equal characters against a limit of 1000 bytes. Compressed it is
            // far smaller than that, so the refusal has to come from the unpacked size.
            installer.setPackageLimits(PluginInstaller::kMaxPackageEntries, 1000);
            package = pack(sourceWith(how, {{"a.so", QString(2000, QLatin1Char('x'))}}), QStringLiteral("big.tgz"));
        } else if (how == QLatin1String("windows")) {
            package = pack(sourceWith(how, {{"plugin.dll", "x"}}), QStringLiteral("windows.zip"));
        } else if (how == QLatin1String("macos")) {
            package = pack(sourceWith(how, {{"sub/plugin.dylib", "x"}}), QStringLiteral("macos.zip"));
        } else if (how == QLatin1String("unknown")) {
            package = pack(sourceWith(how, {{"readme.txt", "x"}}), QStringLiteral("unknown.tgz"));
        } else if (how == QLatin1String("bundle")) {
            package = temp.filePath(QStringLiteral("Thing.plugin"));
            // A bundle is a folder, not an archive. The file in it is a Linux library, yet the
            // name ending in .plugin decides and the macOS message is expected.
            QDir().mkpath(package + QStringLiteral("/Contents/MacOS"));
            QFile::copy(fixture("fp_good"), package + QStringLiteral("/Contents/MacOS/thing"));
        }
        // A marker value: a failed staging must leave the caller's variable as it was.
        QString staged = QStringLiteral("unchanged");
        QString error;
        QVERIFY(!installer.stagePackage(package, staged, &error));
        QCOMPARE(staged, QStringLiteral("unchanged"));
        // Texts about the operating system have no %1, and arg() would warn about a missing place
        // marker.
        QCOMPARE(error, message.contains(QLatin1String("%1")) ? message.arg(package) : message);
        QVERIFY(!QFileInfo::exists(target));
        verifyNothingLeft();
    }

    void unsafeStagingRootIsRefused()
    {
        // TMPDIR still points at tmpRoot here, so this folder is created inside it. It goes away
        // at the end of the test, before another test can call verifyNothingLeft().
        QTemporaryDir otherTmp;
        qputenv("TMPDIR", otherTmp.path().toLocal8Bit());
        const QString rootPath = otherTmp.filePath(QStringLiteral("PluginStaging-%1").arg(::getuid()));
        // Others may write into it.
        QVERIFY(QDir().mkpath(rootPath));
        // mkpath() is subject to the umask, which normally takes write access from others, so the
        // mode is set explicitly.
        QVERIFY(::chmod(QFile::encodeName(rootPath).constData(), 0777) == 0);
        QVERIFY(PluginInstaller::stagingRoot().isEmpty());
        PluginInstaller installer;
        QString staged;
        QString error;
        const QString package =
            pack(sourceWith(QStringLiteral("rootcheck"), {{"good.so", "fixture:fp_good"}}), QStringLiteral("r.zip"));
        QVERIFY(!installer.stagePackage(package, staged, &error));
        // The message names the refused root and why, not a folder never tried.
        const QString refused = QStringLiteral("Failed to create staging directory:\n%1 is not a private folder of this user")
                                    .arg(rootPath);
        QCOMPARE(error, refused);
        // A link in its place.
        QDir(rootPath).removeRecursively();
        // The link leads to a folder that is private enough by itself; the root has to be refused
        // for being a link. Were it followed, the package would unpack into the sandbox, which is
        // checked below.
        QVERIFY(QFile::link(sandbox, rootPath));
        QVERIFY(PluginInstaller::stagingRoot().isEmpty());
        QVERIFY(!installer.stagePackage(package, staged, &error));
        QCOMPARE(error, refused);
        QVERIFY(QDir(sandbox).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        // Later tests need the private root again.
        qputenv("TMPDIR", tmpRoot.path().toLocal8Bit());
    }

    void extractedTreeCheck_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain files and folders") << "" << true;
        QTest::newRow("link inside") << "link-inside" << false;
        QTest::newRow("link outside") << "link-outside" << false;
        QTest::newRow("hard link") << "hardlink" << false;
        QTest::newRow("fifo") << "fifo" << false;
    }
    void extractedTreeCheck()
    {
        QFETCH(QString, extra);
        QFETCH(bool, safe);
        // Removes the tree of the row before, including its link or pipe. removeRecursively()
        // deletes a link without following it, so the sandbox behind "out" is not touched.
        const QString folder = sourceWith(QStringLiteral("tree"), {{"a.so", "x"}, {"sub/b.txt", "y"}});
        const QByteArray base = QFile::encodeName(folder);
        if (extra == QLatin1String("link-inside"))
            QVERIFY(::symlink("a.so", (base + "/sub/l").constData()) == 0);
        else if (extra == QLatin1String("link-outside"))
            QVERIFY(::symlink(QFile::encodeName(sandbox).constData(), (base + "/out").constData()) == 0);
        else if (extra == QLatin1String("hardlink"))
            QVERIFY(::link((base + "/a.so").constData(), (base + "/sub/h.so").constData()) == 0);
        else if (extra == QLatin1String("fifo"))
            QVERIFY(::mkfifo((base + "/sub/pipe").constData(), 0600) == 0);
        // With no extra the tree is left plain and must pass. A hard link looks like an ordinary
        // file by its type; what gives it away is the link count, which rises to 2 for both names.
        QCOMPARE(PluginInstaller::stagedTreeSafe(folder), safe);
    }

    // A stand-in "7z" on the search path: records its arguments, then
    // extracts slowly, or keeps writing past the size limit.
    void sevenZipWhenOnThePath_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("staged");
        QTest::newRow("extracts") << "extract" << true;
        QTest::newRow("grows past the limit") << "grow" << false;
    }
    void sevenZipWhenOnThePath()
    {
        QFETCH(QString, mode);
        QFETCH(bool, staged);
        const QString bin = temp.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        const QString log = temp.filePath(QStringLiteral("7z-arguments.txt"));
        QFile script(bin + QStringLiteral("/7z"));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The third argument is -o with the folder joined on, so ${3#-o} leaves the folder, and
        // the fourth is the package. The exec replaces the shell by sleep or bsdtar under the same
        // process number, so stopping the started process stops the work itself.
        script.write("#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"$FAKE7Z_LOG\"\n"
                     "dest=\"${3#-o}\"\n"
                     "if [ \"$FAKE7Z_MODE\" = grow ]; then\n"
                     "  bsdtar -xf \"$4\" -C \"$dest\"\n"
                     "  head -c 200000 /dev/zero > \"$dest/filler.bin\"\n"
                     "  exec sleep 30\n"
                     "fi\n"
                     "sleep 1\n"
                     "exec bsdtar -xf \"$4\" -C \"$dest\"\n");
        script.close();
        // Without the execute permission the search along PATH would pass over the script.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        // Put in front, so it wins over an installed 7z, while bsdtar and sleep are still found in
        // the folders behind it.
        qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
        qputenv("FAKE7Z_LOG", QFile::encodeName(log));
        qputenv("FAKE7Z_MODE", mode.toLatin1());

        const QString source = sourceWith(QStringLiteral("seven"), {{"good.so", "fixture:fp_good"}});
        // Blanks, a quote and $() check that the path reaches the tool as one unchanged argument.
        const QString package = pack(source, QStringLiteral("it's a $(name).zip"));
        PluginInstaller installer;
        // Room for the library (its size depends on the build's flags) but
        // not for the stand-in's 200000-byte filler.
        installer.setPackageLimits(PluginInstaller::kMaxPackageEntries,
                                   QFileInfo(source + QStringLiteral("/good.so")).size() + 100000);
        // The ticker can count only while stagePackage() lets events through on this thread; a
        // blocking wait would leave it at 0.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(50);
        QElapsedTimer clock;
        clock.start();
        QString folder;
        QString error;
        const bool ok = installer.stagePackage(package, folder, &error);
        const qint64 took = clock.elapsed();
        ticker.stop();
        // Restored before the first check, because a failing check leaves the function and the
        // script would then serve later tests too.
        qputenv("PATH", oldPath);
        QCOMPARE(ok, staged);
        QFile arguments(log);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(arguments.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The script wrote one argument per line: x, -y, -o with the folder, and the package.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.mid(0, 2), (QStringList{"x", "-y"}));
        QVERIFY(lines.at(2).startsWith(QStringLiteral("-o") + root() + QLatin1Char('/')));
        QCOMPARE(lines.at(3), package);
        if (staged) {
            // The event loop ran while the tool worked (a second at least).
            QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/good.so")));
            QDir(folder).removeRecursively();
        } else {
            QCOMPARE(error, QStringLiteral("Extraction failed for:\n%1").arg(package));
            // In this mode the script sleeps for 30 seconds after writing, so less than 10 means
            // that it was stopped when the size passed the limit.
            QVERIFY(took < 10000); // stopped, not waited out
            QVERIFY(ticks >= 1);
        }
        verifyNothingLeft();
    }

    // While a package unpacks (a stand-in "7z" that takes its time), a
    // document command given to the window waits for the staging instead of
    // running inside it, and Cancel stops the tool at once: the staging fails
    // as cancelled and leaves nothing behind.
    void stagingHoldsCommandsAndCancels()
    {
        const QString bin = temp.filePath(QStringLiteral("slowbin"));
        QDir().mkpath(bin);
        const QString pidFile = temp.filePath(QStringLiteral("slow7z.pid"));
        QFile script(bin + QStringLiteral("/7z"));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The shell writes its own process number and then becomes sleep, which keeps that number,
        // so the file names the process to look for at the end.
        script.write("#!/bin/sh\n"
                     "echo $$ > \"$SLOW7Z_PID\"\n"
                     "exec sleep 20\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
        qputenv("SLOW7Z_PID", QFile::encodeName(pidFile));
        // The file is the sign that the tool runs; one left from before would set off the
        // cancelling too early.
        QFile::remove(pidFile);

        const QString package =
            pack(sourceWith(QStringLiteral("slow"), {{"good.so", "fixture:fp_good"}}), QStringLiteral("slow.zip"));
        PluginInstaller installer;
        QStringList log;
        bool stagingEnded = false;
        // Declared after log and stagingEnded and so destroyed before them; the lambda bound to it
        // as receiver cannot fire once they are gone.
        QObject context;
        // Once the tool runs: a command arrives, then the user cancels.
        QTimer poll;
        // Runs from the event loop inside stagePackage(), which is why it can act while that call
        // has not returned yet.
        connect(&poll, &QTimer::timeout, &context, [&] {
            if (!QFileInfo::exists(pidFile))
                return;
            // Stops first, so that the command and the cancelling happen once.
            poll.stop();
            // The command notes on which side of the staging's end it ran. If it ran at once,
            // "command inside the staging" would stand in the log before "cancel".
            panelry::ForegroundWait::runOrHold(&context, [&] {
                log << (stagingEnded ? QStringLiteral("command after the staging")
                                     : QStringLiteral("command inside the staging"));
            });
            log << QStringLiteral("cancel");
            panelry::ForegroundWait::cancelInnermost();
        });
        poll.start(20);
        QElapsedTimer clock;
        clock.start();
        QString folder = QStringLiteral("unchanged");
        QString error;
        const bool ok = installer.stagePackage(package, folder, &error);
        // Set directly after the call returns, before events are delivered again, so a held
        // command sees it as true.
        stagingEnded = true;
        const qint64 took = clock.elapsed();
        poll.stop();
        qputenv("PATH", oldPath);
        QVERIFY(!ok);
        QVERIFY(installer.wasCancelled());
        QCOMPARE(error, QStringLiteral("Unpacking was cancelled:\n%1").arg(package));
        QCOMPARE(folder, QStringLiteral("unchanged"));
        QVERIFY2(took < 15000, qPrintable(QString::number(took))); // stopped, not waited out
        // The held command comes through the event queue, so the queue has to be worked off before
        // the log is compared.
        QVERIFY(postedEventsDelivered());
        // The command was given first but is logged second: it was held while "cancel" was noted,
        // and ran after stagePackage() had returned.
        QCOMPARE(log, (QStringList{"cancel", "command after the staging"}));
        // The tool was stopped, not left running.
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const QByteArray number = pid.readAll().trimmed();
        QVERIFY(!number.isEmpty());
        // An ended process keeps its /proc entry until its parent has collected it, so this also
        // shows that the installer waited for the tool's end.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(number)));
        verifyNothingLeft();

        // The next staging is not taken for cancelled.
        const QString good =
            pack(sourceWith(QStringLiteral("after"), {{"good.so", "fixture:fp_good"}}), QStringLiteral("after.tgz"));
        // Uses the same installer on purpose: the mark of the cancelled run has to be cleared by
        // the next staging.
        QVERIFY2(installer.stagePackage(good, folder, &error), qPrintable(error));
        QVERIFY(!installer.wasCancelled());
        QDir(folder).removeRecursively();
    }

    // Archives made by Debian's packagers: one of plain files (extracted,
    // then refused for holding no plugin binary) and one with symbolic links.
    void realArchives_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("message");
        const QString docs = QStringLiteral("/usr/share/doc/openjdk-17-jre-headless/test-amd64/");
        QTest::newRow("plain files") << docs + "failed_tests-hotspot.tar.gz"
                                     << "Could not determine the operating system this plugin is designed "
                                        "for.\nPlease ensure you have downloaded the correct version for your "
                                        "operating system.";
        QTest::newRow("with links") << docs + "jtreport-hotspot.tar.gz" << "Extraction failed for:\n%1";
    }
    void realArchives()
    {
        QFETCH(QString, archive);
        QFETCH(QString, message);
        // These files come from an optional package, so a machine without it skips the row instead
        // of failing.
        if (!QFileInfo::exists(archive))
            QSKIP("openjdk-17-jdk's test reports are not installed");
        PluginInstaller installer;
        QString folder;
        QString error;
        // Both rows are refused, but at different steps: plain files unpack and fail at the
        // operating-system check, links fail the extraction itself.
        QVERIFY(!installer.stagePackage(archive, folder, &error));
        QCOMPARE(error, message.contains(QLatin1String("%1")) ? message.arg(archive) : message);
        verifyNothingLeft();
    }

    void detectOsByNameOrder()
    {
        // The first fitting name in sorted order decides: a.so comes before b.dll and gives Linux,
        // a.dll before b.so gives Windows. In the third case a folder, A.plugin, decides ahead of
        // the library.
        const QString folder = sourceWith(QStringLiteral("order"), {{"b.dll", "x"}, {"a.so", "x"}});
        QCOMPARE(PluginInstaller::detectPackageOS(folder), QStringLiteral("Linux"));
        const QString windowsFirst = sourceWith(QStringLiteral("order2"), {{"a.dll", "x"}, {"b.so", "x"}});
        QCOMPARE(PluginInstaller::detectPackageOS(windowsFirst), QStringLiteral("Windows"));
        const QString bundleFirst = sourceWith(QStringLiteral("order3"), {{"A.plugin/x", "x"}, {"b.so", "x"}});
        QCOMPARE(PluginInstaller::detectPackageOS(bundleFirst), QStringLiteral("macOS"));
    }

    void copyPathMergesAndReplaces()
    {
        const QString source =
            sourceWith(QStringLiteral("copy"), {{"plugin.so", "new"}, {"sub/helper.txt", "help"}});
        // Files written by sourceWith() are not executable, and neither is the old plugin.so in
        // the target, so the execute permission checked below can only come from this source.
        QFile::setPermissions(source + QStringLiteral("/plugin.so"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString target = sourceWith(QStringLiteral("copytarget"), {{"plugin.so", "old"}, {"keep.so", "kept"}});
        QString error;
        QVERIFY(PluginInstaller::copyPath(source, target, &error));
        QFile copied(target + QStringLiteral("/plugin.so"));
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), QByteArray("new"));
        QVERIFY(QFile::permissions(target + QStringLiteral("/plugin.so")) & QFile::ExeOwner);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/sub/helper.txt")));
        // A plain folder is merged: its contents go straight into the target, files of the same
        // name are replaced and others stay.
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/keep.so")));

        const QString bundle = sourceWith(QStringLiteral("B.plugin"), {{"Contents/MacOS/b", "b"}});
        QVERIFY(PluginInstaller::copyPath(bundle, target, &error));
        // A folder whose name ends in .plugin is copied as a whole, under its own name, instead of
        // being emptied into the target.
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/src-B.plugin/Contents/MacOS/b")));

        QVERIFY(!PluginInstaller::copyPath(temp.filePath(QStringLiteral("missing")), target, &error));
        QCOMPARE(error, QStringLiteral("Source does not exist: %1").arg(temp.filePath(QStringLiteral("missing"))));
    }
};

// A QCoreApplication is enough here: it provides the event loop that the timers and processes
// need, without a display.
QTEST_GUILESS_MAIN(TestPluginStaging)
#include "tst_pluginstaging.moc"
