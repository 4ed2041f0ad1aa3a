// Listing, importing and removing translation catalogues and localized
// documents in the configuration folder, with every question answered
// through the real message boxes.

#include "../support/FileSizeLimit.h"
#include "services/TranslationManagerDialog.h"
#include "startup/AppIdentity.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

using Dialog = TranslationManagerDialog;

// Answers each message box that opens with the next scripted button (OK or
// Yes when the script has run out) and records its title and text.
class BoxAnswerer : public QObject
{
public:
    // One answered box, copied before the click because the box may be gone afterwards.
    struct Seen
    {
        QString title;
        QString text;
    };
    // In the order the boxes were answered. It keeps growing until a test clears it between two
    // steps.
    QList<Seen> seen;
    // Used up from the front, one per box. A button the box does not have is used up too, and the
    // box then gets OK or Yes.
    QList<QMessageBox::StandardButton> answers;

    // The code under test blocks inside a modal box, but the box runs its own event loop, so the
    // timer still fires there and can press a button. An answerer must therefore exist before the
    // click that opens the first box.
    BoxAnswerer()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // The cast gives null when no modal widget is open or when it is not a message box,
            // and the tick then passes without effect.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen.append({box->windowTitle(), box->text()});
            // NoButton stands for an exhausted script. No box has such a button, so the lookup
            // below finds nothing and the fallback to OK or Yes applies.
            QMessageBox::StandardButton answer = answers.isEmpty() ? QMessageBox::NoButton : answers.takeFirst();
            QAbstractButton *button = box->button(answer);
            if (!button)
                button = box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok) : box->button(QMessageBox::Yes);
            // Closes the box and lets the waiting code go on, which may open the next box for a
            // later tick.
            button->click();
        });
        m_timer.start(20);
    }
    QStringList titles() const
    {
        QStringList list;
        for (const Seen &s : seen)
            list << s.title;
        return list;
    }

private:
    // A member, so the ticking stops when the answerer goes out of scope at the end of a test.
    QTimer m_timer;
};

// Creates missing parent folders and replaces the content of an existing file. The file is closed
// on return, so its content is on hand for the dialog at once.
void touch(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The folder is read on the thread pool: waits until the rows are shown.
bool settled(const Dialog &dialog)
{
    // Keeps the event loop running while it waits, which the dialog needs to receive its result.
    // Gives up after ten seconds and returns false, so callers wrap it in QVERIFY.
    return QTest::qWaitFor([&] { return !dialog.isRefreshing(); }, 10000);
}

QStringList rowTexts(const Dialog &dialog)
{
    QStringList texts;
    for (int i = 0; i < dialog.list()->count(); ++i)
        texts << dialog.list()->item(i)->text();
    return texts;
}

// A missing file and an empty one both give an empty array, so tests check separately whether a
// file exists.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Every test works on two temporary folders: the configuration folder the dialog manages and a
// source folder that plays the place the user imports from. A dialog begins reading the folder
// when it is built, so files meant for its first listing must be created before it.
class TestTranslationManagerDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void modes_data();
    void modes();
    void emptyFolderPlaceholders_data();
    void emptyFolderPlaceholders();
    void listing();
    void userFilesElsewhereAreLeftAlone();
    void importChecks_data();
    void importChecks();
    void importPlacesFilesByKind();
    void overwriteQuestions_data();
    void overwriteQuestions();
    void failedCopyKeepsTheOldFile();
    void removal();
    void removalOfAVanishedFile();

private:
    QString config() const { return m_config->path(); }
    std::unique_ptr<QTemporaryDir> m_config;
    // Kept apart from the configuration folder, so files waiting to be imported never show up in a
    // listing.
    std::unique_ptr<QTemporaryDir> m_source;
};

// Runs before each data row. Assigning new folders deletes those of the row before, so no
// cleanup() is needed.
void TestTranslationManagerDialog::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    m_source = std::make_unique<QTemporaryDir>();
    QSettings settings(QString::fromLatin1(AppIdentity::OrganizationName),
                       QString::fromLatin1(AppIdentity::ApplicationName));
    // Points the dialog at the new folder, so this must be done before a test builds one.
    settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), config());
}

// The mode is a plain int here so that the last row can pass a number that stands for no mode.
void TestTranslationManagerDialog::modes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("filters");
    QTest::newRow("translations") << 0 << "Manage Translations" << "Translation Files (*.qm);;All Files (*)";
    QTest::newRow("localized") << 1 << "Manage Localized Files"
                               << "Localized Files (*.html *.json *.txt *.xml *.css *.js *.md);;HTML Files (*.html);;"
                                  "JSON Files (*.json);;Text Files (*.txt);;XML Files (*.xml);;CSS Files (*.css);;"
                                  "JavaScript Files (*.js);;Markdown Files (*.md);;All Files (*)";
    QTest::newRow("both") << 2 << "Manage Translation & Localized Files"
                          << "Translation Files (*.qm);;Localized Files (*.html *.json *.txt *.xml *.css *.js *.md);;"
                             "All Supported Files (*.qm *.html *.json *.txt *.xml *.css *.js *.md);;All Files (*)";
    // An unknown mode gives an empty title and no filters, and the listing stays empty as well.
    QTest::newRow("unknown") << 7 << "" << "";
}

void TestTranslationManagerDialog::modes()
{
    QFETCH(int, mode);
    QFETCH(QString, title);
    QFETCH(QString, filters);
    // With a catalogue in the folder, the empty list of the unknown mode cannot be put down to an
    // empty folder.
    touch(config() + "/translations/Tintara_de.qm");
    Dialog dialog(mode);
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.importFileFilters(), filters);
    QCOMPARE(dialog.minimumSize(), QSize(500, 400));
    // Not even a placeholder row is shown, unlike the empty folder in a known mode.
    if (mode == 7)
        QCOMPARE(dialog.list()->count(), 0);
}

void TestTranslationManagerDialog::emptyFolderPlaceholders_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("placeholder");
    QTest::newRow("translations") << 0 << "No user translation files found";
    QTest::newRow("localized") << 1 << "No localized files found";
    QTest::newRow("both") << 2 << "No translation or localized files found";
}

void TestTranslationManagerDialog::emptyFolderPlaceholders()
{
    QFETCH(int, mode);
    QFETCH(QString, placeholder);
    Dialog dialog(mode);
    QVERIFY(settled(dialog));
    // The placeholder is a real row in the list, so a count of one does not mean that one file was
    // found.
    QCOMPARE(rowTexts(dialog), QStringList{placeholder});
    QVERIFY(!(dialog.list()->item(0)->flags() & Qt::ItemIsEnabled));
    // Selecting from code works even on the disabled row, so this checks that the button looks at
    // usable entries and not merely at the selection.
    dialog.list()->item(0)->setSelected(true);
    QVERIFY(!dialog.removeButton()->isEnabled());
    QVERIFY(dialog.entries().isEmpty());
}

// Ten files are created and six may be listed. The other four are near misses: a three-letter
// code, an upper-case extension, a name without a language part and an unsupported type.
void TestTranslationManagerDialog::listing()
{
    touch(config() + "/translations/Tintara_de.qm");
    touch(config() + "/translations/Tintara_de_deepl.qm");
    touch(config() + "/translations/Tintara_pt_BR.qm");
    touch(config() + "/translations/Tintara_deu.qm");   // fails the find rule
    touch(config() + "/translations/Tintara_de.QM");    // neither
    touch(config() + "/help_spotfix_de.html");
    touch(config() + "/welcome_td_fr_human.md");
    // Documents are also found in the "translations" folder. This one is listed as "notes.txt
    // (Italian)", unlike the "notes.txt" below, which has no language part.
    touch(config() + "/translations/notes_it.txt");
    touch(config() + "/notes.txt");                     // no language part
    touch(config() + "/picture_de.png");                // not a document type

    Dialog both(Dialog::Both);
    // Must follow the constructor directly: the result can only arrive through the event loop,
    // which has not run yet.
    QVERIFY(both.isRefreshing()); // the folder is read off the window's thread
    QVERIFY(settled(both));
    // The rows come sorted by their text, which puts every "[Localized]" row before the
    // "[Translation]" ones. The language part moves out of the name: "welcome_td_fr_human.md" is
    // shown as "welcome_td.md (French - Human Translation)".
    QCOMPARE(rowTexts(both), (QStringList{"[Localized] help_spotfix.html (German)",
                                          "[Localized] notes.txt (Italian)",
                                          "[Localized] welcome_td.md (French - Human Translation)",
                                          "[Translation] German", "[Translation] German (DeepL)",
                                          "[Translation] Portuguese (BR)"}));
    // Row i and entry i must belong together, because removal goes from selected rows to file
    // paths.
    for (int i = 0; i < both.list()->count(); ++i)
        QCOMPARE(both.list()->item(i)->toolTip(), both.entries().at(i).path);
    QCOMPARE(both.entries().at(2).language, QStringLiteral("fr"));
    QCOMPARE(both.entries().at(2).variant, QStringLiteral("human"));
    QCOMPARE(both.entries().at(5).variant, QStringLiteral("BR"));

    Dialog translations(Dialog::Translations);
    QVERIFY(settled(translations));
    // The six files split evenly, three catalogues here and three documents in the other mode.
    QCOMPARE(translations.entries().size(), 3);
    Dialog localized(Dialog::LocalizedFiles);
    QVERIFY(settled(localized));
    QCOMPARE(localized.entries().size(), 3);

    // Selecting a usable row enables removal.
    QVERIFY(!both.removeButton()->isEnabled());
    both.list()->item(1)->setSelected(true);
    QVERIFY(both.removeButton()->isEnabled());
}

// Only the configuration folder itself and "translations" hold localized
// documents: the user's profiles, filaments, logs and device files that
// merely look localized are neither listed nor removed.
void TestTranslationManagerDialog::userFilesElsewhereAreLeftAlone()
{
    // Listed in sorted order, since the comparison below sorts what the dialog found.
    const QStringList offered{config() + "/guide_de.md", config() + "/translations/guide_fr.md"};
    // Each name would pass as a localized document, so only the folder can rule it out. Hidden
    // folders and folders below "translations" count as elsewhere too.
    const QStringList others{config() + "/Defaults/My_Profile_de.json", config() + "/Filaments/Acme_pl.json",
                             config() + "/Logs/session_it.txt", config() + "/KX1/settings_de.txt",
                             config() + "/Tools/readme_en.md", config() + "/.hidden/secret_de.html",
                             config() + "/translations/deeper/inner_de.md"};
    // Every file gets a known content, so the check after the removal also notices a file that was
    // emptied or rewritten.
    for (const QString &path : offered + others)
        touch(path, "keep");
    // A link back to the configuration folder: a search that descended into Logs and followed
    // links would go round in circles or find the same guides under a second path.
    QVERIFY(QFile::link(config(), config() + "/Logs/loop"));

    Dialog dialog(Dialog::LocalizedFiles);
    QVERIFY(settled(dialog));
    QStringList listed;
    for (const Dialog::FileEntry &entry : dialog.entries())
        listed << entry.path;
    listed.sort();
    QCOMPARE(listed, offered);

    for (int i = 0; i < dialog.list()->count(); ++i)
        dialog.list()->item(i)->setSelected(true);
    BoxAnswerer boxes;
    // Only the confirmation is scripted; the "Success" box after it gets OK by default.
    boxes.answers = {QMessageBox::Yes};
    dialog.removeButton()->click();
    QCOMPARE(boxes.titles(), (QStringList{"Confirm Removal", "Success"}));
    for (const QString &path : offered)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    for (const QString &path : others)
        QCOMPARE(contentOf(path), QByteArray("keep"));
    // The removal starts a new reading of the folder, so the rows are valid only after waiting
    // again.
    QVERIFY(settled(dialog));
    QCOMPARE(rowTexts(dialog), QStringList{"No localized files found"});
}

// The three bool columns give the expected verdict for the same name in each mode. Both accepts
// what either of the other two accepts.
void TestTranslationManagerDialog::importChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("translations");
    QTest::addColumn<bool>("localized");
    QTest::addColumn<bool>("both");
    QTest::newRow("catalogue") << "Tintara_de.qm" << true << false << true;
    QTest::newRow("catalogue variant") << "Tintara_de_deepl.qm" << true << false << true;
    // The extension is compared with its case, so ".QM" is refused in every mode, as it is in the
    // listing.
    QTest::newRow("upper-case extension") << "Tintara_de.QM" << false << false << false;
    QTest::newRow("three-letter code") << "Tintara_deu.qm" << false << false << false;
    QTest::newRow("document") << "welcome_td_de.html" << false << true << true;
    QTest::newRow("document variant") << "welcome_td_de_human.md" << false << true << true;
    QTest::newRow("no language part") << "notes.txt" << false << false << false;
    QTest::newRow("not a document type") << "picture_de.png" << false << false << false;
}

void TestTranslationManagerDialog::importChecks()
{
    QFETCH(QString, name);
    QFETCH(bool, translations);
    QFETCH(bool, localized);
    QFETCH(bool, both);
    // No such file is created, so the verdict can rest on the name alone.
    const QString path = m_source->filePath(name);
    // Each dialog is a temporary destroyed at the end of its statement, possibly while its folder
    // is still being read, so that must do no harm.
    QCOMPARE(Dialog(Dialog::Translations).isValidImportFile(path), translations);
    QCOMPARE(Dialog(Dialog::LocalizedFiles).isValidImportFile(path), localized);
    QCOMPARE(Dialog(Dialog::Both).isValidImportFile(path), both);
}

void TestTranslationManagerDialog::importPlacesFilesByKind()
{
    // Each file holds its own name as content, which shows later that the right source reached the
    // right target.
    for (const QString &name : {"Tintara_de.qm", "welcome_td_de.html", "notes.txt"})
        touch(m_source->filePath(name), name.toUtf8());
    Dialog dialog(Dialog::Both);
    QString askedTitle;
    // Stands in for the file selection dialog and returns the chosen paths. The invalid file sits
    // in the middle, so the one after it must still be imported.
    dialog.setFilePicker([&](QWidget *, const QString &title, const QString &) {
        askedTitle = title;
        return QStringList{m_source->filePath("Tintara_de.qm"), m_source->filePath("notes.txt"),
                           m_source->filePath("welcome_td_de.html")};
    });
    BoxAnswerer boxes;
    dialog.importButton()->click();
    QCOMPARE(askedTitle, QStringLiteral("Import Files"));
    // The refused file is reported first, and the question that follows counts only the two that
    // remain.
    QCOMPARE(boxes.titles(), (QStringList{"Invalid Files", "Confirm Import", "Import Complete"}));
    QCOMPARE(boxes.seen.at(0).text, QStringLiteral("The following files are not valid for import:\n\n- notes.txt\n\n"
                                                   "Only properly named localized files can be imported."));
    QCOMPARE(boxes.seen.at(1).text, QStringLiteral("Import 2 files to the user configuration directory?"));
    QCOMPARE(boxes.seen.at(2).text, QStringLiteral("Successfully imported 2 file(s):\n- Tintara_de.qm\n"
                                                   "- welcome_td_de.html\n\n"));
    // The catalogue goes into the "translations" subfolder, the document into the configuration
    // folder itself.
    QCOMPARE(contentOf(config() + "/translations/Tintara_de.qm"), QByteArray("Tintara_de.qm"));
    QCOMPARE(contentOf(config() + "/welcome_td_de.html"), QByteArray("welcome_td_de.html"));
    QVERIFY(!QFileInfo::exists(config() + "/notes.txt"));
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.entries().size(), 2); // refilled

    // Declining the import question copies nothing.
    touch(m_source->filePath("Tintara_fr.qm"));
    dialog.setFilePicker([&](QWidget *, const QString &, const QString &) {
        return QStringList{m_source->filePath("Tintara_fr.qm")};
    });
    boxes.seen.clear();
    // Needs an explicit No, because an empty script would answer Yes.
    boxes.answers = {QMessageBox::No};
    dialog.importButton()->click();
    QCOMPARE(boxes.titles(), QStringList{"Confirm Import"});
    QCOMPARE(boxes.seen.at(0).text, QStringLiteral("Import 1 file to the user configuration directory?"));
    QVERIFY(!QFileInfo::exists(config() + "/translations/Tintara_fr.qm"));
}

void TestTranslationManagerDialog::overwriteQuestions_data()
{
    QTest::addColumn<QStringList>("existing");                        // of a.html, b.html, c.html
    // The answers leave out the leading Yes to "Confirm Import", which overwriteQuestions() puts
    // in front.
    QTest::addColumn<QList<QMessageBox::StandardButton>>("answers"); // after "Confirm Import"
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("replaced");                       // hold the new content afterwards
    QTest::addColumn<QString>("report");

    // No to All ends the whole import without a report, so no third box appears. The row does not
    // check a report, which its empty string signals.
    QTest::newRow("No to All at the first") << QStringList{"a", "b", "c"}
                                            << QList<QMessageBox::StandardButton>{QMessageBox::NoToAll}
                                            << QStringList{"Confirm Import", "File Exists"} << QStringList{} << "";
    // A plain No skips that file alone: "a" keeps its old content while "b" and "c" are still
    // imported.
    QTest::newRow("No at the only existing one")
        << QStringList{"a"} << QList<QMessageBox::StandardButton>{QMessageBox::No}
        << QStringList{"Confirm Import", "File Exists", "Import Complete"} << QStringList{"b", "c"}
        << "Successfully imported 2 file(s):\n- b_de.html\n- c_de.html\n\n"
           "Skipped 1 file(s) (already exist):\n- a_de.html\n\n";
    // The first answer covers the remaining files, so three existing files lead to a single
    // question.
    QTest::newRow("Yes to All asks once")
        << QStringList{"a", "b", "c"} << QList<QMessageBox::StandardButton>{QMessageBox::YesToAll}
        << QStringList{"Confirm Import", "File Exists", "Import Complete"} << QStringList{"a", "b", "c"}
        << "Successfully imported 3 file(s):\n- a_de.html\n- b_de.html\n- c_de.html\n\n";
    // "b" does not exist yet and raises no question, so the second answer belongs to "c": "a" is
    // replaced, "b" is new and "c" is skipped.
    QTest::newRow("Yes then No")
        << QStringList{"a", "c"} << QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No}
        << QStringList{"Confirm Import", "File Exists", "File Exists", "Import Complete"} << QStringList{"a", "b"}
        << "Successfully imported 2 file(s):\n- a_de.html\n- b_de.html\n\nSkipped 1 file(s) (already exist):\n"
           "- c_de.html\n\n";
}

void TestTranslationManagerDialog::overwriteQuestions()
{
    QFETCH(QStringList, existing);
    QFETCH(QList<QMessageBox::StandardButton>, answers);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, replaced);
    QFETCH(QString, report);

    // The order of this list decides the order of the questions, and thus which answer meets which
    // file.
    QStringList chosen;
    for (const QString &name : {"a", "b", "c"}) {
        touch(m_source->filePath(name + "_de.html"), "new");
        chosen << m_source->filePath(name + "_de.html");
    }
    for (const QString &name : existing)
        touch(config() + "/" + name + "_de.html", "old");

    Dialog dialog(Dialog::LocalizedFiles);
    dialog.setFilePicker([&](QWidget *, const QString &, const QString &) { return chosen; });
    BoxAnswerer boxes;
    boxes.answers = QList<QMessageBox::StandardButton>{QMessageBox::Yes} + answers;
    dialog.importButton()->click();
    QCOMPARE(boxes.titles(), titles);
    // Guards the access to the second box. Its text must name the first existing file, so each row
    // lists its existing files in import order.
    if (titles.size() > 1)
        QCOMPARE(boxes.seen.at(1).text,
                 QStringLiteral("The file '%1_de.html' already exists. Do you want to overwrite it?").arg(existing.first()));
    if (!report.isEmpty())
        QCOMPARE(boxes.seen.last().text, report);
    // Three outcomes are told apart: replaced or newly imported files hold "new", existing ones
    // that were declined still hold "old", and the rest must not exist.
    for (const QString &name : {"a", "b", "c"}) {
        const QString target = config() + "/" + name + "_de.html";
        if (replaced.contains(name))
            QCOMPARE(contentOf(target), QByteArray("new"));
        else if (existing.contains(name))
            QCOMPARE(contentOf(target), QByteArray("old"));
        else
            QVERIFY(!QFileInfo::exists(target));
    }
}

void TestTranslationManagerDialog::failedCopyKeepsTheOldFile()
{
    // The disk fills up during the copy; the file it was to replace stays.
    touch(m_source->filePath("page_de.html"), QByteArray(64 * 1024, 'n'));
    // Its short content differs from the source, so a file that was overwritten in part would be
    // noticed.
    touch(config() + "/page_de.html", "old");

    Dialog dialog(Dialog::LocalizedFiles);
    dialog.setFilePicker([&](QWidget *, const QString &, const QString &) {
        return QStringList{m_source->filePath("page_de.html")};
    });
    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::Yes, QMessageBox::Yes};
    {
        // The source has 64 * 1024 = 65536 bytes against a limit of 1024, so the copy breaks off
        // partway. The limiting object lives only in this block, so the checks below run without
        // it.
        FileSizeLimit fullDisk(1024);
        // Without an active limit the copy would succeed and the test would prove nothing about a
        // failed one.
        QVERIFY(fullDisk.isActive());
        dialog.importButton()->click();
    }
    // When nothing was imported the last box is titled "Import Results" instead of "Import
    // Complete".
    QCOMPARE(boxes.titles(), (QStringList{"Confirm Import", "File Exists", "Import Results"}));
    QCOMPARE(boxes.seen.last().text, QStringLiteral("Failed to import 1 file(s):\n- page_de.html\n"));
    QCOMPARE(contentOf(config() + "/page_de.html"), QByteArray("old"));
    QCOMPARE(QDir(config()).entryList(QDir::Files), QStringList{"page_de.html"}); // no temporary left
}

void TestTranslationManagerDialog::removal()
{
    touch(config() + "/translations/Tintara_de.qm");
    touch(config() + "/translations/Tintara_fr.qm");
    touch(config() + "/translations/Tintara_it.qm");
    Dialog dialog(Dialog::Translations);
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.entries().size(), 3);

    // Two rows, declined: nothing goes.
    dialog.list()->item(0)->setSelected(true);
    // The second selection adds to the first, as the question about 2 files confirms.
    dialog.list()->item(1)->setSelected(true);
    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::No};
    dialog.removeButton()->click();
    QCOMPARE(boxes.titles(), QStringList{"Confirm Removal"});
    QCOMPARE(boxes.seen.at(0).text,
             QStringLiteral("Are you sure you want to remove 2 translation files?\n\nThis action cannot be undone."));
    QCOMPARE(dialog.entries().size(), 3);

    // Accepted: both go, the third stays.
    const QString first = dialog.entries().at(0).path;
    // Both paths are kept as copies, because the entries are filled anew after the removal.
    const QString second = dialog.entries().at(1).path;
    boxes.seen.clear();
    boxes.answers = {QMessageBox::Yes};
    dialog.removeButton()->click();
    QCOMPARE(boxes.titles(), (QStringList{"Confirm Removal", "Success"}));
    QCOMPARE(boxes.seen.at(1).text, QStringLiteral("2 files removed successfully."));
    QVERIFY(!QFileInfo::exists(first) && !QFileInfo::exists(second));
    // Until the new listing has arrived, neither the entry count nor row 0 used further down can
    // be relied on.
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.entries().size(), 1);

    // One row: the question names it.
    dialog.list()->item(0)->setSelected(true);
    boxes.seen.clear();
    boxes.answers = {QMessageBox::Yes};
    // Taken before the click, since the entry is gone by the time the question is compared.
    const QString text = dialog.entries().at(0).displayText;
    dialog.removeButton()->click();
    // For a single file the wording changes and the question shows the row's display text, not the
    // file name.
    QCOMPARE(boxes.seen.at(0).text, QStringLiteral("Are you sure you want to remove this translation file?\n\n%1\n\n"
                                                   "This action cannot be undone.").arg(text));
    QCOMPARE(boxes.seen.at(1).text, QStringLiteral("File removed successfully."));
    QVERIFY(settled(dialog));
    // With the last catalogue gone the placeholder row comes back.
    QCOMPARE(rowTexts(dialog), QStringList{"No user translation files found"});
}

void TestTranslationManagerDialog::removalOfAVanishedFile()
{
    touch(config() + "/guide_de.md");
    touch(config() + "/guide_fr.md");
    Dialog dialog(Dialog::LocalizedFiles);
    QVERIFY(settled(dialog));
    for (int i = 0; i < dialog.list()->count(); ++i)
        dialog.list()->item(i)->setSelected(true);
    const QString gone = dialog.entries().at(0).path;
    // The file vanishes behind the dialog's back, while its row is still shown and selected.
    QVERIFY(QFile::remove(gone));
    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::Yes};
    dialog.removeButton()->click();
    // One failure is enough for "Removal Error" in place of "Success", even though the other file
    // was removed.
    QCOMPARE(boxes.titles(), (QStringList{"Confirm Removal", "Removal Error"}));
    // Only the file that could not be removed is counted and named, without its folder.
    QCOMPARE(boxes.seen.at(1).text, QStringLiteral("Failed to remove 1 file(s):\n\n- %1").arg(QFileInfo(gone).fileName()));
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.entries().size(), 0); // the other one was still removed
}

// Supplies main() with an application object and runs every private slot of the class as a test.
QTEST_MAIN(TestTranslationManagerDialog)
#include "tst_translationmanagerdialog.moc"
