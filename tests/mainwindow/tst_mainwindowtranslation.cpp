// The window in a language made from its own sources: lupdate over app/ and
// libs/, every entry pseudo-translated, lrelease, and the window built in
// that language. Every menu title, tool-bar text and dock title must come
// out translated, so a text the catalogue files under another context than
// the one the window looks up shows up here in English.
#include "mainwindow/MainWindow.h"

#include "../support/WindowTestEnv.h"
#include "mainwindow/MainWindowForm.h"
#include "services/TranslationManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QToolBar>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtTest>

namespace {

const QString Open = QStringLiteral("\u27e6");
const QString Close = QStringLiteral("\u27e7");

QString pseudo(const QString &source)
{
    return Open + source + Close;
}

// Translated, alone or followed by a value ("Width (600.0)").
bool isPseudo(const QString &text)
{
    return text.startsWith(Open) && text.contains(Close);
}

// A text a person reads as words; numbers, symbols and empty texts are not
// translated.
bool hasWords(const QString &text)
{
    static const QRegularExpression letters(QStringLiteral("[A-Za-z]{2,}"));
    return letters.match(text).hasMatch();
}

bool runTool(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        *output = QStringLiteral("did not finish: ") + process.errorString();
        return false;
    }
    *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Copies a catalogue, giving every message its source text between the
// pseudo marks as the finished translation (each plural form alike).
bool pseudoTranslate(const QString &from, const QString &to, int *messages)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    QXmlStreamReader reader(&in);
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(false);
    QString source;
    bool numerus = false;
    *messages = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("message")) {
            numerus = reader.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
            source.clear();
        }
        if (reader.isStartElement() && reader.name() == QLatin1String("source")) {
            writer.writeCurrentToken(reader);
            source = reader.readElementText();
            writer.writeCharacters(source);
            writer.writeEndElement();
            continue;
        }
        if (reader.isStartElement() && reader.name() == QLatin1String("translation")) {
            reader.skipCurrentElement();
            writer.writeStartElement(QStringLiteral("translation"));
            if (numerus) {
                for (int form = 0; form < 2; ++form)
                    writer.writeTextElement(QStringLiteral("numerusform"), pseudo(source));
            } else {
                writer.writeCharacters(pseudo(source));
            }
            writer.writeEndElement();
            ++*messages;
            continue;
        }
        writer.writeCurrentToken(reader);
    }
    return !reader.hasError() && !writer.hasError();
}

QString describe(const QWidget *widget, const QString &text)
{
    return QStringLiteral("%1 \"%2\"").arg(widget ? widget->objectName() : QString(), text);
}

} // namespace

class TestMainWindowTranslation : public SharedWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(prepareFolders());
        const QString catalogues = config() + QStringLiteral("/translations");
        QVERIFY(QDir().mkpath(catalogues));
        const QString extracted = dir.filePath(QStringLiteral("extracted.ts"));
        QString output;
        QVERIFY2(runTool(QStringLiteral(TINTARA_LUPDATE),
                         {QStringLiteral("-silent"), QStringLiteral("-no-obsolete"), QStringLiteral("-locations"),
                          QStringLiteral("none"), QStringLiteral(TINTARA_SOURCE_DIR "/app"),
                          QStringLiteral(TINTARA_SOURCE_DIR "/libs"), QStringLiteral("-ts"), extracted},
                         &output),
                 qPrintable(output));
        const QString pseudoTs = dir.filePath(QStringLiteral("Tintara_eo.ts"));
        int messages = 0;
        QVERIFY(pseudoTranslate(extracted, pseudoTs, &messages));
        QVERIFY2(messages > 1000, qPrintable(QString::number(messages)));
        QVERIFY2(runTool(QStringLiteral(TINTARA_LRELEASE),
                         {QStringLiteral("-silent"), pseudoTs, QStringLiteral("-qm"),
                          catalogues + QStringLiteral("/Tintara_eo.qm")},
                         &output),
                 qPrintable(output));

        {
            // No start-up help box over the window.
            QSettings program = WindowTestEnv::programSettings();
            program.setValue(QStringLiteral("ShowResources"), false);
            program.setValue(QStringLiteral("ShowTDInfo"), false);
        }
        // Started in that language, as main does before it builds the window.
        translations = std::make_unique<TranslationManager>(qApp, nullptr);
        QVERIFY(translations->loadLanguage(QStringLiteral("eo")));
        window = std::make_unique<MainWindow>(dir.path(), QString(), translations.get(), nullptr);
        QVERIFY(showExposed());
    }
    void cleanupTestCase() { releaseWindow(); }

    // Every menu title of the bar, and every entry of the File menu. The
    // plugins menu keeps its name in every language.
    void menusTranslated()
    {
        QStringList english;
        for (QAction *entry : window->menuBar()->actions()) {
            QMenu *menu = entry->menu();
            if (!menu || !entry->isVisible() || menu->title() == QLatin1String("PlugIns"))
                continue;
            if (!isPseudo(menu->title()))
                english << describe(menu, menu->title());
        }
        for (QAction *entry : window->ui->menuFile->actions())
            if (!entry->isSeparator() && hasWords(entry->text()) && !isPseudo(entry->text())
                && !entry->text().contains(QLatin1String(".tnt")))
                english << entry->text();
        QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral(", "))));

        // A look at the open File menu.
        QMenu *file = window->ui->menuFile;
        const QRect title = window->menuBar()->actionGeometry(file->menuAction());
        file->popup(window->menuBar()->mapToGlobal(title.bottomLeft()));
        QTRY_VERIFY(file->isVisible());
        QTest::qWait(100);
        const QString shots = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            window->screen()->grabWindow(0).save(QDir(shots).filePath(QStringLiteral("translation-file-menu.png")));
        file->close();
    }

    // The labels and buttons of the tool bars, and the dock titles.
    void toolBarsAndDocksTranslated()
    {
        QStringList english;
        for (QToolBar *bar : window->findChildren<QToolBar *>()) {
            for (QLabel *label : bar->findChildren<QLabel *>())
                if (hasWords(label->text()) && !isPseudo(label->text()))
                    english << describe(label, label->text());
            for (QAbstractButton *button : bar->findChildren<QAbstractButton *>())
                if (hasWords(button->text()) && !isPseudo(button->text())
                    && !button->inherits("QToolBarExtension"))
                    english << describe(button, button->text());
        }
        for (QDockWidget *dock : window->findChildren<QDockWidget *>())
            if (!isPseudo(dock->windowTitle()))
                english << describe(dock, dock->windowTitle());
        QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(TestMainWindowTranslation)
#include "tst_mainwindowtranslation.moc"
