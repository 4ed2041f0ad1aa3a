#pragma once

#include <QMap>
#include <QMenu>
#include <QStringList>

#include <functional>

class QAction;

// A drop-down menu of named items of one kind: the user picks one (shown in
// bold), adds a new one by name or removes one after a confirmation. The menu
// owns only the names; callers react to the signals or callbacks.
class DynamicMenu : public QMenu
{
    Q_OBJECT

public:
    enum SortingOrder { NEWEST_FIRST = 0, INSERTION_ORDER = 1, ALPHABETICAL = 2 };

    using ItemCallback = std::function<void(const QString &)>;

    DynamicMenu(const QString &title, const QStringList &items, QWidget *parent = nullptr);
    DynamicMenu(const QString &title, QWidget *parent = nullptr);

    void setItems(const QStringList &items);
    QStringList items() const { return m_items; }
    QString selectedItem() const { return m_selectedItem; }
    void setSelectedItem(const QString &name);
    void clearSelection();

    void setSortingOrder(SortingOrder order);
    SortingOrder sortingOrder() const { return m_sortingOrder; }

    void setMenuTitle(const QString &text);
    QString menuTitle() const { return m_menuTitle; }

    void setGlobalCallback(ItemCallback callback);
    void setItemCallback(const QString &name, ItemCallback callback);
    void clearCallbacks();

    // Hidden default actions are not shown; an empty menu without them is
    // disabled when auto-disable is on.
    void setShowDefaultActions(bool show);
    bool showDefaultActions() const { return m_showDefaultActions; }
    void setAutoDisable(bool autoDisable);
    bool autoDisable() const { return m_autoDisable; }

    bool isRemovePending() const { return m_removePending; }
    QAction *addNewEntryAction() const { return m_addNewAction; }
    QAction *removeEntryAction() const { return m_removeAction; }
    // The action showing the item, or none.
    QAction *itemAction(const QString &name) const { return m_itemActions.value(name); }

signals:
    void itemSelected(const QString &item);
    void addNewRequested(const QString &item);
    void removeRequested(const QString &selectedItem);

private slots:
    void onActionTriggered(QAction *action);
    void onAddNewTriggered();
    void onRemoveTriggered();

private:
    void init();
    void rebuild(bool withDefaultActions);
    void refreshSelectionIndicator();
    void updateEnabledState();
    void updateDefaultActionTexts();
    bool isDefaultAction(const QAction *action) const;
    QString promptNewName();
    void confirmRemoval();
    void pickItemToRemove();

    QStringList m_items;
    ItemCallback m_globalCallback;
    QMap<QString, ItemCallback> m_itemCallbacks;
    bool m_autoDisable = true;
    QString m_selectedItem;
    bool m_showDefaultActions = true;
    QString m_menuTitle;
    bool m_removePending = false;
    SortingOrder m_sortingOrder = INSERTION_ORDER;
    QAction *m_addNewAction = nullptr;
    QAction *m_removeAction = nullptr;
    QAction *m_separatorAction = nullptr;
    QMap<QString, QAction *> m_itemActions;
};
