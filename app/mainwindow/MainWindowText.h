#pragma once

#include <QCoreApplication>
#include <QString>

// The main window's helpers outside its class translate their texts in the
// window's own catalogue context, so that one catalogue entry serves both.
namespace MainWindowText {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace MainWindowText
