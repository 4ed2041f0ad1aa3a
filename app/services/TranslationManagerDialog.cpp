/*
 * Lists the user's catalogues and localized documents, and imports or removes them.
 * refreshTranslationList() empties the list and reads the folder on a pool thread; showFound()
 * then turns the paths into m_entries and list rows on the dialog's own thread. A row's number is
 * the index of its entry in m_entries, and onRemoveClicked() relies on that to find the path.
 * Import and removal change files only and then start a new refresh instead of editing the rows.
 * The mode decides which kinds are read, offered and accepted.
 */
#include "services/TranslationManagerDialog.h"

#include "services/TranslationManager.h"

#include "startup/AppIdentity.h"
#include "startup/FileCopying.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Decides both which documents are listed and which may be imported. The filter texts in
// importFileFilters() repeat these extensions by hand and have to be kept in step.
const QStringList LocalizedExtensions = {"html", "json", "txt", "xml", "css", "js", "md"};

QString dialogConfigurationFolder()
{
    return AppIdentity::configurationDirectory();
}

QStringList localizedWildcards()
{
    QStringList wildcards;
    for (const QString &extension : LocalizedExtensions)
        wildcards << QStringLiteral("*.") + extension;
    return wildcards;
}

// Accepts names with and without a variant, while catalogueVariantRule() needs one;
// readCatalogueName() uses that difference to tell the two forms apart.
const QRegularExpression &catalogueFindRule()
{
    static const QRegularExpression rule(QStringLiteral("Tintara_[a-z]{2}(_[a-zA-Z0-9]+)?\\.qm"));
    return rule;
}

const QRegularExpression &catalogueVariantRule()
{
    static const QRegularExpression rule(QStringLiteral("Tintara_([a-z]{2})_([a-zA-Z0-9]+)\\.qm"));
    return rule;
}

// Works on the whole file name: "page_de.html" and "page_de_deepl.html" pass, "page.html" does
// not.
const QRegularExpression &localizedFindRule()
{
    static const QRegularExpression rule(QStringLiteral("^.+_[a-z]{2}(?:_[a-zA-Z0-9]+)?\\..+$"));
    return rule;
}

// Works on the name without its last suffix, so the language and variant have to stand at the very
// end.
const QRegularExpression &localizedReadRule()
{
    static const QRegularExpression rule(QStringLiteral("_([a-z]{2})(?:_([a-zA-Z0-9]+))?$"));
    return rule;
}

// Also captures the part before the language, from which localizedFileDisplayName() rebuilds the
// document's name.
const QRegularExpression &localizedShowRule()
{
    static const QRegularExpression rule(QStringLiteral("^(.+)_([a-z]{2})(?:_([a-zA-Z0-9]+))?$"));
    return rule;
}

// Anchored at both ends, because an import may bring any file name, while the listing has already
// been narrowed by a wildcard.
const QRegularExpression &catalogueImportRule()
{
    static const QRegularExpression rule(QStringLiteral("^Tintara_[a-z]{2}(_[a-zA-Z0-9]+)?\\.qm$"));
    return rule;
}

const QRegularExpression &localizedImportRule()
{
    static const QRegularExpression rule(QStringLiteral("^.+_[a-z]{2}(_[a-zA-Z0-9]+)?\\..+$"));
    return rule;
}

// Language and variant of a catalogue's file name; false when it is none.
bool readCatalogueName(const QString &name, QString &language, QString &variant)
{
    const QRegularExpressionMatch match = catalogueVariantRule().match(name);
    if (match.hasMatch()) {
        language = match.captured(1);
        variant = match.captured(2);
        return true;
    }
    if (name.startsWith(QLatin1String("Tintara_")) && name.endsWith(QLatin1String(".qm"))) {
        // 8 is the length of "Tintara_" and 3 that of ".qm", so "Tintara_de.qm" leaves the two
        // characters "de".
        language = name.mid(8, name.size() - 8 - 3);
        variant = QStringLiteral("default");
        return true;
    }
    return false;
}

// Localized documents are imported into the configuration folder itself and
// looked up there and in "translations"; no other folder is looked at, so
// the user's profiles, filaments, logs and device files are never offered.
void collectLocalized(const QString &folder, QStringList &paths)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    for (const QFileInfo &file : dir.entryInfoList(localizedWildcards(), QDir::Files, QDir::Unsorted)) {
        if (localizedFindRule().match(file.fileName()).hasMatch())
            paths << file.absoluteFilePath();
    }
}

// Uses nothing but its argument, as does localizedFilesIn(), so both can run on the pool thread
// without touching the dialog.
QStringList translationFilesIn(const QString &configFolder)
{
    QStringList paths;
    const QDir dir(configFolder + QStringLiteral("/translations"));
    if (!dir.exists())
        return paths;
    for (const QFileInfo &file :
         dir.entryInfoList({QStringLiteral("Tintara_*.qm")}, QDir::Files, QDir::Unsorted)) {
        if (catalogueFindRule().match(file.fileName()).hasMatch())
            paths << file.absoluteFilePath();
    }
    return paths;
}

QStringList localizedFilesIn(const QString &configFolder)
{
    QStringList paths;
    collectLocalized(configFolder, paths);
    collectLocalized(configFolder + QStringLiteral("/translations"), paths);
    return paths;
}

QString languageName(const QString &code)
{
    return QLocale::languageToString(QLocale(code).language());
}

} // namespace

// A mode outside the three known ones is tolerated: the header stays blank, the list stays empty
// and no file passes the import check.
TranslationManagerDialog::TranslationManagerDialog(int mode, QWidget *parent)
    : QDialog(parent)
    , m_mode(mode)
    , m_picker([](QWidget *owner, const QString &title, const QString &filters) {
        // The file dialog sits behind a callable, so onImportClicked() depends only on a list of
        // paths coming back, empty when the user cancels.
        return QFileDialog::getOpenFileNames(owner, title, QString(), filters);
    })
{
    switch (m_mode) {
    case Translations:
        setWindowTitle(tr("Manage Translations"));
        break;
    case LocalizedFiles:
        setWindowTitle(tr("Manage Localized Files"));
        break;
    case Both:
        setWindowTitle(tr("Manage Translation & Localized Files"));
        break;
    default:
        break;
    }
    setMinimumSize(500, 400);
    // The widgets have to exist before the first refresh, which clears the list and sets the state
    // of the remove button.
    buildUi();
    refreshTranslationList();
}

void TranslationManagerDialog::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    QString header;
    if (m_mode == Translations)
        header = tr("Manage user translation files:");
    else if (m_mode == LocalizedFiles)
        header = tr("Manage localized content files:");
    else if (m_mode == Both)
        header = tr("Manage translation and localized files:");
    m_header = new QLabel(header, this);
    layout->addWidget(m_header);

    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(m_list);

    auto *buttons = new QHBoxLayout;
    m_importButton = new QPushButton(tr("Import Files..."), this);
    m_removeButton = new QPushButton(tr("Remove Selected"), this);
    // Nothing is selected yet; onSelectionChanged() enables the button from then on.
    m_removeButton->setEnabled(false);
    m_closeButton = new QPushButton(tr("Close"), this);
    buttons->addWidget(m_importButton);
    buttons->addStretch();
    buttons->addWidget(m_removeButton);
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);

    connect(m_list, &QListWidget::itemSelectionChanged, this, &TranslationManagerDialog::onSelectionChanged);
    connect(m_importButton, &QPushButton::clicked, this, &TranslationManagerDialog::onImportClicked);
    connect(m_removeButton, &QPushButton::clicked, this, &TranslationManagerDialog::onRemoveClicked);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

QString TranslationManagerDialog::variantDisplayName(const QString &variant)
{
    return TranslationManager::variantDisplayName(variant, "TranslationManagerDialog");
}

QStringList TranslationManagerDialog::findTranslationFiles()
{
    return translationFilesIn(dialogConfigurationFolder());
}

QStringList TranslationManagerDialog::findLocalizedFiles()
{
    return localizedFilesIn(dialogConfigurationFolder());
}

// "de" gives "German" with the variant "default" and "German (DeepL)" with "deepl".
QString TranslationManagerDialog::translationDisplayName(const QString &language, const QString &variant)
{
    const QString name = languageName(language);
    if (variant == QLatin1String("default"))
        return name;
    return QStringLiteral("%1 (%2)").arg(name, variantDisplayName(variant));
}

QString TranslationManagerDialog::localizedFileDisplayName(const QString &path)
{
    const QFileInfo info(path);
    const QRegularExpressionMatch match = localizedShowRule().match(info.completeBaseName());
    if (!match.hasMatch())
        return info.fileName();
    const QString document = QStringLiteral("%1.%2").arg(match.captured(1), info.suffix());
    const QString variant = match.captured(3);
    if (!variant.isEmpty() && variant != QLatin1String("default"))
        return QStringLiteral("%1 (%2 - %3)").arg(document, languageName(match.captured(2)), variantDisplayName(variant));
    return QStringLiteral("%1 (%2)").arg(document, languageName(match.captured(2)));
}

QList<TranslationManagerDialog::FileEntry> TranslationManagerDialog::translationEntries(const QStringList &paths,
                                                                                     const QString &rowFormat)
{
    QList<FileEntry> entries;
    for (const QString &path : paths) {
        QString language;
        QString variant;
        // A name that cannot be read gets no entry, unlike in localizedEntries(), which keeps
        // every path it is given.
        if (!readCatalogueName(QFileInfo(path).fileName(), language, variant))
            continue;
        entries.append({path, language, variant, rowFormat.arg(translationDisplayName(language, variant)),
                        QStringLiteral("translation")});
    }
    return entries;
}

QList<TranslationManagerDialog::FileEntry> TranslationManagerDialog::localizedEntries(const QStringList &paths,
                                                                                   const QString &rowFormat)
{
    QList<FileEntry> entries;
    for (const QString &path : paths) {
        const QRegularExpressionMatch match = localizedReadRule().match(QFileInfo(path).completeBaseName());
        // These values stay when the rule finds no language at the end of the base name.
        // "page_de.min.html" is such a case: the listing accepts it, but its base name is
        // "page_de.min", so it is listed under its file name with the language "unknown".
        QString language = QStringLiteral("unknown");
        QString variant = QStringLiteral("default");
        if (match.hasMatch()) {
            language = match.captured(1);
            if (!match.captured(2).isEmpty())
                variant = match.captured(2);
        }
        entries.append({path, language, variant, rowFormat.arg(localizedFileDisplayName(path)),
                        QStringLiteral("localized")});
    }
    return entries;
}

void TranslationManagerDialog::refreshTranslationList()
{
    // The old rows go at once, so nothing stale can be selected for removal
    // while the folder is read again.
    m_list->clear();
    m_entries.clear();
    // With no row selected this disables the remove button for the time of the reading.
    onSelectionChanged();
    // Each refresh takes a new number, which makes the result of any earlier one still running
    // void. It is raised before the mode check, so the early return voids earlier results as well.
    const int generation = ++m_generation;
    if (m_mode != Translations && m_mode != LocalizedFiles && m_mode != Both) {
        m_refreshing = false;
        emit listRefreshed();
        return;
    }
    m_refreshing = true;

    // The folder is read on the thread pool; the window stays responsive on
    // a slow or network home folder.
    const QString folder = dialogConfigurationFolder();
    const bool catalogues = m_mode != LocalizedFiles;
    const bool documents = m_mode != Translations;
    // As a child of the dialog the watcher goes with it, so no result is delivered to a dialog
    // that has been destroyed.
    auto *watcher = new QFutureWatcher<FoundFiles>(this);
    // Connected before setFuture(), so that even a very quick reading cannot finish unnoticed.
    connect(watcher, &QFutureWatcher<FoundFiles>::finished, this, [this, watcher, generation] {
        // Deletion waits for the event loop, so the result can still be taken from the watcher
        // below.
        watcher->deleteLater();
        if (generation != m_generation)
            return; // a later refresh has taken over
        showFound(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([folder, catalogues, documents] {
        FoundFiles found;
        if (catalogues)
            found.translations = translationFilesIn(folder);
        if (documents)
            found.localized = localizedFilesIn(folder);
        return found;
    }));
}

// Entries are complete, and in the mixed mode sorted, before addRows() runs; sorting them
// afterwards would break the match between row and entry.
void TranslationManagerDialog::showFound(const FoundFiles &found)
{
    m_list->clear();
    if (m_mode == Translations) {
        m_entries = translationEntries(found.translations, QStringLiteral("%1"));
        addRows();
        if (m_entries.isEmpty())
            addPlaceholder(tr("No user translation files found"));
    } else if (m_mode == LocalizedFiles) {
        m_entries = localizedEntries(found.localized, QStringLiteral("%1"));
        addRows();
        if (m_entries.isEmpty())
            addPlaceholder(tr("No localized files found"));
    } else {
        m_entries = translationEntries(found.translations, QStringLiteral("[Translation] %1"))
                    + localizedEntries(found.localized, QStringLiteral("[Localized] %1"));
        // Types are compared as words, so "localized" comes before "translation" and all documents
        // stand above the catalogues; within a type the shown text decides.
        std::sort(m_entries.begin(), m_entries.end(), [](const FileEntry &a, const FileEntry &b) {
            if (a.type != b.type)
                return a.type < b.type;
            return a.displayText < b.displayText;
        });
        addRows();
        if (m_entries.isEmpty())
            addPlaceholder(tr("No translation or localized files found"));
    }
    // Cleared before the signal goes out, so whoever receives listRefreshed() finds the refresh
    // finished.
    m_refreshing = false;
    onSelectionChanged();
    emit listRefreshed();
}

void TranslationManagerDialog::addRows()
{
    for (const FileEntry &entry : m_entries) {
        // Giving the list as parent appends the item and makes the list its owner.
        auto *item = new QListWidgetItem(entry.displayText, m_list);
        // The tooltip tells apart rows with the same text, such as one document present in both
        // the configuration folder and its "translations".
        item->setToolTip(entry.path);
    }
}

void TranslationManagerDialog::addPlaceholder(const QString &text)
{
    auto *item = new QListWidgetItem(text, m_list);
    // A disabled row cannot be picked by the user. It also has no entry in m_entries, so
    // onRemoveClicked() would pass over it by its row number.
    item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
}

void TranslationManagerDialog::onSelectionChanged()
{
    // One enabled row in the selection is enough.
    bool usable = false;
    for (QListWidgetItem *item : m_list->selectedItems())
        usable = usable || (item->flags() & Qt::ItemIsEnabled);
    m_removeButton->setEnabled(usable);
}

// The filters only help with choosing. "All Files" lets any name through, so isValidImportFile()
// checks every path again.
QString TranslationManagerDialog::importFileFilters() const
{
    const QString translations = tr("Translation Files (*.qm)");
    const QString localized = tr("Localized Files (*.html *.json *.txt *.xml *.css *.js *.md)");
    const QString all = tr("All Files (*)");
    QStringList filters;
    if (m_mode == Translations) {
        filters = {translations, all};
    } else if (m_mode == LocalizedFiles) {
        filters = {localized,
                   tr("HTML Files (*.html)"),
                   tr("JSON Files (*.json)"),
                   tr("Text Files (*.txt)"),
                   tr("XML Files (*.xml)"),
                   tr("CSS Files (*.css)"),
                   tr("JavaScript Files (*.js)"),
                   tr("Markdown Files (*.md)"),
                   all};
    } else if (m_mode == Both) {
        filters = {translations, localized, tr("All Supported Files (*.qm *.html *.json *.txt *.xml *.css *.js *.md)"),
                   all};
    }
    // Two semicolons are the separator QFileDialog expects between filters.
    return filters.join(QStringLiteral(";;"));
}

bool TranslationManagerDialog::isValidImportFile(const QString &path) const
{
    const QFileInfo info(path);
    // The lower case applies to the extension alone; the name rules still see the original
    // spelling. "page_de.HTML" is therefore accepted, while "Tintara_de.QM" fails on the rule's
    // ".qm".
    const QString extension = info.suffix().toLower();
    const QString name = info.fileName();
    auto catalogue = [&] {
        return extension == QLatin1String("qm") && catalogueImportRule().match(name).hasMatch();
    };
    auto localized = [&] {
        return LocalizedExtensions.contains(extension) && localizedImportRule().match(name).hasMatch();
    };
    if (m_mode == Translations)
        return catalogue();
    if (m_mode == LocalizedFiles)
        return localized();
    // In the mixed mode the extension picks the rule, so a badly named ".qm" file is refused and
    // not tried as a document.
    if (m_mode == Both)
        return extension == QLatin1String("qm") ? catalogue() : localized();
    return false;
}

// Catalogues go where loadLanguage() searches and documents where localizedPathFor() looks first.
// The comparison needs no lower case, as isValidImportFile() lets only a lower-case ".qm" through.
QString TranslationManagerDialog::targetDirectoryFor(const QString &suffix)
{
    if (suffix == QLatin1String("qm"))
        return dialogConfigurationFolder() + QStringLiteral("/translations");
    return dialogConfigurationFolder();
}

bool TranslationManagerDialog::copyFileToTarget(const QString &source, const QString &target)
{
    const QString folder = QFileInfo(target).absolutePath();
    // The "translations" folder need not exist before the first import; mkpath() also creates
    // missing parents.
    if (!QDir(folder).exists()) {
        qWarning().noquote() << "Target Directory " + folder + " Does not exist.  Creating it.";
        if (!QDir().mkpath(folder)) {
            qWarning() << "Failed to create Target Directory";
            return false;
        }
    }
    // The existing file is replaced only once the new copy is complete, so a
    // failed copy leaves it as it was.
    if (QFileInfo::exists(target))
        qWarning() << "Replacing existing file" << target;
    QString error;
    const bool copied = FileCopying::copyFileReplacing(source, target, &error);
    qDebug().noquote() << "Copied " + source + " to " + target + " with status: "
                              + (copied ? QStringLiteral("Success") : QStringLiteral("Failure"));
    if (!copied)
        qWarning().noquote() << error;
    return copied;
}

void TranslationManagerDialog::onImportClicked()
{
    // From here on the steps are: check the names, ask once for the whole import, copy file by
    // file with a question for each existing target, then report and refresh.
    const QStringList chosen = m_picker(this, tr("Import Files"), importFileFilters());
    if (chosen.isEmpty())
        return;

    QStringList valid;
    QStringList invalid;
    // Unsuitable files are reported but do not stop the import; the valid ones go on to the next
    // question.
    for (const QString &path : chosen) {
        if (isValidImportFile(path))
            valid << path;
        else
            invalid << QFileInfo(path).fileName();
    }
    if (!invalid.isEmpty()) {
        QString text = tr("The following files are not valid for import:\n\n");
        for (const QString &name : invalid)
            text += QStringLiteral("- ") + name + QLatin1Char('\n');
        text += tr("\nOnly properly named localized files can be imported.");
        QMessageBox::warning(this, tr("Invalid Files"), text, QMessageBox::Ok);
    }
    if (valid.isEmpty())
        return;

    const QString question = valid.size() == 1
                                 ? tr("Import 1 file to the user configuration directory?")
                                 : tr("Import %1 files to the user configuration directory?").arg(valid.size());
    if (QMessageBox::question(this, tr("Confirm Import"), question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::Yes)
        != QMessageBox::Yes)
        return;

    QStringList imported;
    QStringList skipped;
    QStringList failed;
    // Once set, existing targets are replaced without asking for the rest of this import; the next
    // import asks again.
    bool yesToAll = false;
    for (qsizetype i = 0; i < valid.size(); ++i) {
        const QFileInfo source(valid.at(i));
        const QString target = QDir(targetDirectoryFor(source.suffix())).filePath(source.fileName());
        // Checked just before each copy and not up front, so a second chosen file with the same
        // name meets the copy of the first and asks as well.
        if (QFileInfo::exists(target) && !yesToAll) {
            const auto answer = QMessageBox::question(
                this, tr("File Exists"),
                tr("The file '%1' already exists. Do you want to overwrite it?").arg(source.fileName()),
                QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll,
                QMessageBox::NoButton);
            if (answer == QMessageBox::No) {
                skipped << source.fileName();
                continue;
            }
            if (answer == QMessageBox::NoToAll) {
                for (qsizetype j = i; j < valid.size(); ++j)
                    skipped << QFileInfo(valid.at(j)).fileName();
                break;
            }
            // Does not leave the loop turn: the current file is copied too.
            if (answer == QMessageBox::YesToAll)
                yesToAll = true;
        }
        // A failed copy is noted and the loop goes on, so one unreadable file does not hold up the
        // others.
        if (copyFileToTarget(source.absoluteFilePath(), target))
            imported << source.fileName();
        else
            failed << source.fileName();
    }

    auto section = [](const QString &heading, const QStringList &names) {
        QString text = heading;
        for (const QString &name : names)
            text += QStringLiteral("- ") + name + QLatin1Char('\n');
        return text;
    };
    QString report;
    if (!imported.isEmpty())
        report += section(tr("Successfully imported %1 file(s):\n").arg(imported.size()), imported) + QLatin1Char('\n');
    if (!skipped.isEmpty())
        report += section(tr("Skipped %1 file(s) (already exist):\n").arg(skipped.size()), skipped) + QLatin1Char('\n');
    if (!failed.isEmpty())
        report += section(tr("Failed to import %1 file(s):\n").arg(failed.size()), failed);
    // A single failure turns the whole report into a warning, which also lists what was imported.
    // If every file was skipped, no report appears.
    if (!failed.isEmpty())
        QMessageBox::warning(this, tr("Import Results"), report, QMessageBox::Ok);
    else if (!imported.isEmpty())
        QMessageBox::information(this, tr("Import Complete"), report, QMessageBox::Ok);

    // Without a successful copy the folder is unchanged, so the list and its selection can stay.
    if (!imported.isEmpty())
        refreshTranslationList();
}

// onRemoveClicked() puts this word into its questions and forms the plural with an "s", so three
// catalogues are asked about as "3 translation files".
QString TranslationManagerDialog::removalWord() const
{
    if (m_mode == Translations)
        return tr("translation file");
    if (m_mode == LocalizedFiles)
        return tr("localized file");
    if (m_mode == Both)
        return tr("file");
    return {};
}

void TranslationManagerDialog::onRemoveClicked()
{
    // Paths and texts are copied out before the question opens, so the removal does not depend on
    // the rows staying in place while it is shown.
    QStringList paths;
    QStringList texts;
    for (QListWidgetItem *item : m_list->selectedItems()) {
        const int row = m_list->row(item);
        // Guards the match of row and entry: the placeholder is row 0 of an empty m_entries and is
        // passed over here.
        if (row < 0 || row >= m_entries.size())
            continue;
        paths << m_entries.at(row).path;
        texts << m_entries.at(row).displayText;
    }
    if (paths.isEmpty())
        return;

    // The single form gives both values to one arg() call, so a "%1" inside a file's text is not
    // replaced in turn.
    const QString question =
        paths.size() == 1
            ? tr("Are you sure you want to remove this %1?\n\n%2\n\nThis action cannot be undone.")
                  .arg(removalWord(), texts.first())
            : tr("Are you sure you want to remove %1 %2s?\n\nThis action cannot be undone.")
                  .arg(paths.size())
                  .arg(removalWord());
    // No is the default button here, unlike in the import question, because a removed file cannot
    // be brought back.
    if (QMessageBox::question(this, tr("Confirm Removal"), question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No)
        != QMessageBox::Yes)
        return;

    QStringList failed;
    for (const QString &path : paths) {
        // A file that has vanished since the listing counts as a failure too, and the remaining
        // paths are still tried.
        if (!QFileInfo::exists(path) || !QFile::remove(path))
            failed << path;
    }
    // After a partial failure only the failed files are named; the success messages appear only
    // when every path was removed.
    if (!failed.isEmpty()) {
        QString text = tr("Failed to remove %1 file(s):\n").arg(failed.size());
        for (const QString &path : failed)
            text += QStringLiteral("\n- ") + QFileInfo(path).fileName();
        QMessageBox::warning(this, tr("Removal Error"), text, QMessageBox::Ok);
    } else if (paths.size() == 1) {
        QMessageBox::information(this, tr("Success"), tr("File removed successfully."), QMessageBox::Ok);
    } else {
        QMessageBox::information(this, tr("Success"), tr("%1 files removed successfully.").arg(paths.size()),
                                 QMessageBox::Ok);
    }
    // Runs after failures as well, since some of the files may be gone and a vanished one should
    // leave the list.
    refreshTranslationList();
}
