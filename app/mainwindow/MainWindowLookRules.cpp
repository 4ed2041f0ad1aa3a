/*
 * Turns plain values such as a version number, a dark flag or a plugin list into decisions, style
 * sheets and HTML. The functions keep no state between calls and can be called in any order. Both
 * help style sheets take their colours from helpColors(), so a change there reaches background,
 * text and links together. The web address test is passed on to ServerAddresses, which holds the
 * rule.
 */
#include "mainwindow/MainWindowLookRules.h"

#include "services/ServerAddresses.h"

#include <QUrl>

namespace LookRules {

// The build number matters for version 10 only: 10 with build 17762 gives false, 10 with 17763
// true, and 11 with build 0 true.
bool windowsSupportsDarkModeFor(int majorVersion, int buildNumber)
{
    return (majorVersion == 10 && buildNumber >= 17763) || majorVersion > 10;
}

bool windowsSupportsDarkMode()
{
    return true;
}

QString momentaryButtonSheet(bool dark)
{
    // The order of the rules matters: a pressed button is usually hovered too, and of equally
    // specific rules the later one wins, so :pressed has to follow :hover.
    if (dark)
        return QStringLiteral("QPushButton[momentaryBackground] { background-color: #5f5fCF; }"
                              "QPushButton[momentaryBackground]:hover { background-color: #8f8fFF; }"
                              "QPushButton[momentaryBackground]:pressed { background-color: #3f3f9F; }"
                              "QPushButton[momentaryBackground]:disabled { background-color: #1f1f7F; }");
    return QStringLiteral("QPushButton[momentaryBackground] { background-color: #bfbfeF; }"
                          "QPushButton[momentaryBackground]:hover { background-color: #efefFF; }"
                          "QPushButton[momentaryBackground]:pressed { background-color: #9f9faF; }"
                          "QPushButton[momentaryBackground]:disabled { background-color: #3f3faF; }");
}

HelpColors helpColors(bool dark)
{
    if (dark)
        return {"#2b2b2b", "#e0e0e0", "#5599ff"};
    return {"#ffffff", "#1a1a1a", "#0066cc"};
}

QString helpBrowserSheet(bool dark)
{
    return QStringLiteral("QTextBrowser { background-color: %1; }").arg(QLatin1String(helpColors(dark).background));
}

QString helpDocumentSheet(bool dark)
{
    const HelpColors colors = helpColors(dark);
    return QStringLiteral("body, p, li, td, th, ul, ol, h2, h3, h4, div, span { color: %1; } a { color: %2; }")
        .arg(QLatin1String(colors.text), QLatin1String(colors.link));
}

bool isWebAddress(const QUrl &url)
{
    return ServerAddresses::isWebAddress(url);
}

// With showTD on, counter 3 gives WhatIsTD, and counter 4 gives Resources if showResources is set,
// else WhatIsTD again. With showTD off the answer is Resources whatever the other two hold; there
// is no value for showing no dialog.
StartupDialog startupDialogFor(int counter, bool showTD, bool showResources)
{
    if (!showTD)
        return StartupDialog::Resources;
    // Negative counters count as even.
    if (counter % 2 == 1)
        return StartupDialog::WhatIsTD;
    return showResources ? StartupDialog::Resources : StartupDialog::WhatIsTD;
}

QString aboutHtml(const QString &version, bool withLogo, const QList<AboutPlugin> &plugins)
{
    QString html;
    if (withLogo)
        html += QStringLiteral("<p align=\"center\"><img src=\"tintara://logo\"></p>");
    html += QStringLiteral("<p><b>Tintara Version:</b> %1</p>").arg(version.toHtmlEscaped());

    // Indexed by AboutPlugin::signature, so the order must match the numbering documented there.
    static const char *const icons[] = {"sign-trusted", "sign-untrusted", "sign-unsigned", "sign-invalid"};
    QString items;
    int listed = 0;
    for (const AboutPlugin &plugin : plugins) {
        if (plugin.version.isEmpty())
            continue;
        QString icon;
        if (plugin.signature >= 0 && plugin.signature <= 3)
            icon = QStringLiteral("<img src='tintara://%1' width='14' height='14'> ")
                       .arg(QLatin1String(icons[plugin.signature]));
        // The three values go in through one arg() call, which does not scan inserted text again:
        // a plugin named "A%3" keeps its name. The icon is markup built above and stays unescaped.
        items += QStringLiteral("<li>%1%2 v%3")
                     .arg(icon, plugin.name.toHtmlEscaped(), plugin.version.toHtmlEscaped());
        if (!plugin.creator.isEmpty())
            items += QStringLiteral(" <i>by %1</i>").arg(plugin.creator.toHtmlEscaped());
        items += QStringLiteral("</li>");
        ++listed;
    }
    // Counts only plugins with a version, so a list in which none has one produces neither heading
    // nor legend.
    if (listed > 0) {
        html += QStringLiteral("<p><b>Installed Plugins:</b></p><ul>") + items + QStringLiteral("</ul>");
        html += QStringLiteral(
            "<p style='margin-top:2px; font-size:small; color:gray'>"
            "<img src='tintara://sign-trusted' width='10' height='10'> Signed (trusted) &nbsp; "
            "<img src='tintara://sign-untrusted' width='10' height='10'> Signed (untrusted) &nbsp; "
            "<img src='tintara://sign-unsigned' width='10' height='10'> Unsigned &nbsp; "
            "<img src='tintara://sign-invalid' width='10' height='10'> Invalid signature</p>");
    }
    return html;
}

} // namespace LookRules
