/*
 * Creates a Qt application on the first call and leaves it running, so later inputs skip the
 * start-up cost. Fatal Qt messages become an abort that libFuzzer reports.
 */
#pragma once

// One offscreen application for the whole run of a libFuzzer target.

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>

namespace FuzzApplication {

template <typename Application = QApplication>
inline void ensure()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    // Static because the application keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static Application *application = new Application(argc, argv);
    Q_UNUSED(application);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &) {
        if (type == QtFatalMsg)
            std::abort();
    });
}

} // namespace FuzzApplication
