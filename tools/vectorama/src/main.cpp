/*
 * Sets up the Qt application, shows one main window and runs the event loop.
 */
#include "vectorama_tool/MainWindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vectorama"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QApplication::setOrganizationName(QStringLiteral("Tintara"));
    // Declared after app so it is destroyed first: widgets need a live QApplication.
    MainWindow window;
    window.show();
    return app.exec();
}
