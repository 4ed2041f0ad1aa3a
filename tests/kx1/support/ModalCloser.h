#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <functional>

// Closes every modal dialog that opens while it lives and records the title
// and text of each, so that tests can run code that shows message boxes.
class ModalCloser : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QFont font;
        QStringList buttons;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    QList<Seen> seen;
    // Runs on each dialog before it is closed.
    std::function<void(QDialog *)> beforeClose;
    // How a dialog other than a message box ends; accepted when unset.
    std::function<int(QDialog *)> resultFor;
    // Window title -> text of the button to click in that dialog (message
    // boxes and dialogs with push buttons alike).
    QMap<QString, QString> answers;

    ModalCloser()
    {
        m_timer.setInterval(30);
        connect(&m_timer, &QTimer::timeout, this, [this] { closeModal(); });
        m_timer.start();
    }

private:
    void closeModal()
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Wait and copy dialogs close by themselves when their work ends.
        if (!dialog || dialog->inherits("WaitDialog") || dialog->inherits("CopyDialog"))
            return;
        Seen entry{dialog->windowTitle(), {}, dialog->font(), {}};
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            entry.text = box->text();
            entry.format = box->textFormat();
            entry.icon = box->icon();
            for (QAbstractButton *button : box->buttons())
                entry.buttons.append(button->text());
        } else {
            for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                entry.buttons.append(button->text());
        }
        seen.append(entry);
        if (beforeClose)
            beforeClose(dialog);
        // Answered already (beforeClose clicked a button).
        if (!dialog->isVisible())
            return;
        if (answers.contains(entry.title)) {
            for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
                if (button->text() == answers.value(entry.title)) {
                    button->click();
                    return;
                }
            }
        }
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (QAbstractButton *ok = box ? box->button(QMessageBox::Ok) : nullptr)
            ok->click();
        else
            dialog->done(resultFor ? resultFor(dialog) : int(QDialog::Accepted));
    }

    QTimer m_timer;
};
