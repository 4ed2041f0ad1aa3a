// The language menu, loading catalogues with their fallbacks, the stored
// choice and localized documents. The process runs with a German system
// locale (set before the application starts).

#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

// The lookup goes through the translators installed in the application, not through the manager,
// so it shows whether a loaded catalogue has really taken effect. With no matching translator it
// returns the source text "Open Picture".
QString probeText()
{
    return QCoreApplication::translate("TranslationProbe", "Open Picture");
}

// Each call opens the store anew under the same organization and application names, so a test
// reads what was stored, not a copy it kept itself.
QSettings languageSettings()
{
    return QSettings(QString::fromLatin1(AppIdentity::OrganizationName),
                     QString::fromLatin1(AppIdentity::ApplicationName));
}

struct MenuEntry
{
    QString path; // "German/DeepL" for an entry in a submenu
    // The strings attached to the action, language code first and variant second, as in {"de",
    // "deepl"}. The list stays empty for a separator.
    QStringList data;
    bool checked = false;
};

// Flattens the menu depth first, in display order, so a test can compare one list instead of
// walking submenus. The prefix carries the names of the enclosing submenus down the recursion.
QList<MenuEntry> entriesOf(const QMenu *menu, const QString &prefix = {})
{
    QList<MenuEntry> entries;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            entries.append({QStringLiteral("-"), {}, false});
        } else if (action->menu()) {
            // The action that opens a submenu adds no entry of its own, only its text to the
            // prefix: "German" becomes "German/", and the entry inside it "German/DeepL".
            entries += entriesOf(action->menu(), prefix + action->text() + QLatin1Char('/'));
        } else {
            entries.append({prefix + action->text(), action->data().toStringList(), action->isChecked()});
        }
    }
    return entries;
}

// Searches child objects at every depth, so an action inside a submenu is found from the top menu.
// The whole list must match: {"de", "default"} does not find {"de", "deepl"}. Returns null when
// nothing matches.
QAction *findAction(QMenu *menu, const QStringList &data)
{
    for (QAction *action : menu->findChildren<QAction *>()) {
        if (action->data().toStringList() == data)
            return action;
    }
    return nullptr;
}

} // namespace

// Qt Test calls init() before and cleanup() after every test function and every data row, so each
// row starts with its own configuration folder, empty settings and a new manager. Translators live
// in the application object, which all rows share; this is why several tests end by loading
// English.
class TestTranslationManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void discoveryAndMenu_data();
    void discoveryAndMenu();
    void sameCatalogueInTwoFoldersIsOneEntry();
    void menuMarksTheLanguageInForce();

    void loading_data();
    void loading();
    void programFolderWinsOverConfigurationFolder();
    void toolkitCatalogueComesFromTheBundle();

    void menuChoiceStoresTheLanguage_data();
    void menuChoiceStoresTheLanguage();
    void malformedActionDoesNothing();
    void savedLanguage_data();
    void savedLanguage();

    void localizedFileNames_data();
    void localizedFileNames();
    void localizedPathOrder();
    void localizedPathEnglishAndUnloaded();

private:
    void place(const QString &catalogue, const QString &folder, const QString &asName = {});
    QString configTranslations() const { return m_config->path() + QStringLiteral("/translations"); }
    // This folder lies beside the test executable and not in the temporary directory, so nothing
    // deletes it on its own. Both init() and cleanup() have to remove it.
    static QString programTranslations() { return QCoreApplication::applicationDirPath() + QStringLiteral("/translations"); }

    // Deletes its folder when it is replaced or destroyed. It is declared before the manager, so
    // the manager is destroyed first.
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<TranslationManager> m_manager;
};

// The order counts: the folder must exist before its path is stored, and the path must be stored
// before the manager is built and the tests look for catalogues.
void TestTranslationManager::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    QDir().mkpath(configTranslations());
    // Also done in cleanup(); repeating it here covers a run that ended before its cleanup and
    // left catalogues behind.
    QDir(programTranslations()).removeRecursively();
    QSettings settings = languageSettings();
    // Drops the language and variant an earlier row stored. It drops the configuration folder key
    // as well, so that key has to be written after this call.
    settings.clear();
    settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), m_config->path());
    settings.sync();
    m_manager = std::make_unique<TranslationManager>(qApp);
}

void TestTranslationManager::cleanup()
{
    m_manager.reset(); // removes nothing on its own; uninstall explicitly
    QDir(programTranslations()).removeRecursively();
}

// Copies a fixture catalogue into a folder, creating the folder if needed. A failed copy is
// recorded as a test failure, but QVERIFY2 returns from this helper only and the calling test runs
// on.
void TestTranslationManager::place(const QString &catalogue, const QString &folder, const QString &asName)
{
    QDir().mkpath(folder);
    // TRANSLATION_FIXTURES must be a string literal supplied by the build, because it is joined
    // with "/" at compile time.
    const QString source = QStringLiteral(TRANSLATION_FIXTURES "/") + catalogue + QStringLiteral(".qm");
    // With asName one catalogue can stand under another's name: "Tintara_de_deepl" placed as
    // "Tintara_de.qm" gives the DeepL texts where the plain German ones are expected.
    const QString target = folder + QLatin1Char('/') + (asName.isEmpty() ? catalogue + QStringLiteral(".qm") : asName);
    // QFile::copy() refuses to overwrite, so a file already at the target would make the copy
    // fail.
    QFile::remove(target);
    QVERIFY2(QFile::copy(source, target), qPrintable(source));
}

void TestTranslationManager::discoveryAndMenu_data()
{
    QTest::addColumn<QStringList>("catalogues");
    QTest::addColumn<QStringList>("entries"); // "text|code|variant" or "-"

    // The menu starts with these three entries whatever catalogues exist; each row appends only
    // what its own catalogues add.
    const QStringList fixed = {QStringLiteral("System Language (Default)|system|default"),
                               QStringLiteral("English|en|default"), QStringLiteral("-")};
    QTest::newRow("none") << QStringList{} << fixed;
    QTest::newRow("plain German") << QStringList{"Tintara_de"} << fixed + QStringList{"German|de|default"};
    // The variant is placed first, yet "German (Default)" is expected first. Two catalogues for
    // one language turn the plain entry into a submenu.
    QTest::newRow("German with a variant")
        << QStringList{"Tintara_de_deepl", "Tintara_de"}
        << fixed + QStringList{"German/German (Default)|de|default", "German/DeepL|de|deepl"};
    QTest::newRow("unknown variant word is capitalised")
        << QStringList{"Tintara_de", "Tintara_de_community"}
        << fixed + QStringList{"German/German (Default)|de|default", "German/Community|de|community"};
    // The part after the language code is taken as the variant, so "pt_BR" becomes code "pt" with
    // variant "BR". As the only catalogue of its language it gets a plain entry, and the text does
    // not show the variant.
    QTest::newRow("region reads as a variant")
        << QStringList{"Tintara_pt_BR"} << fixed + QStringList{"Portuguese|pt|BR"};
    // The expected name is worked out by QLocale at run time, so the row holds whatever name the
    // Qt in use gives this code.
    QTest::newRow("plain rule does not check the code")
        << QStringList{"Tintara_deu"}
        << fixed + QStringList{QLocale::languageToString(QLocale(QStringLiteral("deu")).language()) + "|deu|default"};
    // This row tells sorting by code from sorting by name: "de" comes before "fr", while "French"
    // would come before "German".
    QTest::newRow("languages in code order")
        << QStringList{"Tintara_fr", "Tintara_de"} << fixed + QStringList{"German|de|default", "French|fr|default"};
}

void TestTranslationManager::discoveryAndMenu()
{
    QFETCH(QStringList, catalogues);
    QFETCH(QStringList, entries);
    for (const QString &catalogue : catalogues)
        place(catalogue, configTranslations());

    // The menu is handed to the caller, so the smart pointer deletes it at the end of the test.
    std::unique_ptr<QMenu> menu(m_manager->createLanguageMenu());
    QCOMPARE(menu->title(), QStringLiteral("Language"));
    QStringList seen;
    // Builds the form used in the data table, for example "German/DeepL" with {"de", "deepl"}
    // becomes "German/DeepL|de|deepl". A separator has no data and stays "-".
    for (const MenuEntry &entry : entriesOf(menu.get()))
        seen << (entry.path == QLatin1String("-") ? entry.path : entry.path + QLatin1Char('|') + entry.data.join('|'));
    QCOMPARE(seen, entries);
}

void TestTranslationManager::sameCatalogueInTwoFoldersIsOneEntry()
{
    place(QStringLiteral("Tintara_de"), configTranslations());
    place(QStringLiteral("Tintara_de"), programTranslations());
    const auto map = TranslationManager::availableTranslations();
    // The map leads from a language code to its variants. A catalogue counted once per folder
    // would show here as "default" listed twice.
    QCOMPARE(map.value(QStringLiteral("de")), QStringList{QStringLiteral("default")});
    QCOMPARE(map.size(), 1);
}

void TestTranslationManager::menuMarksTheLanguageInForce()
{
    place(QStringLiteral("Tintara_de"), configTranslations());
    place(QStringLiteral("Tintara_de_deepl"), configTranslations());

    // Nothing loaded yet: the system entry is checked.
    std::unique_ptr<QMenu> before(m_manager->createLanguageMenu());
    QVERIFY(findAction(before.get(), {"system", "default"})->isChecked());

    QVERIFY(m_manager->loadLanguage(QStringLiteral("de"), QStringLiteral("deepl")));
    // A second menu is built after the load, so its check marks are read from the language now in
    // force.
    std::unique_ptr<QMenu> after(m_manager->createLanguageMenu());
    QStringList checked;
    // Gathers every checked entry instead of looking at DeepL alone, so a second mark left on
    // another entry would fail the comparison as well.
    for (const MenuEntry &entry : entriesOf(after.get()))
        if (entry.checked)
            checked << entry.path;
    QCOMPARE(checked, QStringList{QStringLiteral("German/DeepL")});

    // Exclusive across the submenu: checking English unchecks DeepL.
    findAction(after.get(), {"en", "default"})->trigger();
    // Triggering the English entry both moves the check mark and loads the language before
    // trigger() returns, so the next two checks need no waiting.
    QVERIFY(!findAction(after.get(), {"de", "deepl"})->isChecked());
    QCOMPARE(m_manager->currentLanguage(), QStringLiteral("en"));
}

// The first two columns are the request, the others what must hold afterwards. They differ when a
// catalogue is missing.
void TestTranslationManager::loading_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("language");   // in force afterwards
    QTest::addColumn<QString>("inForceVariant");
    QTest::addColumn<QString>("text");       // the probe's translation

    QTest::newRow("plain") << "de" << "default" << true << "de" << "default" << "Bild öffnen";
    QTest::newRow("variant") << "de" << "deepl" << true << "de" << "deepl" << "Bild öffnen (DeepL)";
    // Only the text falls back: "human" stays the variant in force although the words come from
    // the plain German catalogue. localizedPathOrder() builds on this.
    QTest::newRow("missing variant falls back to the plain catalogue")
        << "de" << "human" << true << "de" << "human" << "Bild öffnen";
    // A failed load does not keep the previous language. It returns false and leaves English with
    // the default variant.
    QTest::newRow("no catalogue gives English") << "fr" << "default" << false << "en" << "default" << "Open Picture";
    QTest::newRow("English needs none and keeps the variant")
        << "en" << "deepl" << true << "en" << "deepl" << "Open Picture";
}

// Both German catalogues are placed for every row, including the French one, so that row fails for
// lack of a French catalogue while a German one is in force.
void TestTranslationManager::loading()
{
    QFETCH(QString, locale);
    QFETCH(QString, variant);
    QFETCH(bool, result);
    QFETCH(QString, language);
    QFETCH(QString, inForceVariant);
    QFETCH(QString, text);

    place(QStringLiteral("Tintara_de"), configTranslations());
    place(QStringLiteral("Tintara_de_deepl"), configTranslations());
    // A catalogue in force before must not survive a later load.
    QVERIFY(m_manager->loadLanguage(QStringLiteral("de"), QStringLiteral("deepl")));

    // Created after the first load, so it counts only the signal of the load under test.
    QSignalSpy changed(m_manager.get(), &TranslationManager::languageChanged);
    // The expected warning must be announced before the call that emits it. Qt Test also fails the
    // row if the warning never comes.
    if (!result)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load translation for locale:"));
    QCOMPARE(m_manager->loadLanguage(locale, variant), result);
    QCOMPARE(m_manager->currentLanguage(), language);
    QCOMPARE(m_manager->currentVariant(), inForceVariant);
    // One signal is due even when the load fails, and it carries the language in force, not the
    // one asked for: the "fr" row must report "en" and "default".
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), language);
    QCOMPARE(changed.at(0).at(1).toString(), inForceVariant);
    // Had the DeepL catalogue of the first load stayed installed, the French and English rows
    // would read "Bild öffnen (DeepL)" here instead of "Open Picture".
    QCOMPARE(probeText(), text);
}

void TestTranslationManager::programFolderWinsOverConfigurationFolder()
{
    place(QStringLiteral("Tintara_de"), configTranslations());
    // Both folders now hold a "Tintara_de.qm", but with different texts, so the probe reveals
    // which file was loaded.
    place(QStringLiteral("Tintara_de_deepl"), programTranslations(), QStringLiteral("Tintara_de.qm"));
    QVERIFY(m_manager->loadLanguage(QStringLiteral("de")));
    QCOMPARE(probeText(), QStringLiteral("Bild öffnen (DeepL)"));
    // Leaves the application with English in force, so the German texts do not reach the tests
    // that follow.
    m_manager->loadLanguage(QStringLiteral("en"));
}

void TestTranslationManager::toolkitCatalogueComesFromTheBundle()
{
    // The bundle alone (no system folder asked) translates the toolkit's buttons.
    QTranslator bundled;
    // This translator is loaded but never installed, so it is asked directly and the application's
    // own translators play no part.
    QVERIFY(bundled.load(QStringLiteral("qt_de"), QStringLiteral(":/translations")));
    QCOMPARE(bundled.translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    QVERIFY(bundled.load(QStringLiteral("qt_pt_BR"), QStringLiteral(":/translations")));
    // For these languages only the presence of the resource is checked, for example
    // ":/translations/qt_ar.qm", not its contents.
    for (const char *code : {"ar", "ca", "fa", "gd", "nn", "zh_TW"})
        QVERIFY2(QFile::exists(QStringLiteral(":/translations/qt_%1.qm").arg(QLatin1String(code))), code);

    // The program's own German catalogue is needed too, since loadLanguage() returns false for a
    // language without one.
    place(QStringLiteral("Tintara_de"), configTranslations());
    QVERIFY(m_manager->loadLanguage(QStringLiteral("de")));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    QVERIFY(m_manager->loadLanguage(QStringLiteral("en")));
    // The source text must come back, which shows that English takes out the toolkit's catalogue
    // along with the program's.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

void TestTranslationManager::menuChoiceStoresTheLanguage_data()
{
    QTest::addColumn<QStringList>("catalogues");
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<QString>("storedLanguage"); // empty: nothing stored
    QTest::addColumn<QString>("storedVariant");
    QTest::addColumn<QString>("inForce");

    QTest::newRow("system entry on a German system")
        << QStringList{"Tintara_de"} << QStringList{"system", "default"} << "system" << "default" << "de";
    // Choosing the language the system already uses is stored as "system", not as "de", while the
    // variant "deepl" is kept beside it.
    QTest::newRow("German entry on a German system stores system")
        << QStringList{"Tintara_de", "Tintara_de_deepl"} << QStringList{"de", "deepl"} << "system" << "deepl" << "de";
    QTest::newRow("French entry") << QStringList{"Tintara_fr"} << QStringList{"fr", "default"} << "fr" << "default"
                                  << "fr";
    QTest::newRow("English entry") << QStringList{} << QStringList{"en", "default"} << "en" << "default" << "en";
    // The system language is German but only a French catalogue exists, so the load fails, English
    // comes into force and the store stays untouched.
    QTest::newRow("system without its catalogue stores nothing")
        << QStringList{"Tintara_fr"} << QStringList{"system", "default"} << QString() << QString() << "en";
}

void TestTranslationManager::menuChoiceStoresTheLanguage()
{
    QFETCH(QStringList, catalogues);
    QFETCH(QStringList, choice);
    QFETCH(QString, storedLanguage);
    QFETCH(QString, storedVariant);
    QFETCH(QString, inForce);
    // The rows are written for a German system. If the environment set in main() did not take
    // effect, this stops the row before misleading failures follow.
    QCOMPARE(TranslationManager::systemLanguage(), QStringLiteral("de"));

    for (const QString &catalogue : catalogues)
        place(catalogue, configTranslations());
    std::unique_ptr<QMenu> menu(m_manager->createLanguageMenu());
    QAction *action = findAction(menu.get(), choice);
    QVERIFY(action);
    // An empty expected language marks the row whose load fails, the only one that must warn.
    if (storedLanguage.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load translation"));
    action->trigger();
    QCOMPARE(m_manager->currentLanguage(), inForce);

    // A key that was never written reads as an empty string, which is what the row that stores
    // nothing expects.
    const QSettings settings = languageSettings();
    QCOMPARE(settings.value("language").toString(), storedLanguage);
    QCOMPARE(settings.value("variant").toString(), storedVariant);
}

// A usable action carries exactly two strings. A null action, one string or three must neither
// announce a change nor store a language.
void TestTranslationManager::malformedActionDoesNothing()
{
    QSignalSpy changed(m_manager.get(), &TranslationManager::languageChanged);
    QAction oneElement;
    oneElement.setData(QStringList{"de"});
    QAction threeElements;
    threeElements.setData(QStringList{"de", "default", "x"});
    m_manager->languageActionSelected(nullptr);
    m_manager->languageActionSelected(&oneElement);
    m_manager->languageActionSelected(&threeElements);
    QCOMPARE(changed.size(), 0);
    QVERIFY(!languageSettings().contains("language"));
}

void TestTranslationManager::savedLanguage_data()
{
    QTest::addColumn<QString>("savedLanguage"); // empty: nothing saved
    QTest::addColumn<QString>("savedVariant");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing saved follows the system") << "" << "" << "de" << "default" << "Bild öffnen";
    QTest::newRow("system with a variant") << "system" << "deepl" << "de" << "deepl" << "Bild öffnen (DeepL)";
    // A saved "fr" without a catalogue leads to German, the system language, and not to English as
    // a direct loadLanguage("fr") would.
    QTest::newRow("saved language gone falls back to the system")
        << "fr" << "default" << "de" << "default" << "Bild öffnen";
    QTest::newRow("English") << "en" << "default" << "en" << "default" << "Open Picture";
}

void TestTranslationManager::savedLanguage()
{
    QFETCH(QString, savedLanguage);
    QFETCH(QString, savedVariant);
    QFETCH(QString, language);
    QFETCH(QString, variant);
    QFETCH(QString, text);

    place(QStringLiteral("Tintara_de"), configTranslations());
    place(QStringLiteral("Tintara_de_deepl"), configTranslations());
    // With nothing saved the keys are left out altogether instead of being written as empty
    // strings, as on a first start.
    if (!savedLanguage.isEmpty()) {
        QSettings settings = languageSettings();
        settings.setValue("language", savedLanguage);
        settings.setValue("variant", savedVariant);
    }
    if (savedLanguage == QLatin1String("fr"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load translation"));
    m_manager->loadSavedLanguage();
    QCOMPARE(m_manager->currentLanguage(), language);
    QCOMPARE(m_manager->currentVariant(), variant);
    QCOMPARE(probeText(), text);
    // Start-up reads the choice, it never writes one.
    QCOMPARE(languageSettings().value("language").toString(), savedLanguage);
    m_manager->loadLanguage(QStringLiteral("en"));
}

void TestTranslationManager::localizedFileNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("expected");
    // The language, and after it the variant if there is one, goes in front of the suffix:
    // "welcome_td" + "_de" + "_deepl" + ".html".
    QTest::newRow("plain") << "welcome_td.html" << "de" << "" << "welcome_td_de.html";
    QTest::newRow("variant") << "welcome_td.html" << "de" << "deepl" << "welcome_td_de_deepl.html";
    QTest::newRow("folder") << "help/page.html" << "fr" << "" << "help/page_fr.html";
    // The leading "./" is dropped from the result, while a real folder such as "help/" is kept.
    QTest::newRow("dot folder") << "./page.html" << "fr" << "" << "page_fr.html";
    QTest::newRow("no suffix") << "README" << "fr" << "" << "README_fr";
    // Only the last dot begins the suffix, so ".v2" stays part of the name.
    QTest::newRow("two dots") << "guide.v2.html" << "de" << "" << "guide.v2_de.html";
}

void TestTranslationManager::localizedFileNames()
{
    QFETCH(QString, path);
    QFETCH(QString, language);
    QFETCH(QString, variant);
    QFETCH(QString, expected);
    QCOMPARE(TranslationManager::localizedFileName(path, language, variant), expected);
}

void TestTranslationManager::localizedPathOrder()
{
    // Only the plain German catalogue is there, yet "human" stays the variant in force, so
    // localizedPath() looks for "_de_human" pages first.
    place(QStringLiteral("Tintara_de"), configTranslations());
    QVERIFY(m_manager->loadLanguage(QStringLiteral("de"), QStringLiteral("human")));

    const QString config = m_config->path();
    const QString program = programTranslations();
    // The variant outweighs the folder: a "_de_human" page in the program folder comes before a
    // plain "_de" page in the configuration folder. Within one variant the configuration folder
    // comes first, the reverse of the order for catalogues.
    const QStringList order = {config + "/welcome_td_de_human.html", program + "/welcome_td_de_human.html",
                               config + "/welcome_td_de.html", program + "/welcome_td_de.html"};
    QDir().mkpath(program);
    // The files stay empty, since only their presence decides the path.
    for (const QString &file : order) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Remove the winner each time: the next in line takes its place.
    for (const QString &expected : order) {
        QCOMPARE(m_manager->localizedPath(QStringLiteral("welcome_td.html")), expected);
        QVERIFY(QFile::remove(expected));
    }
    // With all four candidates gone the answer is an empty string, not the name that was asked
    // for.
    QCOMPARE(m_manager->localizedPath(QStringLiteral("welcome_td.html")), QString());
    QCOMPARE(m_manager->localizedPath(QString()), QString());
    m_manager->loadLanguage(QStringLiteral("en"));
}

void TestTranslationManager::localizedPathEnglishAndUnloaded()
{
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("page.html"));
    QFile f(page);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    QCOMPARE(m_manager->localizedPath(page), QString()); // nothing loaded yet
    QVERIFY(m_manager->loadLanguage(QStringLiteral("en")));
    // In English the path comes back unchanged, without a language part, but only if the file
    // exists. Before the first load the same existing file gave an empty string.
    QCOMPARE(m_manager->localizedPath(page), page);
    QCOMPARE(m_manager->localizedPath(dir.filePath(QStringLiteral("missing.html"))), QString());
}

// Written out instead of using QTEST_MAIN, because the environment has to be set before the
// application object exists.
int main(int argc, char **argv)
{
    // The system language is read from the environment at start-up.
    qputenv("LC_ALL", "de_DE.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    // Set along with the other two so that a LANGUAGE value inherited from the user's shell cannot
    // name another language.
    qputenv("LANGUAGE", "de");
    QApplication app(argc, argv);
    // Has to run before the tests, which read catalogues from the ":/translations" resource
    // folder.
    tintaraInitResources();
    TestTranslationManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translationmanager.moc"
