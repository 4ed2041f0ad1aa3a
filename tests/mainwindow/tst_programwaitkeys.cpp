// The real program under a window manager, used as a person uses it: the
// keys are pressed with xdotool, which the X server gives to the focused
// window. While the program reads a long drawing, that is the "Please Wait"
// panel once it shows; Ctrl+S pressed there still saves the project once the
// drawing is read.
//
// The test runs on an X server of its own (tests/run-isolated.sh) with a
// fresh home folder; it starts openbox on it, then the program.

#include <QtTest>

namespace {

// A photograph from Debian's python3-skimage.
const QString Coffee = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/coffee.png");

// A drawing that takes the program a while to read: 250,000 small circles.
QByteArray manyCircles()
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"500\" viewBox=\"0 0 1000 500\">\n";
    svg.reserve(250000 * 60);
    for (int i = 0; i < 250000; ++i) {
        const int x = i % 1000;
        const int y = (i / 1000) * 2;
        svg += "<circle cx=\"" + QByteArray::number(x) + ".5\" cy=\"" + QByteArray::number(y) + ".5\" r=\"0."
               + QByteArray::number(3 + i % 5) + "\" fill=\"#" + (i % 2 ? "a03060" : "30a060") + "\"/>\n";
    }
    return svg + "</svg>\n";
}

} // namespace

class TestProgramWaitKeys : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;
    QProcess m_windowManager;
    QProcess m_program;

    QString programLog() const { return m_files.filePath(QStringLiteral("program.log")); }

    // Runs xdotool with `arguments`; its output, trimmed. `ok` tells whether
    // it ran and succeeded (a search that finds nothing fails).
    static QString xdotool(const QStringList &arguments, bool *ok = nullptr)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        const bool ran = tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit
                         && tool.exitCode() == 0;
        if (ok)
            *ok = ran;
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    // The shown windows whose name matches the regular expression `name`.
    static QStringList windowsNamed(const QString &name)
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The window the window manager has made active (it has the keys).
    static QString activeWindow() { return xdotool({QStringLiteral("getactivewindow")}); }

    // Whether the active window is one named by `name`.
    static bool activeIsNamed(const QString &name)
    {
        const QString active = activeWindow();
        return !active.isEmpty() && windowsNamed(name).contains(active);
    }

    static bool press(const QString &keys)
    {
        bool ok = false;
        xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}, &ok);
        return ok;
    }

    // What the program wrote to its run log (in its configuration folder)
    // so far.
    static QByteArray runLog()
    {
        const QDir logs(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                        + QStringLiteral("/tintara/Logs"));
        const QStringList names = logs.entryList({QStringLiteral("tintara_*.log")}, QDir::Files, QDir::Time);
        QFile log(logs.filePath(names.value(0)));
        return !names.isEmpty() && log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    // The end of what the program wrote, for a failure's message.
    QByteArray programLogTail() const
    {
        QFile output(programLog());
        const QByteArray printed = output.open(QIODevice::ReadOnly) ? output.readAll() : QByteArray();
        QStringList shown;
        for (const QString &window : windowsNamed(QStringLiteral(".")))
            shown << QLatin1Char('"') + xdotool({QStringLiteral("getwindowname"), window}) + QLatin1Char('"');
        return "Windows shown: " + shown.join(QStringLiteral(", ")).toUtf8() + "\nActive: "
               + xdotool({QStringLiteral("getwindowname"), activeWindow()}).toUtf8() + "\nOutput:\n"
               + printed.right(2000) + "\nRun log:\n" + runLog().right(3000);
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("openbox and xdotool are needed (scripts/install-deps.sh)");
        if (!QFileInfo::exists(Coffee))
            QSKIP("python3-skimage is needed");
        QVERIFY(m_files.isValid());
        QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));

        // A configured program, as one whose configuration-location question
        // was answered (the question is tested on its own).
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QVERIFY(QDir().mkpath(config + QStringLiteral("/Quellbrook")));
        QFile settings(config + QStringLiteral("/Quellbrook/Tintara-ColorMatch.conf"));
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write("[General]\nversion=0.9.0\n");
        settings.close();

        // The window manager, ready once it runs the command it is given.
        const QString ready = m_files.filePath(QStringLiteral("window-manager-ready"));
        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.start(QStringLiteral("openbox"),
                              {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                               QStringLiteral("touch '%1'").arg(ready)});
        QVERIFY(m_windowManager.waitForStarted(30000));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(ready); }, 60000));
    }

    void cleanupTestCase()
    {
        for (QProcess *process : {&m_program, &m_windowManager}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->kill();
            process->waitForFinished(30000);
        }
    }

    void saveKeyGivenToThePleaseWaitPanelSavesAfterTheRead()
    {
        const QString drawing = m_files.filePath(QStringLiteral("circles.svg"));
        {
            QFile file(drawing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(manyCircles()) > 0);
        }

        m_program.setStandardOutputFile(programLog());
        m_program.setProcessChannelMode(QProcess::MergedChannels);
        m_program.start(QStringLiteral(TINTARA_PROGRAM), {Coffee});
        QVERIFY(m_program.waitForStarted(30000));
        // The program's state is asked again and again until it holds
        // (QTRY_* would wait three times as long before it tells a failure).

        // The window shows the photograph, and has the keys.
        const QByteArray loaded = "Loaded image " + QFile::encodeName(Coffee);
        QVERIFY2(QTest::qWaitFor([&] { return runLog().contains(loaded); }, 180000), programLogTail().constData());
        QVERIFY2(QTest::qWaitFor([] { return activeIsNamed(QStringLiteral("^Tintara$")); }, 60000),
                 programLogTail().constData());

        // Ctrl+I, the drawing's path typed into the dialog, and Return.
        QVERIFY(press(QStringLiteral("ctrl+i")));
        QVERIFY2(QTest::qWaitFor([] { return activeIsNamed(QStringLiteral("^Load File$")); }, 60000),
                 programLogTail().constData());
        bool typed = false;
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), drawing}, &typed);
        QVERIFY(typed);
        QVERIFY(press(QStringLiteral("Return")));

        // The panel shows and has the keys: Ctrl+S goes to it.
        QVERIFY2(QTest::qWaitFor([] { return activeIsNamed(QStringLiteral("^Please Wait$")); }, 60000),
                 programLogTail().constData());
        QVERIFY(press(QStringLiteral("ctrl+s")));
        // Given while the program was still reading: otherwise the test
        // shows nothing (a longer drawing is then needed).
        QVERIFY2(!windowsNamed(QStringLiteral("^Please Wait$")).isEmpty(),
                 "the drawing was read before the key was given");

        // Once the drawing is read, the save it was asked for begins.
        QVERIFY2(QTest::qWaitFor([] { return windowsNamed(QStringLiteral("^Please Wait$")).isEmpty(); }, 180000),
                 programLogTail().constData());
        QVERIFY2(QTest::qWaitFor([] { return activeIsNamed(QStringLiteral("^Save Project$")); }, 60000),
                 programLogTail().constData());
        QVERIFY(m_program.state() == QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestProgramWaitKeys)
#include "tst_programwaitkeys.moc"
