/*
 * Asks for the name and folder of a project save, either on a standard page with two fields or on
 * an advanced page made of plugin option steps. The Advanced Options box decides which page
 * counts: projectName and outputFolder read the fields or the active output steps accordingly, so
 * callers need not tell the modes apart. Toggling the box carries the values over to the other
 * page. The overwrite warning and the plan refusal note are recomputed from this state when the
 * inputs connected to them change.
 */
#include "plugins/ProjectSaveDialog.h"

#include <addin_base/SaveFileNames.h>
#include "plugins/CapabilityRegistry.h"
#include "plugins/PluginHost.h"
#include "plugins/STLOutputWidget.h"

#include <addin_base/OptionsWidget.h>
#include <addin_base/PipelineContext.h>
#include <panelry/WidgetHelpers.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

bool hasProperty(const QObject* object, const char* name)
{
    // QObject returns an invalid QVariant for a property it does not have, so this tells a missing
    // property from an empty one.
    return object && object->property(name).isValid();
}

// Output steps name the project and its files (their keys start "output").
bool isOutputSession(const IOptionsSession* session)
{
    return session && session->key().startsWith(QLatin1String("output"));
}

} // namespace

ProjectSaveDialog::ProjectSaveDialog(PluginHostInterface* pluginHost, QWidget* parent)
    : QDialog(parent), host(pluginHost)
{
    setWindowTitle(tr("Save Project"));
    // Must come first, because the connections below use the widgets it creates.
    buildUi();
    // Slots run in connection order, so on a toggle the values are carried over first, and the
    // overwrite and plan updates connected further down see the final state.
    connect(advancedCheck, &QCheckBox::toggled, this, &ProjectSaveDialog::onAdvancedOptionsToggled);
    connect(browseButton, &QPushButton::clicked, this, &ProjectSaveDialog::browse);
    connect(nameEdit, &QLineEdit::textChanged, this, &ProjectSaveDialog::updateOverwriteInfo);
    connect(folderEdit, &QLineEdit::textChanged, this, &ProjectSaveDialog::updateOverwriteInfo);
    connect(advancedCheck, &QCheckBox::toggled, this, &ProjectSaveDialog::updateOverwriteInfo);
    connect(existingFilesButton, &QPushButton::clicked, this, &ProjectSaveDialog::onShowExistingFiles);
    connect(advancedCheck, &QCheckBox::toggled, this, &ProjectSaveDialog::updatePlanNote);
    setMinimumSize(600, 300);
    pages->setCurrentIndex(0);
    updateNotes();
}

void ProjectSaveDialog::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    pages = new QStackedWidget(this);
    standardPage = buildStandardSavePage();
    // The order of insertion matters: onAdvancedOptionsToggled selects the standard page as index
    // 0 and the advanced page as index 1.
    pages->addWidget(standardPage);
    advancedPage = new QWidget(pages);
    auto* advancedLayout = new QVBoxLayout(advancedPage);
    advancedLayout->setContentsMargins(0, 0, 0, 0);
    advancedLayout->setSpacing(8);
    // Several steps with their panels need more room than the dialog has:
    // they scroll rather than squeeze their panels shut.
    auto* scroll = new QScrollArea(advancedPage);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    capabilityPanel = new CapabilityPanelWidget(scroll);
    scroll->setWidget(capabilityPanel);
    advancedLayout->addWidget(scroll, 1);
    planNote = WidgetHelpers::addPlanRefusalNote(advancedLayout, advancedPage);
    pages->addWidget(advancedPage);
    layout->addWidget(pages, 1);

    auto* advancedRow = new QHBoxLayout;
    advancedRow->setSpacing(8);
    advancedCheck = new QCheckBox(tr("Advanced Options"), this);
    advancedCheck->setChecked(false);
    advancedCheck->setToolTip(tr("Use Advanced Features like Background Removal or Split-by-Color for STL output.\n "
                                 "These options greatly increase triangles in the slicer\nand may change the final "
                                 "model slightly."));
    advancedRow->addWidget(advancedCheck);
    advancedRow->addStretch();
    layout->addLayout(advancedRow);

    standardNote = new QLabel(this);
    standardNote->setWordWrap(true);
    standardNote->setTextFormat(Qt::RichText);
    standardNote->setText(tr("Note: <b>Standard Save</b> does not include advanced features such as <i>Split by "
                             "Color</i> or <i>Cutout Background</i>. Check \"Advanced Options\" to access advanced "
                             "save options. These options greatly increase triangles in the slicer and may change "
                             "the final model slightly."));
    layout->addWidget(standardNote);
    noImageNote = new QLabel(tr("No source image is loaded, so no new STL will be generated. Use the original STL "
                                "with the updated swap and filament information in your slicer."),
                             this);
    noImageNote->setWordWrap(true);
    layout->addWidget(noImageNote);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The name is passed as a function, not as text, so a check made later sees the current mode
    // and the current input.
    WidgetHelpers::guardOkRequiresProjectName(this, buttons, [this] { return projectName(); });
    layout->addWidget(buttons);
}

// Builds the name and folder fields, prefilled from the host. Without a host the name starts from
// an empty project name, and without a project directory the folder starts as the user's documents
// folder.
QWidget* ProjectSaveDialog::buildStandardSavePage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* group = new QGroupBox(tr("Project Output"), page);
    auto* form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const QString directory = host ? host->projectDirectory() : QString();
    const QString project = host ? host->projectName() : QString();
    // Only the project extension is dropped: "my.project" stays whole.
    nameEdit = new QLineEdit(SaveFileNames::projectBaseName(project), group);
    folderEdit = new QLineEdit(directory.isEmpty() ? documentsFolder() : directory, group);
    for (QLineEdit* edit : {nameEdit, folderEdit}) {
        edit->setSizePolicy(QSizePolicy::Expanding, edit->sizePolicy().verticalPolicy());
        edit->setClearButtonEnabled(true);
    }
    // The folder is read at the time of the call, so completion follows later edits of the folder
    // field.
    WidgetHelpers::attachTntAutoComplete(nameEdit, [this] { return folderEdit->text(); });
    browseButton = new QPushButton(tr("Browse..."), group);
    auto* folderRow = new QHBoxLayout;
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->setSpacing(6);
    folderRow->addWidget(folderEdit, 1);
    folderRow->addWidget(browseButton);
    form->addRow(tr("Project Name"), nameEdit);
    form->addRow(tr("Folder"), folderRow);
    layout->addWidget(group);

    overwriteLabel = new QLabel(page);
    overwriteLabel->setWordWrap(true);
    overwriteLabel->hide();
    layout->addWidget(overwriteLabel);
    existingFilesButton = new QPushButton(tr("View existing files..."), page);
    existingFilesButton->hide();
    layout->addWidget(existingFilesButton, 0, Qt::AlignLeft);
    layout->addStretch();
    // The fields are not connected yet, so a prefilled name that already exists in the folder
    // needs this explicit call to show its warning. The Advanced Options box is created after this
    // page, which is why isStandardSave has to cope without it.
    updateOverwriteInfo();
    return page;
}

void ProjectSaveDialog::setAdvancedOptionsAvailable(bool available)
{
    // Set before the box is unticked, because the toggled signal runs updateNotes, which reads
    // this value.
    advancedAvailable = available;
    advancedCheck->setVisible(available);
    // Unticking goes through the normal toggle path: values from the steps return to the fields
    // and the standard page is shown.
    if (!available)
        advancedCheck->setChecked(false);
    updateNotes();
}

void ProjectSaveDialog::setProjectName(const QString& name)
{
    // Sets the standard field only; output steps receive the name when Advanced Options is next
    // switched on.
    nameEdit->setText(name);
}

void ProjectSaveDialog::setSessions(const QList<IOptionsSession*>& sessions)
{
    capabilityPanel->setSessions(sessions);
    // Follows setSessions so that the switches connected are those of the new steps; the direct
    // call after it covers their initial state.
    WidgetHelpers::connectStepSwitches(capabilityPanel, this, &ProjectSaveDialog::updatePlanNote);
    updatePlanNote();
}

void ProjectSaveDialog::updatePlanNote()
{
    // The advanced save's steps start from the project's height map alone.
    QString refused;
    // The registry is reached through the concrete PluginHost. With another host, or in a standard
    // save, the refusal text stays empty and the call below shows no refusal.
    auto* pluginHost = dynamic_cast<PluginHost*>(host);
    if (!isStandardSave() && pluginHost && pluginHost->registry())
        refused = pluginHost->registry()->planRefusal(activeSessions(), capabilityPanel->sessions(),
                                                      {QString::fromLatin1(Artifacts::kHeightmap)});
    WidgetHelpers::showPlanRefusal(planNote, buttons, refused);
}

QList<IOptionsSession*> ProjectSaveDialog::activeSessions() const
{
    // Gives an empty list while the panel does not exist.
    return capabilityPanel ? capabilityPanel->activeSessions() : QList<IOptionsSession*>{};
}

bool ProjectSaveDialog::isStandardSave() const
{
    // A missing box counts as a standard save, which lets updateOverwriteInfo run while the dialog
    // is still being built.
    return !(advancedCheck && advancedCheck->isChecked());
}

// Finds the first active output step whose property holds non-blank text, and returns its state
// object or null. A step with a blank value is passed over in favour of a later one, so the name
// and the folder may come from different steps.
QObject* ProjectSaveDialog::outputStateWith(const char* property) const
{
    for (IOptionsSession* session : activeSessions()) {
        if (!isOutputSession(session))
            continue;
        QObject* state = session->state();
        if (hasProperty(state, property) && !state->property(property).toString().trimmed().isEmpty())
            return state;
    }
    return nullptr;
}

QString ProjectSaveDialog::projectName() const
{
    if (isStandardSave())
        return nameEdit->text().trimmed();
    // In advanced mode the name is empty when no active output step supplies one, even if the
    // standard field is filled.
    const QObject* state = outputStateWith("projectName");
    return state ? state->property("projectName").toString().trimmed() : QString();
}

QString ProjectSaveDialog::outputFolder() const
{
    if (isStandardSave())
        return folderEdit->text().trimmed();
    const QObject* state = outputStateWith("outputFolder");
    if (!state)
        return {};
    // The option is read from the step that supplied the folder, and a step without this property
    // counts as not using a folder of its own.
    const bool ownFolder = hasProperty(state, "saveProjectInFolder") && state->property("saveProjectInFolder").toBool();
    return SaveFileNames::projectFolder(state->property("outputFolder").toString().trimmed(), projectName(), ownFolder);
}

// Carries name and folder between the pages. Switching on copies the standard fields into the
// steps that have these properties; switching off copies back from one step. All sessions of the
// panel take part, not just the active ones, so a step enabled later already holds the values.
void ProjectSaveDialog::onAdvancedOptionsToggled(bool on)
{
    const QList<IOptionsSession*> sessions = capabilityPanel->sessions();
    if (on) {
        const QString name = nameEdit->text().trimmed();
        for (IOptionsSession* session : sessions) {
            QObject* state = session ? session->state() : nullptr;
            if (!state)
                continue;
            // Written only when the trimmed texts differ, so a step that already agrees is not set
            // again.
            if (hasProperty(state, "projectName") && state->property("projectName").toString().trimmed() != name)
                state->setProperty("projectName", name);
            if (hasProperty(state, "outputFolder")
                && state->property("outputFolder").toString().trimmed() != folderEdit->text().trimmed())
                state->setProperty("outputFolder", folderEdit->text());
        }
    } else {
        for (IOptionsSession* session : sessions) {
            QObject* state = session ? session->state() : nullptr;
            if (!state)
                continue;
            // Tells whether this step changed a field. The search stops at the first step whose
            // name or folder is blank or differs from the page: with "vase" in the field and steps
            // holding "vase" and "bowl", the first is passed over and "bowl" is taken.
            bool supplied = false;
            if (hasProperty(state, "projectName")) {
                const QString value = state->property("projectName").toString().trimmed();
                if (value.isEmpty() || value != nameEdit->text().trimmed()) {
                    nameEdit->setText(value);
                    supplied = true;
                }
            }
            if (hasProperty(state, "outputFolder")) {
                // The step's plain folder is copied, not the result of outputFolder(), so a
                // project subfolder is not added to the field.
                const QString value = state->property("outputFolder").toString().trimmed();
                if (value.isEmpty() || value != folderEdit->text().trimmed()) {
                    folderEdit->setText(value);
                    supplied = true;
                }
            }
            if (supplied)
                break;
        }
    }
    pages->setCurrentIndex(advancedCheck->isChecked() ? 1 : 0);
    updateNotes();
}

void ProjectSaveDialog::updateNotes()
{
    // Exactly one of the two notes is shown. The choice depends on whether advanced options are
    // available, not on whether the box is ticked.
    standardNote->setVisible(advancedAvailable);
    noImageNote->setVisible(!advancedAvailable);
}

void ProjectSaveDialog::browse()
{
    const QString start = folderEdit->text().isEmpty() ? documentsFolder() : folderEdit->text();
    const QString chosen =
        QFileDialog::getExistingDirectory(this, tr("Select Output Folder"), start, QFileDialog::ShowDirsOnly);
    // A cancelled folder dialog returns an empty string, which leaves the field as it was.
    if (!chosen.isEmpty())
        folderEdit->setText(QDir::toNativeSeparators(chosen));
}

// Shows or hides the overwrite warning and its button for the current name and folder. It looks
// first for the exact file the save would write, then for any project file in the folder that
// matches the name without its extension.
void ProjectSaveDialog::updateOverwriteInfo()
{
    if (!overwriteLabel || !existingFilesButton || !folderEdit)
        return;
    const QString folder = outputFolder().trimmed();
    const QString name = STLOutputWidget::stripProjectExtension(projectName().trimmed());
    // The file the save writes, as the save names it: the project's own file
    // under its own name when its name was kept.
    const QFileInfo target(folder.isEmpty() || projectName().trimmed().isEmpty()
                               ? QString()
                               : SaveFileNames::projectFilePath(folder, projectName().trimmed(),
                                                                host ? host->projectName() : QString()));
    // A blank folder or name leaves the path empty, and an empty path is not a file, so this is
    // false for incomplete input.
    const bool targetExists = target.isFile();
    // Both widgets are hidden on this path, which also clears a warning left from an earlier name
    // or folder.
    if (folder.isEmpty() || name.isEmpty() || !QDir(folder).exists()
        || (!targetExists && !STLOutputWidget::folderHasProjectFile(folder, name))) {
        overwriteLabel->hide();
        existingFilesButton->hide();
        return;
    }
    // The project file as it is spelt in the folder (names match in any case).
    const QFileInfo file = targetExists ? target : QFileInfo(STLOutputWidget::existingFiles(folder, name).value(0));
    // An unreadable or unlisted file gives an invalid time, and the warning then says "unknown
    // time".
    const QDateTime time = file.isReadable() ? file.lastModified() : QDateTime();
    const QString when = time.isValid() ? STLOutputWidget::relativeTimeText(time) : tr("unknown time");
    // The label shows markup, so the file name is escaped. Both values go into a single arg call,
    // which keeps a "%2" inside a file name from being replaced by the time.
    overwriteLabel->setText(tr("Warning: saving will overwrite <b>%1</b> (last modified %2).")
                                .arg((targetExists ? target.fileName() : name + QStringLiteral(".tnt")).toHtmlEscaped(),
                                     when));
    overwriteLabel->setStyleSheet(QStringLiteral("color:#b34700;"));
    overwriteLabel->show();
    existingFilesButton->show();
}

void ProjectSaveDialog::onShowExistingFiles()
{
    const QString folder = outputFolder().trimmed();
    const QString name = STLOutputWidget::stripProjectExtension(projectName().trimmed());
    // The folder is checked again on the click, since files may have been moved or deleted after
    // the button was shown.
    if (folder.isEmpty() || name.isEmpty() || !QDir(folder).exists()
        || !STLOutputWidget::folderHasProjectFile(folder, name))
        return;
    STLOutputWidget::showExistingFilesDialog(this, STLOutputWidget::existingFiles(folder, name));
}
