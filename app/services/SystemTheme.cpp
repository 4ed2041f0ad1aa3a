/*
 * Answers from the installed probe if there is one, otherwise from the lightness (0 to 255) of the
 * palette's window colour.
 */
#include "services/SystemTheme.h"

#include <QGuiApplication>
#include <QPalette>

namespace {
std::function<bool()>& probe()
{
    static std::function<bool()> current;
    return current;
}
} // namespace

bool systemUsesDarkTheme()
{
    if (probe())
        return probe()();
    // Only a QGuiApplication has a palette to ask.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void setSystemDarkThemeProbe(std::function<bool()> value)
{
    probe() = std::move(value);
}
