#pragma once

#include <QDialog>
#include <QMap>
#include <QStringList>

#include <functional>

class QListWidget;
class QPushButton;

// Renames and deletes named default profiles. It changes no file: the caller
// applies renames() (starting name -> new name) and deletedNames() afterwards.
class ManageNamedDefaultsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ManageNamedDefaultsDialog(const QStringList &names, QWidget *parent = nullptr);

    QMap<QString, QString> renames() const { return m_renames; }
    QStringList deletedNames() const { return m_deleted; }
    QListWidget *list() const { return m_list; }
    QPushButton *renameButton() const { return m_rename; }
    QPushButton *deleteButton() const { return m_delete; }

    // Where the new name is asked; tests replace it. Returns false on cancel.
    using NameAsker = std::function<bool(QWidget *parent, const QString &current, QString *answer)>;
    void setNameAsker(NameAsker asker) { m_asker = std::move(asker); }

public slots:
    void updateButtonState();
    void onRenameClicked();
    void onDeleteClicked();

private:
    // The name a profile had when the dialog opened; forgets its pending rename.
    QString takeStartingName(const QString &shownName);

    QListWidget *m_list = nullptr;
    QPushButton *m_rename = nullptr;
    QPushButton *m_delete = nullptr;
    QMap<QString, QString> m_renames;
    QStringList m_deleted;
    NameAsker m_asker;
};
