// kx1_standalone: serves a KX1 or KX0 device without the main program.
#include "KX1StandaloneWindow.h"
#include "StandaloneLog.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>

#include <memory>

int main(int argc, char *argv[])
{
    // Everything is logged, the framework's own categories included.
    QLoggingCategory::setFilterRules(QStringLiteral("*=true"));
    // Opened before the application object exists, so the log's place does
    // not depend on the program's name.
    if (!logFile()) {
        setLogFile(openLogFile(new QFile));
        qInstallMessageHandler(logMessageHandler);
    }

    auto app = std::make_unique<QApplication>(argc, argv);
    qSetMessagePattern(QStringLiteral("[%{time process} %{threadid} %{type}] %{message}"));

    auto window = std::make_unique<KX1StandaloneWindow>(nullptr);
    window->show();
    window->raise();
    window->activateWindow();

    const int code = app->exec();
    // The window (and with it the device manager and its threads) goes first.
    window.reset();
    app.reset();
    return code;
}
