#include "mainwindow/MainWindowDialogs.h"

#include "startup/AppIdentity.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTextEdit>

namespace DialogButtons {

namespace {
QString translated(const char *text)
{
    return QApplication::translate("MainWindow", text);
}
} // namespace

QStringList promptTexts(Prompt prompt)
{
    const char *first = nullptr;
    const char *second = QT_TRANSLATE_NOOP("MainWindow", "Discard");
    switch (prompt) {
    case Prompt::CloseProgram:
    case Prompt::Quit:
        first = QT_TRANSLATE_NOOP("MainWindow", "Save and Quit");
        break;
    case Prompt::CloseProject:
        first = QT_TRANSLATE_NOOP("MainWindow", "Save and Close");
        break;
    case Prompt::Save:
        first = QT_TRANSLATE_NOOP("MainWindow", "Save as");
        second = QT_TRANSLATE_NOOP("MainWindow", "Overwrite");
        break;
    case Prompt::MissingImage:
        first = QT_TRANSLATE_NOOP("MainWindow", "Browse...");
        second = QT_TRANSLATE_NOOP("MainWindow", "Use Current Image");
        break;
    }
    if (!first)
        return {};
    return {translated(first), translated(second), translated(QT_TRANSLATE_NOOP("MainWindow", "Cancel"))};
}

void recordChoice(QAbstractButton *button, QDialog *dialog, int *choice, int value)
{
    if (!button || !dialog)
        return;
    QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, choice, value] {
        if (choice)
            *choice = value;
        dialog->accept();
    });
}

void rejectOn(QAbstractButton *button, QDialog *dialog)
{
    if (!button || !dialog)
        return;
    QObject::connect(button, &QAbstractButton::clicked, dialog, &QDialog::reject);
}

void closeWith(QAbstractButton *button, QDialog *dialog, int result, std::function<void()> before)
{
    if (!button || !dialog)
        return;
    QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, result, before = std::move(before)] {
        if (before)
            before();
        dialog->done(result);
    });
}

QList<QPushButton *> addPromptButtons(AutoResizeButtonDialog *dialog, Prompt prompt, int *choice)
{
    QList<QPushButton *> made;
    if (!dialog)
        return made;
    const QStringList texts = promptTexts(prompt);
    for (int i = 0; i < texts.size(); ++i) {
        QPushButton *button = dialog->createButton(texts.at(i));
        if (i + 1 < texts.size())
            recordChoice(button, dialog, choice, i);
        else
            rejectOn(button, dialog);
        made << button;
    }
    return made;
}

QList<QPushButton *> addEditStatusButtons(AutoResizeButtonDialog *dialog)
{
    QList<QPushButton *> made;
    if (!dialog)
        return made;
    const std::pair<const char *, int> buttons[] = {
        {QT_TRANSLATE_NOOP("MainWindow", "Always Set to Edit"), AlwaysSetToEdit},
        {QT_TRANSLATE_NOOP("MainWindow", "Edit this Image"), EditThisImage},
        {QT_TRANSLATE_NOOP("MainWindow", "Never Change Edit Status"), NeverChangeEditStatus},
        {QT_TRANSLATE_NOOP("MainWindow", "Do Not Edit this Image"), DoNotEditThisImage},
    };
    for (const auto &[text, result] : buttons) {
        QPushButton *button = dialog->createButton(translated(text));
        closeWith(button, dialog, result);
        made << button;
    }
    return made;
}

ImageChangedBoxes addImageChangedBoxes(AutoResizeButtonDialog *dialog)
{
    ImageChangedBoxes boxes;
    if (!dialog)
        return boxes;
    const auto box = [dialog](const char *text) { return dialog->createCheckBox(translated(text)); };
    boxes.autoReloadAll = box(QT_TRANSLATE_NOOP("MainWindow", "Auto-Reload All Image Updates"));
    boxes.autoReloadThis = box(QT_TRANSLATE_NOOP("MainWindow", "Auto-Reload Updates to this Image"));
    boxes.ignoreAll = box(QT_TRANSLATE_NOOP("MainWindow", "Ignore All Image Updates"));
    boxes.ignoreThis = box(QT_TRANSLATE_NOOP("MainWindow", "Ignore Updates to this Image"));
    return boxes;
}

ImageChangedChoice readBoxes(const ImageChangedBoxes &boxes)
{
    ImageChangedChoice choice;
    choice.autoReloadAll = boxes.autoReloadAll && boxes.autoReloadAll->isChecked();
    choice.autoReloadThis = boxes.autoReloadThis && boxes.autoReloadThis->isChecked();
    choice.ignoreAll = boxes.ignoreAll && boxes.ignoreAll->isChecked();
    choice.ignoreThis = boxes.ignoreThis && boxes.ignoreThis->isChecked();
    return choice;
}

QList<QPushButton *> addImageChangedButtons(AutoResizeButtonDialog *dialog, const ImageChangedBoxes &boxes,
                                            std::function<void(const ImageChangedChoice &)> store)
{
    QList<QPushButton *> made;
    if (!dialog)
        return made;
    // The boxes die with the dialog; each button reads them while it is up.
    const QPointer<QCheckBox> autoAll = boxes.autoReloadAll, autoThis = boxes.autoReloadThis,
                              ignoreAll = boxes.ignoreAll, ignoreThis = boxes.ignoreThis;
    const auto storeBoxes = [=] {
        if (!store)
            return;
        ImageChangedBoxes live;
        live.autoReloadAll = autoAll;
        live.autoReloadThis = autoThis;
        live.ignoreAll = ignoreAll;
        live.ignoreThis = ignoreThis;
        store(readBoxes(live));
    };
    const std::pair<const char *, int> buttons[] = {
        {QT_TRANSLATE_NOOP("MainWindow", "Ok"), ImageChangedOk},
        {QT_TRANSLATE_NOOP("MainWindow", "Load Updates"), LoadImageUpdates},
        {QT_TRANSLATE_NOOP("MainWindow", "Ignore Update"), IgnoreImageUpdate},
    };
    for (const auto &[text, result] : buttons) {
        QPushButton *button = dialog->createButton(translated(text));
        closeWith(button, dialog, result, storeBoxes);
        made << button;
    }
    return made;
}

QPushButton *addDiscardAutosaveButton(QDialog *dialog, QPushButton *button)
{
    closeWith(button, dialog, DiscardAutosave);
    return button;
}

void wireDescribeButtons(QDialog *dialog, QAbstractButton *copy, QAbstractButton *close, QTextEdit *text)
{
    if (!dialog)
        return;
    if (copy) {
        const QPointer<QTextEdit> source = text;
        QObject::connect(copy, &QAbstractButton::released, dialog, [dialog, source] {
            if (source)
                QApplication::clipboard()->setText(source->toPlainText());
            dialog->done(0);
        });
    }
    if (close)
        QObject::connect(close, &QAbstractButton::released, dialog, [dialog] { dialog->done(0); });
}

void wireCopyLinkButton(QDialog *dialog, QAbstractButton *copyLink, const QString &link)
{
    closeWith(copyLink, dialog, 0, [link] { QApplication::clipboard()->setText(link); });
}

void closeWithResultOf(QAbstractButton *button, QDialog *dialog, std::function<int()> run)
{
    if (!button || !dialog || !run)
        return;
    QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, run] { dialog->done(run()); });
}

void wireFindInstallButton(QAbstractButton *button, QDialog *dialog, std::function<bool(const QString &)> import,
                           std::function<void()> imported)
{
    if (!button || !dialog)
        return;
    QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, import, imported] {
        QFileDialog chooser(dialog, QCoreApplication::translate("MainWindow", "Location of Previous Tintara"),
                            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        chooser.setFileMode(QFileDialog::Directory);
        chooser.setAcceptMode(QFileDialog::AcceptOpen);
        chooser.setOption(QFileDialog::ShowDirsOnly, true);
        if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
            return;
        if (import && import(chooser.selectedFiles().constFirst()) && imported)
            imported();
    });
}

bool openTdPageLink(const QUrl &url)
{
    if (url.scheme() == QLatin1String("project")) {
        qDebug() << "Launch Project";
        return false;
    }
    QDesktopServices::openUrl(url);
    return true;
}

QString vizuderiTestProject()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
           + QStringLiteral("/Tintara/Tools/Vizuderi_Test.tnt");
}

QUrl deviceShopUrl()
{
    const QSettings settings = AppIdentity::programSettings();
    return QUrl(settings.value(QStringLiteral("DeviceShopUrl"), QStringLiteral("https://shop.tintara.invalid/kx1s"))
                    .toString()
                    .trimmed());
}

} // namespace DialogButtons
