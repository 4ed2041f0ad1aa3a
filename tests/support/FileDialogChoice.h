#pragma once

// Chooses a name in an open file dialog as typing it would. The name box
// decides what the dialog returns, and selectFile() leaves the box as it is
// while the box has the keyboard focus; whether it has the focus yet depends
// on when the window system activated the dialog. So the name goes into the
// box as well.

#include <QFileDialog>
#include <QLineEdit>
#include <QString>

#include "WhenModal.h"

inline void typeIntoFileDialog(QFileDialog *dialog, const QString &name)
{
    dialog->selectFile(name);
    if (auto *box = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        box->setText(name);
}

// The next file dialog picks `name`, as a person types it and presses Open
// or Save.
inline void chooseInNextFileDialog(const QString &name)
{
    whenModal<QFileDialog>([name](QFileDialog *dialog) {
        typeIntoFileDialog(dialog, name);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}
