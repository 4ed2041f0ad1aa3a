#pragma once

#include <addin_base/PluginInterfaces.h>

#include <QDialog>
#include <QList>

class CapabilityPanelWidget;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The "Save Project" dialog: a standard save with the project name and
// folder, or an advanced save set up through the option sessions the host
// collected. It writes nothing; the caller reads the choices after OK.
class ProjectSaveDialog : public QDialog
{
    Q_OBJECT

public:
    ProjectSaveDialog(PluginHostInterface* host, QWidget* parent = nullptr);

    void setAdvancedOptionsAvailable(bool available);
    void setProjectName(const QString& name);
    void setSessions(const QList<IOptionsSession*>& sessions);
    QList<IOptionsSession*> activeSessions() const;
    bool isStandardSave() const;
    QString projectName() const;
    QString outputFolder() const;

    QCheckBox* advancedCheckBox() const { return advancedCheck; }
    QLineEdit* nameField() const { return nameEdit; }
    QLineEdit* folderField() const { return folderEdit; }
    QLabel* overwriteWarning() const { return overwriteLabel; }
    QPushButton* existingFilesListButton() const { return existingFilesButton; }
    QLabel* standardSaveNote() const { return standardNote; }
    QLabel* missingImageNote() const { return noImageNote; }
    QStackedWidget* pageStack() const { return pages; }
    CapabilityPanelWidget* sessionPanel() const { return capabilityPanel; }
    QDialogButtonBox* buttonBox() const { return buttons; }
    // Says why the ticked steps cannot run together; hidden when they can.
    QLabel* planRefusalNote() const { return planNote; }

public slots:
    void onAdvancedOptionsToggled(bool on);
    void onShowExistingFiles();
    void updateOverwriteInfo();

private:
    void buildUi();
    QWidget* buildStandardSavePage();
    void browse();
    void updateNotes();
    // Refuses OK, with the reason shown, while the ticked steps of an
    // advanced save cannot make a plan that runs: nothing is saved for it.
    void updatePlanNote();
    // The first active "output" session state with a non-empty property.
    QObject* outputStateWith(const char* property) const;

    PluginHostInterface* host = nullptr;
    QCheckBox* advancedCheck = nullptr;
    QStackedWidget* pages = nullptr;
    QWidget* standardPage = nullptr;
    QLineEdit* nameEdit = nullptr;
    QLineEdit* folderEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QLabel* overwriteLabel = nullptr;
    QPushButton* existingFilesButton = nullptr;
    QLabel* standardNote = nullptr;
    QLabel* noImageNote = nullptr;
    QWidget* advancedPage = nullptr;
    CapabilityPanelWidget* capabilityPanel = nullptr;
    QLabel* planNote = nullptr;
    QDialogButtonBox* buttons = nullptr;
    bool advancedAvailable = true;
};
