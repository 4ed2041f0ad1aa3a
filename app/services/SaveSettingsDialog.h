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

public slots:
    void onSaveClicked();

private:
    QStringList m_existing;
    QComboBox *m_names = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};
