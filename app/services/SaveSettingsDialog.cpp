/*
 * Builds a dialog with an editable name box and lets it close with acceptance only after the name
 * passes onSaveClicked. The checks run in order: empty name, forbidden characters, then the
 * overwrite question. A failed check or a declined overwrite returns without closing, so the user
 * can correct the text.
 */
#include "services/SaveSettingsDialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

SaveSettingsDialog::SaveSettingsDialog(const QString &title, const QString &label, const QStringList &existingNames,
                                       QWidget *parent)
    : QDialog(parent)
    , m_existing(existingNames)
{
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(label, this));
    m_names = new QComboBox(this);
    m_names->setEditable(true);
    m_names->addItems(existingNames);
    // Filling a combo box selects its first entry; clearing index and text makes the user start
    // from an empty name instead of an existing one.
    m_names->setCurrentIndex(-1);
    m_names->setEditText(QString());
    layout->addWidget(m_names);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_save = new QPushButton(tr("Save"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_save, &QPushButton::clicked, this, &SaveSettingsDialog::onSaveClicked);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SaveSettingsDialog::onSaveClicked()
{
    const QString name = m_names->currentText().trimmed();
    if (name.isEmpty()) {
        QMessageBox::warning(this, tr("Error"), tr("Please enter a name."));
        return;
    }
    // Gathers every forbidden character present so that one message names them all. With no
    // forbidden characters set, the loop does nothing.
    QStringList found;
    for (const QChar c : std::as_const(m_forbidden)) {
        if (name.contains(c))
            found << QStringLiteral("\"") + c + QStringLiteral("\"");
    }
    if (!found.isEmpty()) {
        QMessageBox::warning(this, tr("Error"), tr("A name cannot contain %1.").arg(found.join(tr(" or "))));
        return;
    }
    // The match is exact and case-sensitive, on the trimmed name. No is the default answer, so
    // pressing Enter does not overwrite.
    if (m_existing.contains(name)) {
        const auto answer = QMessageBox::question(
            this, tr("Confirm Overwrite"),
            tr("A profile with name '%1' already exists. Do you want to overwrite it?").arg(name),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    accept();
}
