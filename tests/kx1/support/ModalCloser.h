#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>

// Closes every modal dialog that opens while it lives and records the title
// and text of each, so that tests can run code that shows message boxes.
//
// A dialog is taken at its show, not by polling: however late a loaded
// machine brings it up, it is answered once, from its own event loop, and
// only while the closer lives (declared in a test function, it ends with it).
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
        qApp->installEventFilter(this);
        // A dialog up already is taken too.
        if (QWidget *up = QApplication::activeModalWidget(); takes(up) && up->isVisible())
            take(qobject_cast<QDialog *>(up));
    }
    ~ModalCloser() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && takes(static_cast<QWidget *>(watched)))
            take(static_cast<QDialog *>(watched));
        return false;
    }

private:
    static bool takes(QWidget *widget)
    {
        // Wait and copy dialogs close by themselves when their work ends.
        auto *dialog = qobject_cast<QDialog *>(widget);
        return dialog && dialog->isWindow() && dialog->isModal() && !dialog->inherits("WaitDialog")
            && !dialog->inherits("CopyDialog");
    }

    // Answered from the dialog's own event loop, once exec() runs it.
    void take(QDialog *shown)
    {
        const QPointer<QDialog> dialog(shown);
        QMetaObject::invokeMethod(this, [this, dialog] {
            if (dialog && dialog->isVisible())
                closeModal(dialog.data());
        }, Qt::QueuedConnection);
    }

    void closeModal(QDialog *dialog)
    {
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
};
