#pragma once

#include <QList>
#include <QString>

class QUrl;

// The rules behind the window's look, help and link commands, kept free of
// widgets so they can be checked on their own.
namespace LookRules {

// Whether a desktop of the given version has an application dark mode:
// Windows 10 from build 17763 on, and every later major version.
bool windowsSupportsDarkModeFor(int majorVersion, int buildNumber);
// The running desktop: every desktop this program runs on offers dark
// windows, so the system setting alone decides.
bool windowsSupportsDarkMode();

// The per-widget style sheet of a momentary (non-checkable) push button.
QString momentaryButtonSheet(bool dark);
inline constexpr const char *ToolBarCheckBoxSheet =
    "QCheckBox[toolBarCBox]::indicator { background: none;}QCheckBox[toolBarCBox] {background-color: rgba(0,0,0,0);}";
inline constexpr const char *ToolBarButtonSheet =
    "QPushButton[toolBarBorder] { border: 1.5px solid #444444; border-radius: 4px; padding: 4px;}";
inline constexpr const char *PropertyColor = "#7f7fCF";

// Help browser colours of one look.
struct HelpColors
{
    const char *background;
    const char *text;
    const char *link;
};
HelpColors helpColors(bool dark);
QString helpBrowserSheet(bool dark);
QString helpDocumentSheet(bool dark);

// Only web addresses leave the program for the desktop's browser.
bool isWebAddress(const QUrl &url);

// Which start-up help dialog a start shows.
enum class StartupDialog { Resources, WhatIsTD };
StartupDialog startupDialogFor(int counter, bool showTD, bool showResources);

// One line of the About box's plugin list. signature: 0 trusted, 1
// untrusted, 2 unsigned, 3 invalid; anything else (no plugin file) shows no icon.
struct AboutPlugin
{
    QString name;
    QString version;
    QString creator;
    int signature = -1;
};
QString aboutHtml(const QString &version, bool withLogo, const QList<AboutPlugin> &plugins);

} // namespace LookRules
