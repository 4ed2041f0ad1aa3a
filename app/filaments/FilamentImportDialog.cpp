/*
 * Shows what an import would change in the library and lets the user choose a destination, a mode
 * and the entries to take. The constructor makes the controls, buildComparison turns a
 * FilamentImportComparison into rows, and UpdateImportType then sets which mode buttons can be
 * used. The entries map, filled by entryBox, links records to check boxes for CheckAll and
 * checkedEntries. The mode is stored only in the enabled and checked states of its buttons, from
 * which destinationType derives its answer together with the destination.
 */
#include "filaments/FilamentImportDialog.h"

#include "filaments/FilamentImportComparison.h"
#include "filaments/FilamentLibrary.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

constexpr int kSwatchSize = 15;
constexpr int kSectionStretch = 4;
// Compared as text with the current entry of destinationBox, so the list entry and the tests must
// share this one constant.
const QString kPersonalLibrary = QStringLiteral("Personal Library");

QLabel *sectionLabel(const QString &text, QWidget *parent)
{
    return new QLabel(text, parent);
}

} // namespace

FilamentImportDialog::FilamentImportDialog(FilamentLibrary *library, QJsonObject importObject, QString fileName,
                                           QWidget *parent)
    : QDialog(parent), library(library), fileName(std::move(fileName)), importObject(std::move(importObject))
{
    // The importObject parameter has been moved from by now and hides the member, hence this->.
    const QJsonValue list = this->importObject.value(QStringLiteral("Filaments"));
    // A null library or an empty or absent list ends here, before any widget is made;
    // destinationType tests for that.
    if (!library || !list.isArray() || list.toArray().isEmpty()) {
        reject();
        return;
    }

    setWindowTitle(QStringLiteral("Import Filament"));
    mainLayout = new QVBoxLayout(this);
    csvHelpLabel = new QLabel(
        QStringLiteral("Imported CSVs must have the following column headers:\n\tBrand, Type, Color, Name, TD\n"
                       "Optional Columns that will be read\n\tOwned, Uuid\nAll other columns will be ignored\n\n"
                       "Please Select the Location to Place this Filament\n"
                       "If it should replace or update an existing file, please choose which"),
        this);
    placementLabel = new QLabel(
        QStringLiteral("If this is a Vendor Supplied Library or Community Library,\n choose the proper folder to "
                       "copy it into.\n If you want these added directly to your personal library choose "
                       "Personal."),
        this);
    destinationBox = new QComboBox(this);
    // The first two texts double as folder names: UpdateImportType appends them to the library's
    // folder path.
    destinationBox->addItems({QStringLiteral("Vendor Libraries"), QStringLiteral("Community Libraries"),
                              kPersonalLibrary});
    destinationBox->setCurrentIndex(0);
    mainLayout->addWidget(csvHelpLabel);
    mainLayout->addWidget(placementLabel);
    mainLayout->addWidget(destinationBox);

    // These buttons have to exist before buildComparison runs, as addChangedRow asks
    // updateAllButton for its state. Their row is added after it and so sits below the list.
    replaceButton = new QPushButton(QStringLiteral("Replace Entire File"), this);
    updateSelectedButton = new QPushButton(QStringLiteral("Update Selected Entries"), this);
    updateAllButton = new QPushButton(QStringLiteral("Update All Entries"), this);
    importButton = new QPushButton(QStringLiteral("Import"), this);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);

    connect(destinationBox, &QComboBox::currentTextChanged, this, &FilamentImportDialog::UpdateImportType);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(importButton, &QPushButton::clicked, this, &QDialog::accept);

    // No mode is checked yet, so changed and name-matched rows start unchecked.
    buildComparison();

    auto *modeRow = new QHBoxLayout;
    modeGroup = new QButtonGroup(this);
    modeGroup->setExclusive(true);
    for (QPushButton *button : {replaceButton, updateSelectedButton, updateAllButton}) {
        button->setCheckable(true);
        button->setChecked(button == replaceButton);
        modeGroup->addButton(button);
        button->setEnabled(false);
        connect(button, &QPushButton::clicked, this, &FilamentImportDialog::SetScrollVisible);
        modeRow->addWidget(button);
    }
    // The signal also arrives when the exclusive group switches this button off, which CheckAll
    // ignores.
    connect(updateAllButton, &QPushButton::toggled, this, &FilamentImportDialog::CheckAll);
    mainLayout->addLayout(modeRow);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(importButton);
    buttonRow->addWidget(cancelButton);
    mainLayout->addLayout(buttonRow);

    // The box got its first entry before its signal was connected, so the button states for that
    // entry are worked out by a direct call.
    UpdateImportType(destinationBox->currentText());
}

FilamentImportDialog::~FilamentImportDialog()
{
    // With the list's layout gone first, each row widget that is freed no
    // longer searches the whole list to leave it: closing stays quick for
    // imports of thousands of rows.
    if (comparisonArea && comparisonArea->widget())
        delete comparisonArea->widget()->layout();
}

QWidget *FilamentImportDialog::swatch(const QColor &colour, QWidget *parent) const
{
    auto *widget = new QWidget(parent);
    widget->setFixedSize(kSwatchSize, kSwatchSize);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    return widget;
}

QLabel *FilamentImportDialog::summary(const FilamentDefPtr &record, QWidget *parent) const
{
    QString text = record->toolTip(true);
    if (FilamentImportComparison::isDamaged(record))
        text = QStringLiteral("Damaged entry (no brand): ") + text;
    auto *label = new QLabel(parent);
    // Brands and names come from files: never read them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

QCheckBox *FilamentImportDialog::entryBox(const FilamentDefPtr &record, bool checked, QWidget *parent)
{
    auto *box = new QCheckBox(parent);
    if (FilamentImportComparison::isDamaged(record)) {
        // A damaged entry is shown so the user knows of it, but never taken.
        box->setChecked(false);
        box->setEnabled(false);
        box->setToolTip(QStringLiteral("This entry is not a readable filament and cannot be imported."));
    } else {
        box->setChecked(checked);
    }
    entries[record] = box;
    return box;
}

// Row widgets are made without a parent and adopted through their row's
// layout: a widget made as a child of the list's widget would make every
// addition search the whole list first.
void FilamentImportDialog::addChangedRow(QVBoxLayout *list, const FilamentDefPtr &incoming,
                                         const FilamentDefPtr &existing, int &widest)
{
    QWidget *parent = nullptr;
    auto *row = new QHBoxLayout;
    // The row joins the list while still empty, so that each addWidget below gives its widget a
    // parent at once.
    list->addLayout(row);
    QCheckBox *box = entryBox(incoming, updateAllButton->isChecked(), parent);
    QWidget *incomingSwatch = swatch(incoming->color, parent);
    QLabel *incomingText = summary(incoming, parent);
    QWidget *existingSwatch = swatch(existing->color, parent);
    QLabel *existingText = summary(existing, parent);
    row->addWidget(box);
    row->addWidget(incomingSwatch);
    row->addWidget(incomingText, 1);
    row->addWidget(existingSwatch);
    row->addWidget(existingText, 1);
    // Sums half the width of each widget in whole pixels, so a 15 pixel swatch adds 7. The row is
    // not laid out yet, which makes this a rough guide and not the final width.
    int estimate = 0;
    for (QWidget *widget : {static_cast<QWidget *>(box), incomingSwatch, static_cast<QWidget *>(incomingText),
                            existingSwatch, static_cast<QWidget *>(existingText)})
        estimate += widget->width() / 2;
    widest = std::max(widest, estimate);
}

// New records start checked, unlike changed ones, though entryBox still leaves a damaged one
// unchecked.
void FilamentImportDialog::addNewRow(QVBoxLayout *list, const FilamentDefPtr &record)
{
    QWidget *parent = nullptr;
    auto *row = new QHBoxLayout;
    list->addLayout(row);
    row->addWidget(entryBox(record, true, parent));
    row->addWidget(swatch(record->color, parent));
    row->addWidget(summary(record, parent), 1);
}

// These rows have no check box, since the import holds no record to take. The value of widest must
// be final by now, so they come after the changed and name-matched rows; 400 gives an indent of
// 100 pixels, and without such rows it is 0.
void FilamentImportDialog::addMissingRow(QVBoxLayout *list, const FilamentDefPtr &record, int widest)
{
    QWidget *parent = nullptr;
    auto *row = new QHBoxLayout;
    list->addLayout(row);
    row->addSpacerItem(new QSpacerItem(widest / 4, kSwatchSize, QSizePolicy::Fixed, QSizePolicy::Fixed));
    row->addWidget(swatch(record->color, parent));
    row->addWidget(summary(record, parent), 1);
}

// Fills the list in the order changed, name-matched, new, missing, and counts the rows as it goes.
// Needs a non-null library and mainLayout, both settled by the constructor before the call.
void FilamentImportDialog::buildComparison()
{
    const FilamentImportComparison comparison =
        FilamentImportComparison::build(*library, importObject.value(QStringLiteral("Filaments")).toArray(),
                                        fileName);

    // Made without a parent; the scroll area becomes its owner at setWidget.
    auto *content = new QWidget;
    auto *list = new QVBoxLayout(content);
    int widest = 0;
    int rows = 0;

    list->addWidget(sectionLabel(QStringLiteral("Existing Filaments"), content), kSectionStretch);
    list->addWidget(sectionLabel(QStringLiteral("Main Library:"), content), kSectionStretch);
    auto *heading = new QHBoxLayout;
    heading->addWidget(new QLabel(QStringLiteral("Imported"), content));
    heading->addWidget(new QLabel(QStringLiteral("Existing"), content));
    list->addLayout(heading);
    for (const QString &path : comparison.matchingFiles) {
        auto *label = sectionLabel(QStringLiteral("Checking: ") + path, content);
        label->setTextFormat(Qt::PlainText);
        list->addWidget(label, kSectionStretch);
    }
    for (const FilamentImportComparison::PairMap &group : comparison.groups) {
        for (const auto &[incoming, existing] : group) {
            addChangedRow(list, incoming, existing, widest);
            ++rows;
        }
    }

    list->addWidget(sectionLabel(QStringLiteral("Name Matches"), content), kSectionStretch);
    for (const auto &[record, matches] : comparison.nameMatched) {
        for (const FilamentDefPtr &match : matches) {
            addChangedRow(list, record, match, widest);
            ++rows;
        }
    }

    list->addWidget(sectionLabel(QStringLiteral("New Filaments"), content), kSectionStretch);
    for (const FilamentDefPtr &record : comparison.newRecords) {
        addNewRow(list, record);
        ++rows;
    }

    list->addWidget(sectionLabel(QStringLiteral("Import File is Missing These Filaments"), content),
                    kSectionStretch);
    for (const auto &[path, lacking] : comparison.missing) {
        auto *label = new QLabel(content);
        label->setTextFormat(Qt::PlainText);
        label->setText(QStringLiteral("Missing in: ") + path);
        list->addWidget(label, 0);
        for (const FilamentDefPtr &record : lacking) {
            addMissingRow(list, record, widest);
            ++rows;
        }
    }

    // With widest at 900 the dialog is at least 500 pixels wide; without compared rows the floor
    // is 50.
    setMinimumWidth(widest / 2 + 50);

    comparisonArea = new QScrollArea(this);
    // The area will not resize its content, so adjustSize has to give the content its size before
    // setWidget.
    comparisonArea->setWidgetResizable(false);
    comparisonArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    comparisonArea->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    content->adjustSize();
    comparisonArea->setWidget(content);
    mainLayout->addWidget(comparisonArea);

    // The section headings are there even without rows, so the row count decides whether a plain
    // message takes the place of the list.
    if (rows == 0) {
        comparisonArea->hide();
        nothingLabel = new QLabel(QStringLiteral("No New or Modified Filaments Would Be Imported"), this);
        mainLayout->addWidget(nothingLabel);
    }
}

// Sets the mode buttons for the destination named by text. Outside the personal library they can
// be used only if that folder already holds a file of the import's name; otherwise all three are
// disabled, which destinationType reads as adding a new file. An empty file name counts as not
// existing.
void FilamentImportDialog::UpdateImportType(QString text)
{
    if (text != kPersonalLibrary) {
        const QString folder = library->libraryFolderPath() + QStringLiteral("/") + text;
        const bool exists = QDir(folder).exists(fileName) && !fileName.isEmpty();
        if (exists)
            qDebug().noquote() << fileName + " already exists in the folder";
        replaceButton->setText(exists ? QStringLiteral("Replace") : QStringLiteral("Add New File"));
        for (QPushButton *button : {replaceButton, updateSelectedButton, updateAllButton})
            button->setEnabled(exists);
        return;
    }
    // Only the enabled state changes: the replace button may stay checked, which is why
    // destinationType tests for the personal library first.
    replaceButton->setEnabled(false);
    updateSelectedButton->setEnabled(true);
    updateAllButton->setEnabled(true);
}

void FilamentImportDialog::CheckAll(bool selected)
{
    // Leaving the mode keeps the checks as they are, so the user can go on from a full selection.
    if (!selected)
        return;
    for (const auto &[record, box] : entries) {
        if (box->isEnabled())
            box->setChecked(true);
    }
}

void FilamentImportDialog::SetScrollVisible(bool /*hidden*/)
{
    // The mode buttons report here; the comparison stays as it is.
}

// Both update modes give UpdateEntries, as they differ only in which boxes get checked. A vendor
// folder that already has the file gives ReplaceFile with the replace button checked and
// UpdateEntries otherwise; without the file the result is AddNewFile, even though the replace
// button is checked.
unsigned FilamentImportDialog::destinationType() const
{
    if (!replaceButton)
        return UpdateEntries;
    // The personal library is no file to replace: its entries are always
    // updated, whichever mode button the greyed replace button left checked.
    if (destinationBox->currentText() == kPersonalLibrary)
        return UpdateEntries;
    // The enabled state stands for a file of that name being in the folder, as UpdateImportType
    // left it.
    if (replaceButton->isEnabled())
        return replaceButton->isChecked() ? ReplaceFile : UpdateEntries;
    return AddNewFile;
}

QList<FilamentDefPtr> FilamentImportDialog::checkedEntries() const
{
    QList<FilamentDefPtr> result;
    // The result follows the order of the entries map, not of the rows. Damaged records are tested
    // again although their boxes start unchecked and disabled, so taking them does not depend on
    // the box state alone.
    for (const auto &[record, box] : entries) {
        if (box->isChecked() && !FilamentImportComparison::isDamaged(record))
            result.append(record);
    }
    return result;
}
