// The plugins menu and the guard that refuses plugin work while two or more
// active colour sliders sit on one layer.
#include "plugins/PluginHost.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QAction>
#include <QDebug>
#include <QMenu>
#include <QPushButton>

#include <map>

// Entries are keyed by scope and visible text, so scope "tools" with text "Run" gives "tools_Run".
// Registering the same key again replaces the earlier entry; a null action is ignored.
void PluginHost::registerAction(QAction* action, const QString& scope)
{
    if (!action)
        return;
    const QString key = QStringLiteral("%1_%2").arg(scope, action->text());
    if (QAction* old = pluginActions.value(key)) {
        qDebug() << "Action already registered, replacing:" << key;
        // Registering the same object twice must not delete it, so only a different predecessor is
        // removed.
        if (old != action) {
            if (pluginsMenu)
                pluginsMenu->removeAction(old);
            // Only an action parented to the host is deleted here; one with another parent stays
            // with its owner. Deletion waits for the event loop, so a handler of the old action
            // that is still running can finish.
            if (old->parent() == this)
                old->deleteLater();
        }
    }
    // Without a plugins menu the action is still kept, so a menu given later
    // or the guard can reach it.
    if (pluginsMenu) {
        pluginsMenu->addAction(action);
        if (pluginsMenu->isHidden())
            pluginsMenu->menuAction()->setVisible(true);
    }
    pluginActions.insert(key, action);
    qDebug() << "Registered action:" << key;
    // Applies the slider guard to the new entry at once, so an action added during a conflict
    // starts out disabled.
    refreshPluginActions();
}

// Follows the same replacement rules as registerAction, with the title as the text part of the
// key. The parent menu holds a submenu through its menuAction, so removal goes through that.
void PluginHost::registerMenu(QMenu* menu, const QString& scope)
{
    if (!menu)
        return;
    const QString key = QStringLiteral("%1_%2").arg(scope, menu->title());
    if (QMenu* old = pluginMenus.value(key)) {
        qDebug() << "Menu already registered, replacing:" << key;
        if (old != menu) {
            if (pluginsMenu)
                pluginsMenu->removeAction(old->menuAction());
            if (old->parent() == this)
                old->deleteLater();
        }
    }
    if (pluginsMenu) {
        pluginsMenu->addMenu(menu);
        if (pluginsMenu->isHidden())
            pluginsMenu->menuAction()->setVisible(true);
    }
    pluginMenus.insert(key, menu);
    qDebug() << "Registered menu:" << key;
    refreshPluginActions();
}

QString PluginHost::filamentDisplayName(bool hasFilament, const QString& brand, const QString& name)
{
    if (!hasFilament)
        return tr("(no filament assigned)");
    // A "Generic" brand in any letter case is left out when there is a name: "Generic" and "PLA"
    // give "PLA". With an empty name the brand is still returned below, even "Generic".
    if (!brand.isEmpty() && brand.compare(QLatin1String("Generic"), Qt::CaseInsensitive) != 0 && !name.isEmpty())
        return QStringLiteral("%1 %2").arg(brand, name);
    if (!name.isEmpty())
        return name;
    if (!brand.isEmpty())
        return brand;
    return tr("(unnamed filament)");
}

QString PluginHost::quotedNameList(const QStringList& names)
{
    auto quoted = [](const QString& n) { return QLatin1Char('"') + n + QLatin1Char('"'); };
    if (names.isEmpty())
        return QString();
    if (names.size() == 1)
        return quoted(names.first());
    if (names.size() == 2)
        return tr("%1 and %2").arg(quoted(names[0]), quoted(names[1]));
    QStringList all;
    for (const QString& n : names)
        all.append(quoted(n));
    // The last name is split off to follow the "and": A, B and C become "A", "B", and "C", each in
    // quotes.
    const QString last = all.takeLast();
    return tr("%1, and %2").arg(all.join(QStringLiteral(", ")), last);
}

// Returns the full message for the user, or an empty string when plugins may run. A project that
// is not valid counts as having no conflict.
QString PluginHost::checkSliderConflicts()
{
    // Pool threads read the copy the GUI thread keeps, never the live sliders.
    const ProjectSnapshot p = readProject();
    if (!p.valid)
        return QString();
    // The ordered map lists the layers in ascending order. Names are kept even when equal, so two
    // sliders with the same filament on one layer still count as two.
    std::map<int, QStringList> byLayer;
    for (const ProjectSnapshot::Slider& slider : p.colorSliders)
        byLayer[slider.layer].append(filamentDisplayName(slider.hasFilament, slider.brand, slider.name));
    QStringList lines;
    for (const auto& [layer, names] : byLayer) {
        // Layers are stored from zero but shown from one: two sliders on layer 4 are reported as
        // "Layer #5".
        if (names.size() >= 2)
            lines.append(tr("  • Layer #%1: %2").arg(layer + 1).arg(quotedNameList(names)));
    }
    if (lines.isEmpty())
        return QString();
    return tr("Plugins cannot run while two or more active sliders sit on the same layer.\n\n%1\n\n"
              "To fix: on the Color Core, move or disable sliders until each of the layers above has only "
              "one slider on it, then try running the plugin again.")
        .arg(lines.join(QLatin1Char('\n')));
}

void PluginHost::refreshPluginActions()
{
    if (!pluginsMenu)
        return;
    const QString message = checkSliderConflicts();
    const bool allowed = message.isEmpty();
    // A plugin that was destroyed leaves a null pointer under its key, hence the check. The const
    // view keeps the loop from detaching the shared hash.
    for (const QPointer<QAction>& action : std::as_const(pluginActions)) {
        if (action)
            action->setEnabled(allowed);
    }
    for (const QPointer<QMenu>& menu : std::as_const(pluginMenus)) {
        // Disabling the menu's own action blocks the whole submenu without touching the state of
        // the actions inside it.
        if (menu)
            menu->menuAction()->setEnabled(allowed);
    }
    if (allowed) {
        if (warningAction)
            warningAction->setVisible(false);
        if (warningSeparator)
            warningSeparator->setVisible(false);
        return;
    }
    // Built at the first conflict, then only hidden and shown again. It is not in pluginActions,
    // so the loop above leaves it clickable while the rest is disabled.
    if (!warningAction) {
        warningAction = new QAction(this);
        warningAction->setEnabled(true);
        connect(warningAction, &QAction::triggered, this, [this] {
            // Checks again at the click, because sliders may have moved since the last refresh; if
            // the conflict is gone, no dialog opens.
            const QString again = checkSliderConflicts();
            if (!again.isEmpty())
                showExecutionBlocked(again);
        });
        // Inserting before the first entry puts the warning at the top; with an empty menu the
        // null position appends it.
        const QList<QAction*> entries = pluginsMenu->actions();
        pluginsMenu->insertAction(entries.isEmpty() ? nullptr : entries.first(), warningAction);
    }
    if (!warningSeparator) {
        warningSeparator = new QAction(this);
        warningSeparator->setSeparator(true);
        pluginsMenu->insertAction(warningAction, warningSeparator);
    }
    warningAction->setText(tr("Plugin actions disabled — click for details"));
    warningAction->setToolTip(message);
    warningAction->setStatusTip(message);
    warningAction->setWhatsThis(message);
    warningAction->setVisible(true);
    warningSeparator->setVisible(true);
}

void PluginHost::showExecutionBlocked(const QString& message)
{
    if (message.isEmpty())
        return;
    // The signal goes out before the thread and window checks, so listeners are told even when no
    // dialog can be shown.
    emit PluginWarning(message);
    // A dialog belongs to the GUI thread; elsewhere the warning is the report.
    if (!mainWindowWidget || !onGuiThread())
        return;
    AutoResizeButtonDialog dialog(mainWindowWidget, AutoResizeButtonDialog::HEIGHT_MATCH, QFont());
    dialog.setWindowTitle(tr("Plugin Execution Blocked"));
    dialog.setMinimumWidth(300);
    dialog.setTextContent(message);
    QPushButton* ok = dialog.createButton(tr("OK"));
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    // Blocks the caller until the dialog is closed, so the stack object outlives its use.
    dialog.exec();
}
