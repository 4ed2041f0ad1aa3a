/*
 * Builds a dialog that lists layout names and collects the ones the user chooses to delete.
 * Selection changes drive updateDeleteButtonState, and a click on the delete button runs
 * onDeleteClicked, which asks for confirmation, adds the names to m_deleted and drops their rows.
 * Deletions add up over several rounds until the dialog closes, and the Close button accepts.
 */
#include "services/ManageLayoutsDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString currentSuffix()
{
    // The constructor appends this text and onDeleteClicked strips it, so both must take it from
    // here to agree in every translation.
    return ManageLayoutsDialog::tr(" (current)");
}
} // namespace

ManageLayoutsDialog::ManageLayoutsDialog(const QStringList &names, const QString &currentName, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Manage Layouts"));
    resize(400, 300);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Select layouts to delete:"), this));
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::MultiSelection);
    for (const QString &name : names)
        m_list->addItem(name == currentName ? name + currentSuffix() : name);
    layout->addWidget(m_list);

    auto *buttons = new QHBoxLayout;
    m_delete = new QPushButton(tr("Delete Selected"), this);
    m_delete->setEnabled(false);
    auto *close = new QPushButton(tr("Close"), this);
    buttons->addWidget(m_delete);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(m_list, &QListWidget::itemSelectionChanged, this, &ManageLayoutsDialog::updateDeleteButtonState);
    connect(m_delete, &QPushButton::clicked, this, &ManageLayoutsDialog::onDeleteClicked);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void ManageLayoutsDialog::updateDeleteButtonState()
{
    m_delete->setEnabled(!m_list->selectedItems().isEmpty());
}

void ManageLayoutsDialog::onDeleteClicked()
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    QStringList names;
    // Turns row texts back into plain layout names: "Work (current)" is recorded as "Work".
    for (const QListWidgetItem *item : selected) {
        QString name = item->text();
        if (name.endsWith(currentSuffix()))
            name.chop(currentSuffix().size());
        names << name;
    }
    const auto answer = QMessageBox::question(
        this, tr("Confirm Deletion"),
        tr("You are about to delete %n layout(s). This action cannot be undone.\n\nAre you sure you want to continue?",
           nullptr, int(names.size())),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    m_deleted += names;
    // takeItem hands ownership of the row to the caller, so it has to be deleted here. The names
    // were copied above, before their rows go.
    for (QListWidgetItem *item : selected)
        delete m_list->takeItem(m_list->row(item));
    updateDeleteButtonState();
}
