#pragma once

// Answers the dialog with this object name (any name when empty) and of this
// class when it shows, by clicking the push button with this text (rejecting
// it when there is none), and counts the times it came up. Other dialogs are
// left alone.
//
// It waits for the dialog's show, not for a number of timer shots, and it
// answers only while it lives: declared in a test function, it ends with it
// and cannot answer a later test's dialog.

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QString>

class DialogAnswerer : public QObject
{
public:
    DialogAnswerer(const QString &dialogName, const QString &buttonText, const char *className = "QDialog")
        : m_name(dialogName)
        , m_button(buttonText)
        , m_class(className)
    {
        qApp->installEventFilter(this);
    }
    ~DialogAnswerer() override { qApp->removeEventFilter(this); }

    int shown() const { return m_shown; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || (!m_name.isEmpty() && watched->objectName() != m_name))
            return false;
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (!dialog || !dialog->inherits(m_class))
            return false;
        ++m_shown;
        // Answered from the dialog's own event loop, once exec() runs it.
        const QPointer<QDialog> shownDialog(dialog);
        QMetaObject::invokeMethod(this, [this, shownDialog] {
            if (!shownDialog || !shownDialog->isVisible())
                return;
            for (QPushButton *button : shownDialog->findChildren<QPushButton *>()) {
                if (button->text() == m_button) {
                    button->click();
                    return;
                }
            }
            shownDialog->reject();
        }, Qt::QueuedConnection);
        return false;
    }

private:
    QString m_name;
    QString m_button;
    const char *m_class;
    int m_shown = 0;
};
