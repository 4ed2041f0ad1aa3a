#pragma once

#include <QObject>
#include <QString>

class QApplication;
class QTranslator;

// Installs the user's saved language into the application.
// Thin start-up version: finds "Tintara_<language>_<variant>.qm" in the
// configuration folder's "translations", the program's "translations" folder
// or the resources, and the framework's own translations.
class TranslationManager : public QObject
{
    Q_OBJECT

public:
    explicit TranslationManager(QApplication *application, QObject *parent = nullptr);

    // Reads "language" (default "system") and "variant" (default "default")
    // and installs the matching translations.
    void loadSavedLanguage();

    QString currentLanguage() const { return m_language; }
    QString currentVariant() const { return m_variant; }

private:
    QApplication *m_application = nullptr;
    QTranslator *m_appTranslator = nullptr;
    QTranslator *m_qtTranslator = nullptr;
    QString m_language;
    QString m_variant;
};
