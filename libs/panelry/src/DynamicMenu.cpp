/*
 * Keeps a menu in step with a list of names, one of which can be selected and is drawn bold.
 * Changes to the list go through rebuild, which replaces the item actions and leaves the add,
 * remove and separator actions in place. A click on an item arrives in onActionTriggered, which
 * selects it and then either reports it by signal and callback or, if a removal is waiting for a
 * choice, asks to confirm that removal. Adding and removing names goes through modal dialogs and
 * ends in setItems plus a signal for the owner.
 */
#include "panelry/DynamicMenu.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr const char *kSelectedData = "selected";
}

DynamicMenu::DynamicMenu(const QString &title, const QStringList &items, QWidget *parent)
    : QMenu(title, parent)
    , m_items(items)
    , m_menuTitle(title)
{
    init();
}

DynamicMenu::DynamicMenu(const QString &title, QWidget *parent)
    : QMenu(title, parent)
    , m_menuTitle(title)
{
    init();
}

void DynamicMenu::init()
{
    // The three default actions must exist before their texts are set and before rebuild, which
    // compares against them and adds them.
    m_addNewAction = new QAction(this);
    m_removeAction = new QAction(this);
    updateDefaultActionTexts();
    m_separatorAction = new QAction(this);
    m_separatorAction->setSeparator(true);
    connect(m_addNewAction, &QAction::triggered, this, &DynamicMenu::onAddNewTriggered);
    connect(m_removeAction, &QAction::triggered, this, &DynamicMenu::onRemoveTriggered);
    connect(this, &QMenu::triggered, this, &DynamicMenu::onActionTriggered);
    rebuild(true);
    updateEnabledState();
}

void DynamicMenu::updateDefaultActionTexts()
{
    m_addNewAction->setText(tr("Add New %1").arg(m_menuTitle));
    m_removeAction->setText(tr("Remove %1").arg(m_menuTitle));
}

bool DynamicMenu::isDefaultAction(const QAction *action) const
{
    return action == m_addNewAction || action == m_removeAction || action == m_separatorAction;
}

// Passing true also adds the default actions and is used once, from init. Later calls pass false:
// the default actions are still in the menu, so the new items simply follow them.
void DynamicMenu::rebuild(bool withDefaultActions)
{
    const QList<QAction *> current = actions();
    for (QAction *action : current) {
        if (isDefaultAction(action))
            continue;
        removeAction(action);
        // Deletion is deferred because a rebuild can start from a slot or callback that this very
        // action's trigger is still running.
        action->deleteLater();
    }
    m_itemActions.clear();

    if (withDefaultActions && m_showDefaultActions) {
        addAction(m_addNewAction);
        addAction(m_removeAction);
        addAction(m_separatorAction);
    }
    for (const QString &item : std::as_const(m_items))
        m_itemActions.insert(item, addAction(item));
    refreshSelectionIndicator();
}

void DynamicMenu::refreshSelectionIndicator()
{
    // Every item is reset first, so the previously selected one loses its bold font and its data
    // mark.
    for (QAction *action : std::as_const(m_itemActions)) {
        QFont font = action->font();
        font.setWeight(QFont::Normal);
        action->setFont(font);
        action->setData(QVariant());
    }
    if (m_selectedItem.isEmpty())
        return;
    if (QAction *selected = m_itemActions.value(m_selectedItem)) {
        QFont font = selected->font();
        font.setWeight(QFont::Bold);
        selected->setFont(font);
        selected->setData(QString::fromLatin1(kSelectedData));
    }
}

void DynamicMenu::updateEnabledState()
{
    // Disabled only when all three hold: auto-disable is on, the default actions are hidden and
    // there are no items. With the default actions shown, an empty menu stays usable so that a
    // first item can be added.
    setEnabled(!(m_autoDisable && !m_showDefaultActions && m_items.isEmpty()));
}

void DynamicMenu::setItems(const QStringList &items)
{
    if (items == m_items)
        return;
    m_items = items;
    // A selection survives a new list only if its name is still in it.
    if (!m_selectedItem.isEmpty() && !m_items.contains(m_selectedItem))
        m_selectedItem.clear();
    rebuild(false);
    updateEnabledState();
}

// An unknown name is ignored and the old selection stays; an empty name clears it. Neither
// itemSelected nor a callback is fired from here.
void DynamicMenu::setSelectedItem(const QString &name)
{
    if (!name.isEmpty() && !m_items.contains(name))
        return;
    m_selectedItem = name;
    refreshSelectionIndicator();
}

void DynamicMenu::clearSelection()
{
    m_selectedItem.clear();
    refreshSelectionIndicator();
}

void DynamicMenu::setSortingOrder(SortingOrder order)
{
    m_sortingOrder = order;
    // Only alphabetical order rearranges the present items. The other orders just decide where
    // onAddNewTriggered puts the next name.
    if (order == ALPHABETICAL) {
        m_items.sort(Qt::CaseSensitive);
        rebuild(false);
    }
}

void DynamicMenu::setMenuTitle(const QString &text)
{
    if (text == m_menuTitle)
        return;
    m_menuTitle = text;
    updateDefaultActionTexts();
}

void DynamicMenu::setGlobalCallback(ItemCallback callback)
{
    m_globalCallback = std::move(callback);
}

void DynamicMenu::setItemCallback(const QString &name, ItemCallback callback)
{
    m_itemCallbacks.insert(name, std::move(callback));
}

void DynamicMenu::clearCallbacks()
{
    m_globalCallback = nullptr;
    m_itemCallbacks.clear();
}

void DynamicMenu::setShowDefaultActions(bool show)
{
    if (show == m_showDefaultActions)
        return;
    m_showDefaultActions = show;
    m_addNewAction->setVisible(show);
    m_removeAction->setVisible(show);
    m_separatorAction->setVisible(show);
    rebuild(false);
    updateEnabledState();
}

void DynamicMenu::setAutoDisable(bool autoDisable)
{
    if (autoDisable == m_autoDisable)
        return;
    m_autoDisable = autoDisable;
    updateEnabledState();
}

void DynamicMenu::onActionTriggered(QAction *action)
{
    // QMenu::triggered also fires for the add and remove actions, which have slots of their own.
    if (!action || isDefaultAction(action))
        return;
    const QString name = action->text();
    m_selectedItem = name;
    refreshSelectionIndicator();

    // pickItemToRemove opened the menu for this click: the item is selected for confirmRemoval to
    // read, and neither itemSelected nor a callback follows.
    if (m_removePending) {
        m_removePending = false;
        confirmRemoval();
        return;
    }

    emit itemSelected(name);
    // An item's own callback replaces the global one for that name. It is called through a local
    // copy, so it may change or clear the callbacks while it runs.
    const ItemCallback itemCallback = m_itemCallbacks.value(name);
    if (itemCallback)
        itemCallback(name);
    else if (m_globalCallback)
        m_globalCallback(name);
}

// Returns an empty string on Cancel and also for a name of blanks only, so the caller treats both
// as nothing to add.
QString DynamicMenu::promptNewName()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Add New %1").arg(m_menuTitle));
    dialog.setMinimumWidth(300);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(tr("%1 Name:").arg(m_menuTitle), &dialog));
    auto *combo = new QComboBox(&dialog);
    combo->setEditable(true);
    // The typed text must not enter the combo's list by itself; it is only read back after OK.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(m_items);
    if (!m_selectedItem.isEmpty()) {
        const int index = combo->findText(m_selectedItem, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            combo->setCurrentIndex(index);
    }
    layout->addWidget(combo);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (combo->lineEdit())
        combo->lineEdit()->selectAll();
    combo->setFocus();

    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return combo->currentText().trimmed();
}

void DynamicMenu::onAddNewTriggered()
{
    const QString name = promptNewName();
    if (name.isEmpty())
        return;
    // Emitted before the list changes, and also for a name already present. A slot may add the
    // name through setItems itself, which is why the list is checked afterwards.
    emit addNewRequested(name);
    if (!m_items.contains(name)) {
        QStringList updated = m_items;
        // With items a, c and the new name b: newest first gives b, a, c; insertion order gives a,
        // c, b; otherwise the sorted result is a, b, c.
        switch (m_sortingOrder) {
        case NEWEST_FIRST:
            updated.prepend(name);
            break;
        case INSERTION_ORDER:
            updated.append(name);
            break;
        default:
            updated.append(name);
            updated.sort(Qt::CaseSensitive);
            break;
        }
        setItems(updated);
    }
    if (m_items.contains(name)) {
        m_selectedItem = name;
        refreshSelectionIndicator();
    }
}

void DynamicMenu::pickItemToRemove()
{
    // popup() returns at once, so the flag carries the request over to the click that
    // onActionTriggered receives later.
    m_removePending = true;
    popup(QCursor::pos());
}

void DynamicMenu::onRemoveTriggered()
{
    if (!m_selectedItem.isEmpty())
        confirmRemoval();
    else
        pickItemToRemove();
}

void DynamicMenu::confirmRemoval()
{
    if (m_selectedItem.isEmpty())
        return;
    // Copied because setItems below clears m_selectedItem once the name is gone from the list.
    const QString name = m_selectedItem;
    QMessageBox box(QMessageBox::Question, tr("Confirm Removal"),
                    tr("Are you sure you want to remove '%1'?").arg(name), QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    QPushButton *pickAgain = box.addButton(QStringLiteral("Pick Again"), QMessageBox::ApplyRole);
    // Queued, so the menu doesn't pop up from inside the button's click while the box is still
    // closing.
    connect(pickAgain, &QPushButton::clicked, this, &DynamicMenu::pickItemToRemove, Qt::QueuedConnection);

    if (box.exec() != QMessageBox::Yes || box.clickedButton() != box.button(QMessageBox::Yes))
        return;
    QStringList updated = m_items;
    updated.removeAll(name);
    // The list is updated before the signal, so slots of removeRequested already see it without
    // the name.
    setItems(updated);
    emit removeRequested(name);
}
