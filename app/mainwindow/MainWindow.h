#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

#include "render/SVGImageMetaType.h"

class QLabel;
class ProjectState;
struct PluginSystem;
class TranslationManager;
class UserSettings;

// The application window. Start-up version: holds the user settings and
// their command, the configuration management that main runs before the
// window exists, and shows which file it was asked to open.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(QString programDir, QString fileToOpen, TranslationManager *translations, QWidget *parent = nullptr);
    ~MainWindow() override;

    // First-run configuration: runs the configuration-location wizard when
    // nothing is known about an earlier run, then records the version so
    // it is not asked again.
    static void ManageConfiguration(bool firstRun, QWidget *parent);

    QString programDir() const { return m_programDir; }
    QString fileToOpen() const { return m_fileToOpen; }
    UserSettings *userSettings() const { return m_userSettings; }
    PluginSystem *pluginSystem() const { return m_plugins.get(); }

public slots:
    // The settings command: edits the limits and saves them when accepted.
    void OpenUserSettings();

signals:
    // A source picture for the renderers to process again (the image view
    // asks for it when it needs an analysis image).
    void NewImage(SVGImage image);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QString m_programDir;
    QString m_fileToOpen;
    TranslationManager *m_translations = nullptr;
    UserSettings *m_userSettings = nullptr;
    QLabel *m_status = nullptr;
    ProjectState *m_projectState = nullptr;
    std::unique_ptr<PluginSystem> m_plugins;
};

// Runs the wizard on an earlier installation's folder; true when it ended
// with the keep-current result.
bool importFromInstallFolder(const QString &folder, QWidget *parent);
