/*
 * Edits an OutputSTLState through form fields: what the user enters goes to the state, and the
 * state's change signals bring its values back to the fields. The widgets are created and filled
 * before their signals are bound, so that filling the form writes nothing back. Edits of the name,
 * the folder or the use box end in an overwrite check, which looks on disk for a project of that
 * name. The static helpers match files and word ages and sizes from their arguments alone.
 */
#include "plugins/STLOutputWidget.h"

#include "plugins/OutputSTLSession.h"

#include <panelry/RelaxedDoubleSpinBox.h>
#include <panelry/WidgetHelpers.h>

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdlib>

// A null state is accepted: the form then opens with the STL box ticked and a zero offset. The
// buildUi() called here is this class's own version, even if a class derives from it.
STLOutputWidget::STLOutputWidget(OutputSTLState* state, QWidget* parent) : OptionsWidget(parent), m_state(state)
{
    buildUi();
}

void STLOutputWidget::buildUi()
{
    m_useBox = new QCheckBox(tr("Use STL Output"), this);
    m_offsetBox = new RelaxedDoubleSpinBox(this);
    m_offsetBox->setPrefix(QStringLiteral("Z Offset: "));
    m_offsetBox->setSuffix(QStringLiteral("mm"));
    m_offsetBox->setSingleStep(0.01);
    m_nameEdit = new QLineEdit(this);
    m_folderEdit = new QLineEdit(this);
    m_browseButton = new QPushButton(tr("Browse..."), this);
    m_folderBox = new QCheckBox(tr("Save Project in Folder"), this);
    m_warningLabel = new QLabel(this);
    m_warningLabel->setWordWrap(true);
    m_warningLabel->hide();
    m_listButton = new QPushButton(tr("View existing files..."), this);
    m_listButton->hide();

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->addWidget(m_useBox, 0, 0, 1, 3);
    grid->addWidget(m_offsetBox, 1, 0, 1, 3);
    grid->addWidget(m_folderBox, 2, 0, 1, 3);
    grid->addWidget(new QLabel(tr("Project Name"), this), 3, 0);
    grid->addWidget(m_nameEdit, 3, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Output Folder"), this), 4, 0);
    grid->addWidget(m_folderEdit, 4, 1);
    grid->addWidget(m_browseButton, 4, 2);
    grid->addWidget(m_warningLabel, 5, 0, 1, 3);
    grid->addWidget(m_listButton, 6, 0);

    m_useBox->setChecked(m_state ? m_state->exportEnabled() : true);
    m_offsetBox->setValue(m_state ? double(m_state->zOffset()) : 0.0);
    if (m_state) {
        m_nameEdit->setText(m_state->projectName());
        m_folderEdit->setText(m_state->outputFolder());
        m_folderBox->setChecked(m_state->saveProjectInFolder());
    }
    m_active = m_useBox->isChecked();
    // A form that opens unticked must look as it does after unticking, so this list has to match
    // the one in bindSignals(). The offset box is in neither and stays editable.
    const bool on = m_useBox->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_nameEdit), static_cast<QWidget*>(m_folderEdit),
                       static_cast<QWidget*>(m_browseButton), static_cast<QWidget*>(m_folderBox)})
        w->setEnabled(on);

    // The lambda reads the folder field each time it is called, so completions follow later edits
    // of the folder.
    WidgetHelpers::attachTntAutoComplete(m_nameEdit, [this] { return m_folderEdit->text(); });
    // A new folder offers that folder's projects as completions.
    connect(m_folderEdit, &QLineEdit::textChanged, this, [this] { emit m_nameEdit->textEdited(m_nameEdit->text()); });
    // Kept after the fills above: bound earlier, setText() and setChecked() could run handlers
    // that write to the state.
    bindSignals();
    refreshOverwriteWarning();
}

// Without a state no connection is made here, so the Browse and list buttons do nothing either.
void STLOutputWidget::bindSignals()
{
    if (!m_state)
        return;
    connect(m_useBox, &QCheckBox::toggled, this, [this](bool on) {
        m_state->setExportEnabled(on);
        setActive(on);
        for (QWidget* w : {static_cast<QWidget*>(m_nameEdit), static_cast<QWidget*>(m_folderEdit),
                           static_cast<QWidget*>(m_browseButton), static_cast<QWidget*>(m_folderBox)})
            w->setEnabled(on);
        refreshOverwriteWarning();
    });
    connect(m_offsetBox, &RelaxedDoubleSpinBox::debouncedValueChanged, this,
            [this](double v) { m_state->setZOffset(float(v)); });
    connect(m_folderBox, &QCheckBox::toggled, m_state, &OutputSTLState::setSaveProjectInFolder);
    // The state may keep something other than the text it was given, so the field is set again
    // from projectName() and shows what the state holds.
    connect(m_nameEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state->setProjectName(text);
        WidgetHelpers::syncLineEditPreserveCursor(m_nameEdit, m_state->projectName());
        refreshOverwriteWarning();
    });
    connect(m_folderEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state->setOutputFolder(text);
        WidgetHelpers::syncLineEditPreserveCursor(m_folderEdit, m_state->outputFolder());
        refreshOverwriteWarning();
    });
    // The blocker keeps setValue() from reporting the state's own value as a new edit.
    connect(m_state, &OutputSTLState::zOffsetChanged, this, [this] {
        const QSignalBlocker block(m_offsetBox);
        m_offsetBox->setValue(double(m_state->zOffset()));
    });
    connect(m_state, &OutputSTLState::projectNameChanged, this, [this] {
        WidgetHelpers::syncLineEditPreserveCursor(m_nameEdit, m_state->projectName());
        refreshOverwriteWarning();
    });
    connect(m_state, &OutputSTLState::outputFolderChanged, this, [this] {
        WidgetHelpers::syncLineEditPreserveCursor(m_folderEdit, m_state->outputFolder());
        refreshOverwriteWarning();
    });
    connect(m_state, &OutputSTLState::saveProjectInFolderChanged, this, [this] {
        const QSignalBlocker block(m_folderBox);
        m_folderBox->setChecked(m_state->saveProjectInFolder());
        refreshOverwriteWarning();
    });
    connect(m_browseButton, &QPushButton::clicked, this, &STLOutputWidget::onBrowseFolder);
    connect(m_listButton, &QPushButton::clicked, this, &STLOutputWidget::onShowExistingFiles);
}

// An empty folder is ruled out before QDir sees it, because QDir takes an empty path as the
// current directory and could find a project there. Typing " Vase.TNT " gives the name "Vase",
// which matches "vase.tnt" on disk; the warning then says "Vase.tnt", with the time of the file
// found.
void STLOutputWidget::refreshOverwriteWarning()
{
    const QString folder = m_folderEdit->text().trimmed();
    const QString name = stripProjectExtension(m_nameEdit->text().trimmed());
    if (m_useBox->isChecked() && !folder.isEmpty() && !name.isEmpty() && QDir(folder).exists()
        && folderHasProjectFile(folder, name)) {
        const QString file = QStringLiteral("%1.tnt").arg(name);
        // The project file as it is spelt in the folder (names match in any case).
        const QFileInfo info(existingFiles(folder, name).value(0));
        // existingFiles() puts the project first, so entry 0 is its path. If the file vanishes
        // after the listing, the invalid time shows as "unknown time".
        const QDateTime time = info.exists() ? info.lastModified() : QDateTime();
        const QString when = time.isValid() ? relativeTimeText(time) : tr("unknown time");
        m_warningLabel->setText(tr("Warning: saving will overwrite <b>%1</b> (last modified %2).").arg(file, when));
        m_warningLabel->setStyleSheet(QStringLiteral("color:#b34700;"));
        m_warningLabel->show();
        m_listButton->show();
        return;
    }
    m_warningLabel->hide();
    m_listButton->hide();
}

// Writes the choice to the state only; the outputFolderChanged handler fills the field and repeats
// the overwrite check. Cancelling gives an empty string, which leaves the old folder in place.
void STLOutputWidget::onBrowseFolder()
{
    if (!m_state)
        return;
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Choose Output Folder"), m_state->outputFolder(),
                                                             QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty())
        m_state->setOutputFolder(chosen);
}

// The order matters: refreshOverwriteWarning() takes the first entry as the project file.
// completeBaseName() cuts only the last extension, so "My.Cup.tnt" is compared as "My.Cup".
QStringList STLOutputWidget::existingFiles(const QString& folder, const QString& name)
{
    QStringList files;
    const QDir dir(folder);
    const QFileInfoList projects = dir.entryInfoList({QStringLiteral("*.tnt")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : projects) {
        if (info.completeBaseName().toLower() == name.toLower()) {
            files << info.absoluteFilePath();
            break;
        }
    }
    // This is a prefix match, so "Cup" finds "Cup.stl" and "Cup_Red.stl"; QDir's name filters
    // ignore case by default.
    const QFileInfoList stls =
        dir.entryInfoList({QStringLiteral("%1*.stl").arg(name)}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : stls)
        files << info.absoluteFilePath();
    return files;
}

// Reads the fields and the disk anew at the click, since files may have come or gone after the
// warning appeared. If the project file is gone, no dialog opens.
void STLOutputWidget::onShowExistingFiles()
{
    const QString folder = m_folderEdit->text().trimmed();
    const QString name = stripProjectExtension(m_nameEdit->text().trimmed());
    if (folder.isEmpty() || name.isEmpty() || !QDir(folder).exists() || !folderHasProjectFile(folder, name))
        return;
    showExistingFilesDialog(this, existingFiles(folder, name));
}

void STLOutputWidget::showExistingFilesDialog(QWidget* parent, const QStringList& files)
{
    if (files.isEmpty())
        return;
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("existingFilesDialog"));
    dialog.setWindowTitle(tr("Existing Files"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* table = new QTableWidget(int(files.size()), 4, &dialog);
    table->setHorizontalHeaderLabels({tr("Name"), tr("Modified"), tr("Age"), tr("Size")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < 4; ++c)
        table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    for (int row = 0; row < files.size(); ++row) {
        const QFileInfo info(files[row]);
        // A file removed since the listing still gets its row, with "unknown time" as its age and
        // a size of zero.
        const QDateTime time = info.exists() ? info.lastModified() : QDateTime();
        table->setItem(row, 0, new QTableWidgetItem(info.fileName()));
        table->setItem(row, 1, new QTableWidgetItem(QLocale::system().toString(time, QLocale::ShortFormat)));
        table->setItem(row, 2, new QTableWidgetItem(relativeTimeText(time)));
        table->setItem(row, 3, new QTableWidgetItem(fileSizeText(info.size())));
    }
    layout->addWidget(table);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(tr("Close"), &dialog);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    dialog.resize(600, 280);
    dialog.exec();
}

// The integer divisions drop the remainder: 119 seconds read "1 minute ago" and 47 hours "1 day
// ago".
QString STLOutputWidget::relativeTimeText(const QDateTime& time)
{
    if (!time.isValid())
        return tr("unknown time");
    const qint64 s = std::llabs(time.secsTo(QDateTime::currentDateTime()));
    auto plural = [](qint64 n) { return n == 1 ? QString() : QStringLiteral("s"); };
    if (s < 60)
        return tr("just now");
    if (s / 60 < 60)
        return tr("%1 minute%2 ago").arg(s / 60).arg(plural(s / 60));
    if (s / 3600 < 24)
        return tr("%1 hour%2 ago").arg(s / 3600).arg(plural(s / 3600));
    // Days run up to 13. At 14 days, 1209600 seconds, weeks take over with 2, so "1 week ago" does
    // not occur.
    if (s / 86400 < 14)
        return tr("%1 day%2 ago").arg(s / 86400).arg(plural(s / 86400));
    return tr("%1 week%2 ago").arg(s / 604800).arg(plural(s / 604800));
}

// Divides by 1024 until the value is below 1024 or GB is reached: 1536 bytes become 1.5 KB, and
// 1342177280 bytes pass through 1310720 KB and 1280 MB to 1.25 GB. The decimal sign follows the
// locale.
QString STLOutputWidget::fileSizeText(qint64 bytes)
{
    const QLocale locale;
    if (bytes < 1024)
        return tr("%1 B").arg(locale.toString(bytes));
    const double k = double(bytes) / 1024.0;
    if (k < 1024.0)
        return tr("%1 KB").arg(locale.toString(k, 'f', 1));
    const double m = k / 1024.0;
    if (m < 1024.0)
        return tr("%1 MB").arg(locale.toString(m, 'f', 1));
    return tr("%1 GB").arg(locale.toString(m / 1024.0, 'f', 2));
}

// Must match names by the same rule as existingFiles(), whose first entry is taken as the project
// once this returns true. STL files alone give false and so raise no warning.
bool STLOutputWidget::folderHasProjectFile(const QString& folder, const QString& name)
{
    const QFileInfoList projects =
        QDir(folder).entryInfoList({QStringLiteral("*.tnt")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : projects) {
        if (info.completeBaseName().toLower() == name.toLower())
            return true;
    }
    return false;
}

// Cuts one ending only: "Vase.TNT" has 8 characters and keeps 4, "Vase", while "a.tnt.tnt" gives
// "a.tnt". A bare ".tnt" leaves an empty name, which the callers treat as no name.
QString STLOutputWidget::stripProjectExtension(const QString& name)
{
    if (name.endsWith(QLatin1String(".tnt"), Qt::CaseInsensitive))
        return name.left(name.size() - 4);
    return name;
}
