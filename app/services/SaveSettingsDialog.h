#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

// Asks for a name to save settings under (a defaults profile, a window
// layout), offering the existing names; refuses an empty name and asks before
// an existing one is overwritten. The caller reads nameBox()->currentText().
class SaveSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    SaveSettingsDialog(const QString &title, const QString &label, const QStringList &existingNames,
                       QWidget *parent = nullptr);

    QComboBox *nameBox() const { return m_names; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Characters a name may not hold (a layout name with a slash would nest
    // groups in the layouts file and never be listed); refused with a message.
    void setForbiddenCharacters(const QString &characters) { m_forbidden = characters; }

public slots:
    void onSaveClicked();

private:
    QStringList m_existing;
    QString m_forbidden;
    QComboBox *m_names = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};
