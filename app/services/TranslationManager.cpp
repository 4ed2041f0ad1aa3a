#include "services/TranslationManager.h"

#include "startup/AppIdentity.h"

#include <QApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

TranslationManager::TranslationManager(QApplication *application, QObject *parent)
    : QObject(parent)
    , m_application(application)
    , m_appTranslator(new QTranslator(this))
    , m_qtTranslator(new QTranslator(this))
{
}

void TranslationManager::loadSavedLanguage()
{
    const QSettings settings(QString::fromLatin1(AppIdentity::OrganizationName),
                             QString::fromLatin1(AppIdentity::ApplicationName));
    QString language = settings.value(QStringLiteral("language"), QStringLiteral("system")).toString();
    const QString variant = settings.value(QStringLiteral("variant"), QStringLiteral("default")).toString();
    if (language == QLatin1String("system"))
        language = QLocale::system().name().left(2);

    const QString fileName = QStringLiteral("Tintara_%1_%2.qm").arg(language, variant);
    const QStringList folders = {AppIdentity::configurationDirectory() + QStringLiteral("/translations"),
                                 QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                                 QStringLiteral(":/translations")};
    QCoreApplication::removeTranslator(m_appTranslator);
    for (const QString &folder : folders) {
        if (m_appTranslator->load(fileName, folder)) {
            QCoreApplication::installTranslator(m_appTranslator);
            break;
        }
    }
    QCoreApplication::removeTranslator(m_qtTranslator);
    if (m_qtTranslator->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(m_qtTranslator);

    m_language = language;
    m_variant = variant;
    qDebug() << "TranslationManager::loadSavedLanguage" << language << variant;
}
