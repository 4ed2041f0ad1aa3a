/*
 * Finds the translation catalogues, offers them in a menu, loads the chosen one and looks up
 * localized copies of documents. Both loadSavedLanguage() and languageActionSelected() end in
 * loadLanguage(), which swaps the two translators and sets m_language and m_variant. The menu's
 * check marks and localizedPath() read that pair, so it has to change together with the installed
 * catalogue. Only a choice made in the menu is written to the settings.
 */
#include "services/TranslationManager.h"

#include "startup/AppIdentity.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QTranslator>

namespace {

const QString ProductPrefix = QStringLiteral("Tintara_");
const QString ResourceFolder = QStringLiteral(":/translations");
const QString LanguageKey = QStringLiteral("language");
const QString VariantKey = QStringLiteral("variant");
// The same word is written out in the header's one-argument loadLanguage() and in the dialog, so a
// change here has to be made there too.
const QString DefaultVariant = QStringLiteral("default");
// Means "follow the system" in the settings and in the menu's data. It is no language code:
// systemLanguage() replaces it before a catalogue is loaded.
const QString SystemLanguage = QStringLiteral("system");
const QString English = QStringLiteral("en");

QString programTranslationsFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
}

// Read afresh each time: the configuration folder can move during a session.
QString configurationFolder()
{
    return AppIdentity::configurationDirectory();
}

QString configurationTranslationsFolder()
{
    return configurationFolder() + QStringLiteral("/translations");
}

const QRegularExpression &variantPattern()
{
    static const QRegularExpression pattern(QStringLiteral("Tintara_([a-z]{2})_([a-zA-Z0-9]+)\\.qm"));
    return pattern;
}

// A catalogue present in several folders gives one menu entry; the first find fixes its place
// among the variants.
void appendOnce(QStringList &list, const QString &word)
{
    if (!list.contains(word))
        list.append(word);
}

} // namespace

// Until a language is loaded m_language is empty, which createLanguageMenu() shows as the system
// entry and localizedPath() answers with an empty string.
TranslationManager::TranslationManager(QApplication *application, QObject *parent)
    : QObject(parent)
    , m_application(application)
    , m_productTranslator(new QTranslator(this))
    , m_toolkitTranslator(new QTranslator(this))
{
}

QString TranslationManager::systemLanguage()
{
    // A name such as "de_AT" is cut to "de", the form the catalogue names use.
    return QLocale::system().name().left(2);
}

void TranslationManager::scanTranslationFolder(const QString &folder, TranslationMap &map)
{
    const QDir dir(folder);
    qDebug().noquote() << "Processing: " + dir.absolutePath() + " for translation files";
    if (!dir.exists())
        return;
    const QStringList names =
        dir.entryList({ProductPrefix + QStringLiteral("*.qm")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = variantPattern().match(name);
        if (match.hasMatch()) {
            // "Tintara_de_deepl.qm" adds "deepl" under "de".
            appendOnce(map[match.captured(1)], match.captured(2));
        } else if (name.startsWith(ProductPrefix) && name.endsWith(QStringLiteral(".qm"))) {
            // The 3 is the length of ".qm": "Tintara_de.qm" has 13 characters, so mid(8, 2) gives
            // "de".
            const QString code = name.mid(ProductPrefix.size(), name.size() - ProductPrefix.size() - 3);
            appendOnce(map[code], DefaultVariant);
        }
    }
}

TranslationManager::TranslationMap TranslationManager::availableTranslations()
{
    TranslationMap map;
    scanTranslationFolder(ResourceFolder, map);
    scanTranslationFolder(programTranslationsFolder(), map);
    scanTranslationFolder(configurationTranslationsFolder(), map);
    return map;
}

QString TranslationManager::variantDisplayName(const QString &variant, const char *context)
{
    // The table keeps the untranslated text and each call translates it, so the labels follow a
    // change of language.
    static const std::pair<const char *, const char *> labels[] = {
        {"default", QT_TRANSLATE_NOOP("TranslationManager", "Default")},
        {"google", QT_TRANSLATE_NOOP("TranslationManager", "Google Translate")},
        {"deepl", QT_TRANSLATE_NOOP("TranslationManager", "DeepL")},
        {"human", QT_TRANSLATE_NOOP("TranslationManager", "Human Translation")},
        {"v1", QT_TRANSLATE_NOOP("TranslationManager", "Version 1")},
        {"v2", QT_TRANSLATE_NOOP("TranslationManager", "Version 2")},
        {"draft", QT_TRANSLATE_NOOP("TranslationManager", "Draft")},
        {"final", QT_TRANSLATE_NOOP("TranslationManager", "Final")},
    };
    for (const auto &[word, label] : labels) {
        if (variant == QLatin1String(word))
            return QCoreApplication::translate(context, label);
    }
    // A word outside the table only gets a capital: "beta2" is shown as "Beta2".
    return variant.left(1).toUpper() + variant.mid(1);
}

QMenu *TranslationManager::createLanguageMenu()
{
    auto *menu = new QMenu(tr("Language"));
    const TranslationMap map = availableTranslations();

    auto addEntry = [](QMenu *into, const QString &text, const QString &code, const QString &variant, bool checked,
                       QActionGroup *group) {
        QAction *action = into->addAction(text);
        action->setCheckable(true);
        // languageActionSelected() reads this pair back and ignores an action whose data does not
        // have exactly two parts.
        action->setData(QStringList{code, variant});
        action->setChecked(checked);
        if (group)
            group->addAction(action);
        return action;
    };

    // This entry and the English one are made before the group exists, hence the null group; they
    // join it below.
    QAction *system = addEntry(menu, tr("System Language (Default)"), SystemLanguage, DefaultVariant,
                               m_language == SystemLanguage || m_language.isEmpty(), nullptr);
    QAction *english = addEntry(menu, tr("English"), English, DefaultVariant, m_language == English, nullptr);
    menu->addSeparator();
    // The group is a child of the menu and goes with it. It also takes the entries of the
    // submenus, so a pick in one submenu unchecks an entry elsewhere.
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    group->addAction(system);
    group->addAction(english);

    // The map is sorted by language code, so the menu is too, and not by the names it shows.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString &code = it.key();
        const QStringList &variants = it.value();
        const QString displayName = QLocale::languageToString(QLocale(code).language());
        // A single variant needs no submenu; its entry shows just the language name, whichever
        // variant it is.
        if (variants.size() == 1) {
            addEntry(menu, displayName, code, variants.first(),
                     m_language == code && m_variant == variants.first(), group);
            continue;
        }
        QMenu *submenu = menu->addMenu(displayName);
        if (variants.contains(DefaultVariant))
            addEntry(submenu, tr("%1 (Default)").arg(displayName), code, DefaultVariant,
                     m_language == code && m_variant == DefaultVariant, group);
        for (const QString &variant : variants) {
            if (variant == DefaultVariant)
                continue;
            addEntry(submenu, variantDisplayName(variant), code, variant,
                     m_language == code && m_variant == variant, group);
        }
    }
    connect(group, &QActionGroup::triggered, this, &TranslationManager::languageActionSelected);
    return menu;
}

void TranslationManager::loadSavedLanguage()
{
    const QSettings settings = AppIdentity::programSettings();
    const QString language = settings.value(LanguageKey, SystemLanguage).toString();
    const QString variant = settings.value(VariantKey, DefaultVariant).toString();
    if (language == SystemLanguage) {
        loadLanguage(systemLanguage(), variant);
        return;
    }
    // The fallback leaves the settings alone, so the saved choice is tried again at the next call.
    if (!loadLanguage(language, variant))
        loadLanguage(systemLanguage(), DefaultVariant);
}

void TranslationManager::languageActionSelected(QAction *action)
{
    if (!action)
        return;
    const QStringList data = action->data().toStringList();
    if (data.size() != 2)
        return;
    QString language = data.at(0);
    const QString variant = data.at(1);
    if (language == SystemLanguage)
        language = systemLanguage();
    // The settings are written only after a successful load, so a choice that cannot be loaded is
    // not remembered.
    if (!loadLanguage(language, variant))
        return;
    QSettings settings = AppIdentity::programSettings();
    // The system's own language is stored as "system" even when picked by name: on a German system
    // "de" is saved as "system" and follows a later change of the system language.
    settings.setValue(LanguageKey, language == systemLanguage() ? SystemLanguage : language);
    settings.setValue(VariantKey, variant);
}

bool TranslationManager::loadLanguage(const QString &locale, const QString &variant)
{
    // Both go before anything is loaded, so that no text of the old language stays behind. English
    // depends on this, as it installs no catalogue and shows the source texts.
    QCoreApplication::removeTranslator(m_productTranslator);
    QCoreApplication::removeTranslator(m_toolkitTranslator);

    if (locale == English) {
        m_language = English;
        m_variant = variant;
        emit languageChanged(locale, variant);
        return true;
    }

    // The toolkit's standard lookup (".qm" appended, then the name cut back at
    // its last "_" or ".") applies to every load below, so a missing variant
    // falls back to the language's plain catalogue in the same folder.
    const QStringList toolkitFolders = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                        programTranslationsFolder(), ResourceFolder};
    for (const QString &folder : toolkitFolders) {
        // Finding no toolkit catalogue is not a failure; the product catalogue alone decides the
        // result.
        if (m_toolkitTranslator->load(QStringLiteral("qt_") + locale, folder)) {
            QCoreApplication::installTranslator(m_toolkitTranslator);
            break;
        }
    }

    // "de" with "deepl" gives "Tintara_de_deepl", with "default" it gives "Tintara_de".
    const QString productName = variant == DefaultVariant ? ProductPrefix + locale
                                                          : ProductPrefix + locale + QLatin1Char('_') + variant;
    const QStringList productFolders = {programTranslationsFolder(), configurationTranslationsFolder(),
                                        ResourceFolder};
    // The first folder where load() succeeds ends the search, so the order of the list is the
    // order of preference, with the built-in resources last.
    for (const QString &folder : productFolders) {
        qDebug().noquote() << "Searching for translations in " + folder;
        if (m_productTranslator->load(productName, folder)) {
            QCoreApplication::installTranslator(m_productTranslator);
            m_language = locale;
            // The requested variant is kept even when load() fell back to the plain catalogue, so
            // localizedPath() still looks for documents of that variant first.
            m_variant = variant;
            emit languageChanged(locale, variant);
            return true;
        }
    }

    qWarning() << "Failed to load translation for locale:" << locale << "variant:" << variant;
    m_language = English;
    m_variant = DefaultVariant;
    emit languageChanged(English, DefaultVariant);
    return false;
}

QString TranslationManager::localizedFileName(const QString &path, const QString &language, const QString &variant)
{
    const QFileInfo info(path);
    const QString folder = info.path();
    // Only the last suffix is split off: "docs/page.min.html" with "de" and no variant gives
    // "docs/page.min_de.html".
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix();
    QString name = variant.isEmpty() ? QStringLiteral("%1_%2").arg(base, language)
                                     : QStringLiteral("%1_%2_%3").arg(base, language, variant);
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    if (folder.isEmpty() || folder == QLatin1String("."))
        return name;
    return QDir(folder).filePath(name);
}

QString TranslationManager::localizedPath(const QString &fileName) const
{
    return localizedPathFor(fileName, m_language, m_variant);
}

QString TranslationManager::localizedPathFor(const QString &fileName, QString language, const QString &variant) const
{
    if (fileName.isEmpty() || language.isEmpty())
        return {};
    if (language == SystemLanguage)
        language = systemLanguage();
    // The unmarked document is the English one, so it is returned under its own name and no folder
    // is searched.
    if (language == English)
        return QFileInfo::exists(fileName) ? fileName : QString();

    QStringList candidates;
    if (!variant.isEmpty() && variant != DefaultVariant)
        candidates << localizedFileName(fileName, language, variant);
    candidates << localizedFileName(fileName, language, QString());

    const QString configFolder = configurationFolder();
    const QString programFolder = programTranslationsFolder();
    // The variant counts for more than the folder. For "page.html" with "de" and "deepl" the order
    // is page_de_deepl.html in the configuration folder, then in the program's, then page_de.html
    // in the same two.
    for (const QString &candidate : candidates) {
        const QString inConfig = configFolder + QLatin1Char('/') + candidate;
        if (QFileInfo::exists(inConfig))
            return inConfig;
        const QString inProgram = programFolder + QLatin1Char('/') + candidate;
        if (QFileInfo::exists(inProgram))
            return inProgram;
    }
    return {};
}
