#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QApplication;
class QMenu;
class QTranslator;

// Decides which language the user interface speaks.
//
// Product catalogues are "Tintara_<lang>.qm" (the language's plain
// catalogue, variant "default") and "Tintara_<lang>_<variant>.qm", found in
// the resources, the program's "translations" folder and the configuration
// folder's "translations".  The chosen language is installed together with
// the toolkit's own catalogue, remembered in the settings ("language",
// "variant") and announced through languageChanged().
class TranslationManager : public QObject
{
    Q_OBJECT

public:
    explicit TranslationManager(QApplication *application, QObject *parent = nullptr);

    // Applies the language and variant stored in the settings; a saved
    // language that cannot be loaded falls back to the system language.
    void loadSavedLanguage();

    // A new menu (caller owns it) with one checkable entry per language and
    // variant found now.
    QMenu *createLanguageMenu();

    // The localized copy of a document for the current language and variant,
    // or an empty string when there is none.
    QString localizedPath(const QString &fileName) const;

    QString currentLanguage() const { return m_language; }
    QString currentVariant() const { return m_variant; }

    // The language the operating system speaks (two letters).
    static QString systemLanguage();
    // "page.html" with de and deepl gives "page_de_deepl.html".
    static QString localizedFileName(const QString &path, const QString &language, const QString &variant);
    // The label a variant word shows ("deepl" -> "DeepL"), translated in the
    // given context (the menu's own by default).
    static QString variantDisplayName(const QString &variant, const char *context = "TranslationManager");
    // Language code -> variants, in order of discovery.
    using TranslationMap = QMap<QString, QStringList>;
    static TranslationMap availableTranslations();

public slots:
    bool loadLanguage(const QString &locale, const QString &variant);
    bool loadLanguage(const QString &locale) { return loadLanguage(locale, QStringLiteral("default")); }
    void languageActionSelected(QAction *action);

signals:
    void languageChanged(const QString &locale, const QString &variant);

private:
    static void scanTranslationFolder(const QString &folder, TranslationMap &map);
    QString localizedPathFor(const QString &fileName, QString language, const QString &variant) const;

    QApplication *m_application = nullptr;
    QTranslator *m_productTranslator = nullptr;
    QTranslator *m_toolkitTranslator = nullptr;
    QString m_language;
    QString m_variant;
};
