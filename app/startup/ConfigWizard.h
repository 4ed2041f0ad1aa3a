#pragma once

#include "startup/FileCopying.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWizard>
#include <QWizardPage>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// One rule of a rule-driven copy between two roots.
struct ConfigCopyRule
{
    QString source;           // relative to the source root
    QString target;           // relative to the target root; empty: same as source
    bool isDirectory = false; // folder (newer files only) or one file (always)
};

// The rules the first-run migration and most wizard callers pass.
extern const QList<ConfigCopyRule> initialConfigRules;
// Subfolders every configuration folder receives, in order.
extern const QStringList configFolderNames;
// Subfolders of the user's documents folder, in order.
extern const QStringList documentFolderNames;

// Copies by rules from sourceRoot into targetRoot; false with the reason in
// error at the first failure (earlier rules' copies stay).
bool runConfigCopyRules(const QString &sourceRoot, const QString &targetRoot, const QList<ConfigCopyRule> &rules,
                        QString &error);
// Recursive copy that replaces only strictly older files, hidden files
// included (the program's recovery copies at the top level left out);
// report (when given) counts the files and names the one that failed, with
// the reason.
bool copyDirectoryIfNewer(const QString &source, const QString &target, FileCopying::CopyReport *report = nullptr);
// True for a folder that holds a Tintara configuration (filament libraries,
// device files or settings files): only such a folder can be imported.
bool holdsConfiguration(const QString &folder);
// Makes sure the configuration folder holds its standard subfolders (copied
// from the program folder where it ships them).
bool ensureConfigFolders(const QString &configPath, QString &error);
// The same for the user's documents folder.
bool ensureDocumentFolders(QString &error);
bool repairConfiguration(const QString &configPath, QString &error);
// Whether a chosen folder can take the configuration (forMove: it must be
// empty or missing, and not the program's folder).
bool checkTargetLocation(const QString &path, bool forMove, QString &error);

// Three-page dialog with which the user keeps, moves, re-points, imports or
// repairs the configuration folder. exec() returns an Operation value.
class ConfigWizard : public QWizard
{
    Q_OBJECT

public:
    enum class Operation {
        NoChange = 0,
        KeepCurrent = 1,
        MovedConfig = 2,
        UsedExisting = 3,
        ImportedOld = 4,
        FreshInstall = 5,
    };
    Q_ENUM(Operation)

    explicit ConfigWizard(const QString &oldConfigPath = {}, const QList<ConfigCopyRule> &rules = {},
                          QWidget *parent = nullptr);

    QString oldConfigPath() const { return m_oldConfigPath; }
    QList<ConfigCopyRule> copyRules() const { return m_copyRules; }
    Operation operation() const { return m_operation; }

    void accept() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Grows the wizard (and its minimum size) so that no page cuts a text
    // that cannot wrap, such as the choices of the option page.
    void fitPagesToTheirTexts();

    QString m_oldConfigPath;
    QList<ConfigCopyRule> m_copyRules;
    Operation m_operation = Operation::NoChange;
};

class IntroPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit IntroPage(QWidget *parent = nullptr);
};

class LocationChoicePage : public QWizardPage
{
    Q_OBJECT

public:
    explicit LocationChoicePage(bool offerImport, QWidget *parent = nullptr);

    void initializePage() override;
    bool validatePage() override;

    QLabel *statusLabel() const { return m_status; }
    QPushButton *repairButton() const { return m_repair; }

public slots:
    void handleRepairRequest();

private:
    QRadioButton *m_keepCurrent = nullptr;
    QRadioButton *m_moveConfig = nullptr;
    QRadioButton *m_useExisting = nullptr;
    QRadioButton *m_useOldVersion = nullptr;
    QButtonGroup *m_group = nullptr;
    QPushButton *m_repair = nullptr;
    QLabel *m_status = nullptr;
};

class LocationSelectionPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit LocationSelectionPage(ConfigWizard *wizard, QWidget *parent = nullptr);

    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;

    QLineEdit *pathEdit() const { return m_pathEdit; }
    QLabel *explanationLabel() const { return m_explanation; }

public slots:
    void browse();
    void updateCompleteState();

private:
    ConfigWizard *m_wizard = nullptr;
    QLabel *m_explanation = nullptr;
    QLineEdit *m_pathEdit = nullptr;
    QPushButton *m_browse = nullptr;
    QString m_lastValidatedPath;
};
