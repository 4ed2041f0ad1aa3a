// The main window's application services: default settings and named
// profiles, window layouts and the Describe report. The device's scan lines
// are in MainWindowScanIntake.cpp.
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "filaments/FilamentDef.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "render/IMeshModel.h"
#include "render/Mesh.h"
#include "services/DescribeReport.h"
#include "services/ManageLayoutsDialog.h"
#include "services/ManageNamedDefaultsDialog.h"
#include "services/NamedDefaults.h"
#include "services/SaveSettingsDialog.h"
#include "services/WindowLayouts.h"
#include "startup/AppIdentity.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>

namespace {

const QString FactoryDefaults = QStringLiteral(":/defaults.json");

QString layoutsPath()
{
    return WindowLayouts::layoutsFile(AppIdentity::configurationDirectory());
}

// Hides an empty submenu, shows one with entries.
void showWhenFilled(QMenu *menu, bool alsoEnable)
{
    const bool filled = !menu->actions().isEmpty();
    menu->menuAction()->setVisible(filled);
    if (alsoEnable)
        menu->menuAction()->setEnabled(filled);
}

} // namespace

// ---- Default settings and named profiles

QString MainWindow::DefaultsFolder() const
{
    return NamedDefaults::defaultsFolder(AppIdentity::configurationDirectory());
}

QStringList MainWindow::NamedDefaultsList() const
{
    return NamedDefaults::namedDefaultsList(DefaultsFolder());
}

QString MainWindow::SanitizeProfileName(const QString &name)
{
    return NamedDefaults::sanitizeProfileName(name);
}

QJsonObject MainWindow::defaultsJson()
{
    if (!projectState)
        return {};
    // The filament set is what the sliders show: with "Save Zero Height
    // Filament Defaults" also the sliders at 0 and the disabled ones.
    const bool withZeroHeight = ui && ui->actionSave_Zero_Height_Filaments
                                && ui->actionSave_Zero_Height_Filaments->isChecked();
    if (colorCoreSliders)
        projectState->colorFilamentSet = colorCoreSliders->activeFilaments(withZeroHeight);
    QJsonObject project = projectState->toJson();
    if (colorCoreSliders)
        projectState->colorFilamentSet = colorCoreSliders->activeFilaments(false);
    // The image section stays out of defaults, the embedded SVG included.
    project.remove(QStringLiteral("svg_binary"));
    project.remove(QStringLiteral("is_svg"));
    return NamedDefaults::defaultsFromProject(project);
}

void MainWindow::WriteDefaultsFile(const QString &path)
{
    NamedDefaults::writeDefaultsFile(path, defaultsJson());
}

void MainWindow::SaveDefaultsAs()
{
    SaveSettingsDialog dialog(tr("Save Defaults As"), tr("Profile name:"), NamedDefaultsList(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.nameBox()->currentText().trimmed();
    if (name.isEmpty())
        return;
    // The profile is written in one piece, its name included, so a failed
    // write leaves no nameless file behind.
    NamedDefaults::saveProfile(DefaultsFolder(), name, defaultsJson());
    RebuildDefaultsMenu();
}

void MainWindow::ManageNamedDefaults()
{
    const QStringList names = NamedDefaultsList();
    if (names.isEmpty()) {
        QMessageBox::information(this, tr("Manage Named Defaults"),
                                 tr("There are no named defaults profiles to manage."));
        return;
    }
    ManageNamedDefaultsDialog dialog(names, this);
    dialog.exec(); // the edits apply however the dialog closes
    NamedDefaults::applyProfileEdits(DefaultsFolder(), dialog.renames(), dialog.deletedNames());
    RebuildDefaultsMenu();
}

void MainWindow::RebuildDefaultsMenu()
{
    if (!namedDefaultsMenu)
        return;
    namedDefaultsMenu->menuAction()->setVisible(false);
    namedDefaultsMenu->clear();
    for (const QString &name : NamedDefaultsList()) {
        // Loading a profile by its name is connected where the defaults
        // loader lives; the entry carries the name for it.
        QAction *entry = namedDefaultsMenu->addAction(name);
        entry->setData(name);
    }
    showWhenFilled(namedDefaultsMenu, true);
}

void MainWindow::ResetToFactoryDefaults()
{
    const auto answer = QMessageBox::question(
        this, tr("Reset to Factory Defaults"),
        tr("This will overwrite your current defaults with the original factory settings.\n\n"
           "Are you sure you want to continue?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The user's file is replaced only once the copy is complete.
    if (!NamedDefaults::restoreFactoryDefaults(AppIdentity::configurationDirectory(), FactoryDefaults)) {
        QMessageBox::warning(this, tr("Error"),
                             tr("Could not restore factory defaults. The bundled defaults resource may be missing."));
        return;
    }
    // The restored file is what the window now works with.
    LoadDefaultsFile();
}

// ---- Window layouts

void MainWindow::SaveLayout()
{
    const QString path = layoutsPath();
    QStringList names = WindowLayouts::readLayoutNames(path);
    SaveSettingsDialog dialog(tr("Save Layout"), tr("Layout Name: "), names, this);
    dialog.setForbiddenCharacters(QStringLiteral("/\\"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Kept as typed: the dialog only made sure it is not blank.
    const QString name = dialog.nameBox()->currentText();
    QDir().mkpath(AppIdentity::configurationDirectory());
    WindowLayouts::saveLayout(path, name, *this);
    WindowLayouts::setCurrentLayout(name);
    if (!names.contains(name)) {
        names.append(name);
        RebuildLayoutsMenu(names);
    }
}

void MainWindow::ManageLayouts()
{
    const QString path = layoutsPath();
    const QString current = WindowLayouts::currentLayout();
    ManageLayoutsDialog dialog(WindowLayouts::readLayoutNames(path), current, this);
    dialog.exec(); // the deletions apply however the dialog closes
    const QStringList deleted = dialog.deletedNames();
    if (deleted.isEmpty())
        return;
    if (deleted.contains(current))
        WindowLayouts::setCurrentLayout(QString());
    WindowLayouts::removeLayouts(path, deleted);
    RebuildLayoutsMenu(WindowLayouts::readLayoutNames(path));
}

void MainWindow::RebuildLayoutsMenu(const QStringList &names)
{
    if (!layoutsMenu)
        return;
    layoutsMenu->menuAction()->setVisible(false);
    layoutsMenu->clear();
    for (const QString &name : names) {
        QAction *entry = layoutsMenu->addAction(name);
        entry->setData(name);
        connect(entry, &QAction::triggered, this, [this, name] {
            WindowLayouts::setCurrentLayout(name);
            WindowLayouts::restoreLayout(layoutsPath(), name, *this);
        });
    }
    showWhenFilled(layoutsMenu, false);
}

// ---- Describe report

QString MainWindow::ProjectSummaryText(const QJsonObject &sections)
{
    return DescribeReport::summaryText(describeInputs(), sections);
}

DescribeReport::Inputs MainWindow::describeInputs()
{
    DescribeReport::Inputs in;
    in.projectFilePath = projectPath;
    in.imageFilePath = imageFilePath;
    if (projectState) {
        const ProjectState &p = *projectState;
        in.widthMm = p.width_in_mm;
        in.heightMm = p.height_in_mm;
        in.layerHeight = p.layer_height;
        in.baseLayerHeight = p.base_layer_height;
        in.minDepth = p.min_depth;
        in.maxDepth = p.max_depth;
        in.blendDepth = float(p.depthRange);
        in.meshDepth = p.meshDepth;
        in.actualDepth = p.actualDepth;
        const bool bordered = !(p.borderless || p.border_width == 0.0f);
        in.borderTopMm = bordered ? p.border_height : 0.0f;
        in.borderWidthMm = bordered ? p.border_width : 0.0f;
        in.reverseLitho = p.reverse_litho;
        // The model is written in whole print layers: its top is that of the
        // layer its highest point falls in.
        if (p.layer_height > 0.0f) {
            const int top = layerLevelOf(in.effectiveMeshDepth(), p.layer_height, p.base_layer_height);
            const float first = p.base_layer_height > 0.0f ? p.base_layer_height : p.layer_height;
            in.reliefTopMm = top <= 0 ? 0.0f : first + p.layer_height * float(top - 1);
        }
        // The relief as it is meshed and written: its grid's points, one
        // detail size apart.
        const QSize grid = meshModel && !stlMode ? meshModel->currentGridSize() : QSize();
        if (grid.width() > 1 && grid.height() > 1 && p.min_detail > 0.0f) {
            in.widthMm = float(double(grid.width() - 1) * double(p.min_detail));
            in.heightMm = float(double(grid.height() - 1) * double(p.min_detail));
        }
    }
    if (colorCoreSliders) {
        for (const FilamentDefPtr &filament : colorCoreSliders->activeFilaments(false))
            in.activeFilaments.append(filament);
        in.sliderHeights = colorCoreSliders->sliderHeights(false);
        for (const auto &entry : colorCoreSliders->sliderEntries(false))
            in.sliderLayers.push_back(std::get<1>(entry));
    }
    in.readShowSettings();
    return in;
}

void MainWindow::on_describeButton_released()
{
    const QFont font = ui && ui->label ? ui->label->font() : this->font();
    DescribeReport::showDialog(this, font, ProjectSummaryText(QJsonObject()));
}

void MainWindow::connectServiceCommands()
{
    const std::pair<QAction *, void (MainWindow::*)()> entries[] = {
        {saveLayoutAction, &MainWindow::SaveLayout},
        {manageLayoutsAction, &MainWindow::ManageLayouts},
        {saveDefaultsAsAction, &MainWindow::SaveDefaultsAs},
        {manageNamedDefaultsAction, &MainWindow::ManageNamedDefaults},
        {resetFactoryDefaultsAction, &MainWindow::ResetToFactoryDefaults},
    };
    // The defaults they load or write are the document's settings: each
    // waits for a document command under way.
    for (const auto &[action, command] : entries) {
        if (action)
            connect(action, &QAction::triggered, this,
                    [this, command = command] { runDocumentCommand([this, command] { (this->*command)(); }); });
    }
}
