#pragma once

// Another program writing into a folder while the test runs: a shell of its
// own that appends to one file every 5 ms until the object goes. It is a
// second process, as a slicer, an editor or a second instance of ours would
// be; the window's modal waits hold nothing of it back.
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

class ForeignWriter
{
public:
    // Starts writing `path`; returns once the first write is done.
    explicit ForeignWriter(const QString &path)
    {
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments({QStringLiteral("-c"),
                              QStringLiteral("printf x >> \"$0\" && echo started && "
                                             "while :; do printf x >> \"$0\"; sleep 0.005; done"),
                              path});
        process.start();
        started = process.waitForStarted(10000) && process.waitForReadyRead(10000)
                  && process.readAllStandardOutput().startsWith("started") && QFileInfo::exists(path);
    }
    ~ForeignWriter() { stop(); }
    ForeignWriter(const ForeignWriter &) = delete;
    ForeignWriter &operator=(const ForeignWriter &) = delete;

    bool isWriting() const { return started && process.state() == QProcess::Running; }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(10000);
    }

private:
    QProcess process;
    bool started = false;
};
