#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;

// Deletes saved window layouts; the layout in use is marked " (current)". It
// changes no file: the caller removes deletedNames() afterwards.
class ManageLayoutsDialog : public QDialog
{
    Q_OBJECT
public:
    ManageLayoutsDialog(const QStringList &names, const QString &currentName, QWidget *parent = nullptr);

    QStringList deletedNames() const { return m_deleted; }
    QListWidget *list() const { return m_list; }
    QPushButton *deleteButton() const { return m_delete; }

public slots:
    void updateDeleteButtonState();
    void onDeleteClicked();

private:
    QListWidget *m_list = nullptr;
    QPushButton *m_delete = nullptr;
    QStringList m_deleted;
};
