/*
 * Builds a dialog that lists profile names and records renames and deletions while the list itself
 * shows the result at once. Both click handlers work on the current row and pass its text through
 * takeStartingName, which leads back to the name the profile had at the start. So m_renames and
 * m_deleted speak of starting names, however often a row was renamed in between.
 */
#include "services/ManageNamedDefaultsDialog.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

ManageNamedDefaultsDialog::ManageNamedDefaultsDialog(const QStringList &names, QWidget *parent)
    : QDialog(parent)
    , m_asker([](QWidget *owner, const QString &current, QString *answer) {
        bool ok = false;
        *answer = QInputDialog::getText(owner, tr("Rename Profile"), tr("New name:"), QLineEdit::Normal, current, &ok);
        // The flag tells a cancelled prompt from an empty answer, which getText alone would return
        // alike.
        return ok;
    })
{
    setWindowTitle(tr("Manage Named Defaults"));
    resize(400, 300);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Select a profile to rename or delete:"), this));
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->addItems(names);
    layout->addWidget(m_list);

    auto *buttons = new QHBoxLayout;
    m_rename = new QPushButton(tr("Rename Selected"), this);
    m_delete = new QPushButton(tr("Delete Selected"), this);
    auto *close = new QPushButton(tr("Close"), this);
    m_rename->setEnabled(false);
    m_delete->setEnabled(false);
    buttons->addWidget(m_rename);
    buttons->addWidget(m_delete);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(m_list, &QListWidget::itemSelectionChanged, this, &ManageNamedDefaultsDialog::updateButtonState);
    connect(m_rename, &QPushButton::clicked, this, &ManageNamedDefaultsDialog::onRenameClicked);
    connect(m_delete, &QPushButton::clicked, this, &ManageNamedDefaultsDialog::onDeleteClicked);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void ManageNamedDefaultsDialog::updateButtonState()
{
    const bool selected = !m_list->selectedItems().isEmpty();
    m_rename->setEnabled(selected);
    m_delete->setEnabled(selected);
}

// Searches the pending renames by their new name, since the row shows only that. With A renamed to
// B, asking for B returns A and drops the entry; a name without a pending rename is its own
// starting name.
QString ManageNamedDefaultsDialog::takeStartingName(const QString &shownName)
{
    for (auto it = m_renames.begin(); it != m_renames.end(); ++it) {
        if (it.value() == shownName) {
            const QString starting = it.key();
            m_renames.erase(it);
            return starting;
        }
    }
    return shownName;
}

void ManageNamedDefaultsDialog::onRenameClicked()
{
    QListWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    QString answer;
    if (!m_asker(this, item->text(), &answer))
        return;
    const QString newName = answer.trimmed();
    if (newName.isEmpty() || newName == item->text())
        return;
    // The comparison is exact and covers only the rows still listed, so the name of a deleted
    // profile is free again. It also keeps the new names in m_renames distinct, which the search
    // in takeStartingName relies on.
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->text() == newName) {
            QMessageBox::warning(this, tr("Name Conflict"), tr("A profile named '%1' already exists.").arg(newName));
            return;
        }
    }
    // Runs before setText, because the lookup needs the old row text. Renaming A to B and then B
    // to C leaves the single entry A -> C.
    m_renames.insert(takeStartingName(item->text()), newName);
    item->setText(newName);
}

void ManageNamedDefaultsDialog::onDeleteClicked()
{
    QListWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    const auto answer = QMessageBox::warning(
        this, tr("Confirm Deletion"),
        tr("Are you sure you want to delete the profile '%1'?\n\nThis action cannot be undone.").arg(item->text()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // A profile renamed from A to B and then deleted is recorded as A, and its pending rename is
    // gone.
    m_deleted.append(takeStartingName(item->text()));
    delete m_list->takeItem(m_list->row(item));
    updateButtonState();
}
