#include <QApplication>

#include "startup/AppIdentity.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(AppIdentity::OrganizationName);
    QApplication::setApplicationName(AppIdentity::ApplicationName);
    return 0;
}
