// Starts the built program as a child process with a fresh home folder and
// checks what a first start leaves behind. TINTARA_SMOKE_TEST makes the
// program quit on its own once its window is on screen.

#include <QtTest>

class TestProgramStart : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

    QString dataHome() const { return m_home.filePath("data"); }
    QString configurationFolder() const { return dataHome() + "/tintara"; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_DATA_HOME", dataHome());
        env.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        env.insert("TINTARA_SMOKE_TEST", "1");
        return env;
    }

    QStringList logFiles() const
    {
        return QDir(configurationFolder() + "/Logs").entryList({"tintara_*.log"}, QDir::Files, QDir::Time);
    }

    QString newestLog() const
    {
        QFile file(configurationFolder() + "/Logs/" + logFiles().value(0));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    void writeSettings(const QByteArray &general)
    {
        QDir().mkpath(m_home.filePath("config/Quellbrook"));
        QFile settings(m_home.filePath("config/Quellbrook/Tintara-ColorMatch.conf"));
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write("[General]\n" + general);
    }

    void start(const QStringList &arguments, QByteArray *output = nullptr, QByteArray *errors = nullptr)
    {
        QProcess program;
        program.setProcessEnvironment(environment());
        if (!output)
            program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(TINTARA_PROGRAM), arguments);
        QVERIFY(program.waitForStarted(10000));
        if (!program.waitForFinished(90000)) {
            program.kill();
            program.waitForFinished();
            QFAIL("the program did not quit after showing its window");
        }
        if (output)
            *output = program.readAllStandardOutput();
        if (errors)
            *errors = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // A configured program: the first-run configuration wizard (a modal
        // dialog) is tested on its own.
        writeSettings("version=0.9.0\n");
    }

    void firstStartCreatesConfigurationAndShowsWindow()
    {
        QVERIFY(!QFileInfo::exists(configurationFolder()));
        start({});

        for (const char *folder : {"Logs", "Projects", "Filaments", "PlugIns", "KX1", "KX0"})
            QVERIFY2(QFileInfo(configurationFolder() + "/" + folder).isDir(), folder);
        QVERIFY(QFileInfo(configurationFolder() + "/.lastUpdated").isFile());
        QVERIFY(QFileInfo(configurationFolder() + "/defaults.json").isFile());
        // The starter library and the example project with its picture.
        for (const char *file : {"Filaments/Vendor Libraries/Generic.json", "Projects/Astronaut.tnt",
                                 "Projects/Astronaut.png"})
            QVERIFY2(QFileInfo(configurationFolder() + "/" + file).isFile(), file);
        // Saved by the window when the program quits.
        QVERIFY(QFileInfo(configurationFolder() + "/.usersettings.ini").isFile());
        QVERIFY(QFileInfo(m_home.filePath("Documents/Tintara/Tools")).isDir());
        // The TD test piece the "What is TD?" panel opens, with its picture.
        for (const char *file :
             {"Documents/Tintara/Tools/Vizuderi_Test.tnt", "Documents/Tintara/Tools/Vizuderi_Test.png"})
            QVERIFY2(QFileInfo(m_home.filePath(file)).isFile(), file);

        QCOMPARE(logFiles().size(), 1);
        QVERIFY(QRegularExpression(R"(^tintara_[A-Za-z0-9_-]+_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log$)")
                    .match(logFiles().first())
                    .hasMatch());
        const QString log = newestLog();
        QVERIFY(log.contains("Opened Log File at:  \"" + configurationFolder() + "/Logs\""));
        QVERIFY(log.contains("CrashLog will write to:  \"" + configurationFolder() + "/Logs/crashlog.txt\""));
        QVERIFY(log.contains("Checking " + configurationFolder() + " for Tintara program files"));
        QVERIFY(log.contains("Application font set to:"));
        QVERIFY(log.contains("file to open: \"\""));
        QVERIFY(log.contains("Smoke test: main window shown"));
        // Written before the run log was open.
        QVERIFY(!log.contains("Qt version:"));
    }

    void secondStartSkipsDeploymentAndOpensArgument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("opened");
        // Relative names are looked up in the program's folder.
        QTest::newRow("existing relative file") << ".usersettings.ini" << ".usersettings.ini";
        QTest::newRow("missing file dropped") << "no-such-file.png" << "";
    }
    void secondStartSkipsDeploymentAndOpensArgument()
    {
        QFETCH(QString, argument);
        QFETCH(QString, opened);
        const int before = logFiles().size();
        // Log names have whole seconds: start in a new second.
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        while (QDateTime::currentSecsSinceEpoch() == second)
            QThread::msleep(20);
        start({argument, "third"});
        QCOMPARE(logFiles().size(), before + 1);
        const QString log = newestLog();
        QVERIFY(log.contains("Skipping"));
        QVERIFY(log.contains("file to open: \"" + opened + "\""));
        QVERIFY(log.contains("Arg  2  =  third"));
        QVERIFY(log.contains("Smoke test: main window shown"));
    }

    // A configuration folder that cannot be created stops nothing: the run
    // log goes to standard output, the unreadable filament library is
    // reported in a message box (closed by the smoke-test run) and the window
    // still shows.
    void unusableConfigurationFolderStillStarts()
    {
        QFile blocker(m_home.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        writeSettings("version=0.9.0\nConfigurationDirectory=" + QFile::encodeName(m_home.filePath("blocker/config"))
                      + "\n");
        QByteArray output, errors;
        start({}, &output, &errors);
        writeSettings("version=0.9.0\n");

        QVERIFY2(errors.contains("Unable to create Log directory"), errors.constData());
        QVERIFY2(errors.contains("Couldn't open log file."), errors.constData());
        QVERIFY2(output.contains("Smoke test: closing message box: \"Couldn't read Filament Library at: "
                                 + QFile::encodeName(m_home.filePath("blocker/config/Filaments"))),
                 output.constData());
        QVERIFY(QRegularExpression(R"(\]: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}:\[Debug\] \[Thread: 0x[0-9a-f]{8,}\] )"
                                   R"(Smoke test: main window shown)")
                    .match(QString::fromUtf8(output))
                    .hasMatch());
    }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_programstart.moc"
