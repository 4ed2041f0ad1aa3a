/*
 * Gathers helpers for dialogs that deal with project files: finding the project name and folder
 * among widgets, refusing OK when the name or plan is not acceptable, and keeping line edits in
 * step. The finders read values by name through Qt's meta-object system, so they need no knowledge
 * of the widget classes. The completer controller lives as a child of its line edit, asks a
 * callback for the folder, and after its first load lists that folder's .tnt names again only when
 * the answer changes.
 */
#include "panelry/WidgetHelpers.h"

#include "TntCompleterController.h"

#include <QCompleter>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QBoxLayout>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QPointer>
#include <QStringListModel>
#include <QTimer>
#include <QVariant>

namespace WidgetHelpers {

namespace {

// Calls a public, argument-less method or slot named `name` that is declared
// to return a QString. Only such getters are called: a widget's method that
// merely shares the name but does something else is never run.
QString invokeStringGetter(QObject *object, const QByteArray &name)
{
    const QMetaObject *meta = object->metaObject();
    const QByteArray signature = name + "()";
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Method && method.methodType() != QMetaMethod::Slot)
            continue;
        if (method.access() != QMetaMethod::Public || method.methodSignature() != signature)
            continue;
        if (method.returnType() != QMetaType::QString)
            continue;
        QString result;
        // An empty answer does not end the search; the loop goes on to any further method with the
        // same signature.
        if (method.invoke(object, Qt::DirectConnection, Q_RETURN_ARG(QString, result))) {
            result = result.trimmed();
            if (!result.isEmpty())
                return result;
        }
    }
    return QString();
}

QString trimmedProperty(QObject *object, const char *name)
{
    const QVariant value = object->property(name);
    return value.isValid() ? value.toString().trimmed() : QString();
}

// A non-blank property wins, and the getter is called only when the property is missing or blank.
QString readKey(QObject *object, const QByteArray &key)
{
    if (!object)
        return QString();
    const QString fromProperty = trimmedProperty(object, key.constData());
    if (!fromProperty.isEmpty())
        return fromProperty;
    return invokeStringGetter(object, key);
}

// Tries the most specific source first: a child object named output, then any descendant with the
// prefixed key, then the root itself, then any descendant with the plain key. Blank values count
// as not found, so each stage falls through to the next.
QString findKeyBelow(QWidget *root, const QByteArray &key)
{
    if (!root || key.isEmpty())
        return QString();

    if (QObject *output = root->findChild<QObject *>(QStringLiteral("output"))) {
        const QString value = readKey(output, key);
        if (!value.isEmpty())
            return value;
    }

    // Only the first letter is raised: folder becomes outputFolder.
    const QByteArray prefixed = "output" + key.left(1).toUpper() + key.mid(1);
    const QList<QObject *> descendants = root->findChildren<QObject *>();
    for (QObject *child : descendants) {
        const QString value = readKey(child, prefixed);
        if (!value.isEmpty())
            return value;
    }

    const QString own = readKey(root, key);
    if (!own.isEmpty())
        return own;

    for (QObject *child : descendants) {
        const QString value = readKey(child, key);
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

} // namespace

void guardOkRequiresProjectName(QDialog *dialog, QDialogButtonBox *buttons, std::function<QString()> projectName)
{
    if (!dialog || !buttons)
        return;
    QPointer<QDialog> guarded(dialog);
    // The check holds only if accepted is not also connected straight to accept(), which would
    // close the dialog past it. A missing callback counts as an empty name and is refused.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [guarded, projectName] {
        if (!guarded)
            return;
        const QString name = projectName ? projectName() : QString();
        // A name of blanks only would make a file called " .tnt": refuse it too.
        if (name.trimmed().isEmpty()) {
            QMessageBox::warning(guarded, QObject::tr("Project Name Required"),
                                 QObject::tr("Please enter a Project Name in your Selected Output Method."),
                                 QMessageBox::Ok);
            return;
        }
        guarded->accept();
    });
}

QLabel *addPlanRefusalNote(QBoxLayout *layout, QWidget *parent)
{
    auto *note = new QLabel(parent);
    note->setObjectName(QStringLiteral("planRefusalNote"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#b30000;"));
    note->hide();
    if (layout)
        layout->addWidget(note);
    return note;
}

// An empty refusal means the plan is acceptable: the note is hidden and OK enabled. Either pointer
// may be null.
void showPlanRefusal(QLabel *note, QDialogButtonBox *buttons, const QString &refused)
{
    if (note) {
        note->setText(refused);
        note->setVisible(!refused.isEmpty());
    }
    if (QPushButton *ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr)
        ok->setEnabled(refused.isEmpty());
}

// Looks only at the listed objects, not at their children, and takes the first non-empty name as
// it is, without trimming.
QString findOutputProjectNameIn(const QList<QObject *> &objects)
{
    for (QObject *object : objects) {
        if (!object)
            continue;
        const QVariant value = object->property("projectName");
        if (value.isValid() && !value.toString().isEmpty())
            return value.toString();
    }
    return QString();
}

QString findOutputFolderIn(QWidget *root)
{
    for (const char *key : {"folder", "path", "outputFolder"}) {
        const QString value = findKeyBelow(root, QByteArray(key));
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

void attachTntAutoComplete(QLineEdit *edit, std::function<QString()> folder)
{
    if (edit)
        new TntCompleterController(edit, std::move(folder));
}

void syncLineEditPreserveCursor(QLineEdit *edit, const QString &text)
{
    if (!edit || edit->text() == text)
        return;
    // Read before setText(), which moves the cursor to the end and drops the selection.
    // selectionStart() is -1 when nothing is selected.
    const int cursor = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = edit->selectedText().size();

    // Signals are blocked so that a synchronised edit does not report the change back to its
    // source.
    const bool wasBlocked = edit->blockSignals(true);
    edit->setText(text);
    const int newLength = int(text.size());
    if (selectionStart < 0) {
        edit->setCursorPosition(qMin(cursor, newLength));
    } else {
        // Clamped to the new text: a selection of 5 from position 2 becomes 2 characters long when
        // the new text has only 4.
        const int start = qBound(0, selectionStart, newLength);
        const int length = qBound(0, selectionLength, newLength - start);
        edit->setSelection(start, length);
    }
    edit->blockSignals(wasBlocked);
}

TntCompleterController::TntCompleterController(QLineEdit *edit, std::function<QString()> folder)
    : QObject(edit)
    , m_edit(edit)
    , m_folder(std::move(folder))
{
    m_model = new QStringListModel(this);
    m_completer = new QCompleter(m_model, this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    edit->setCompleter(m_completer);
    connect(edit, &QLineEdit::textEdited, this, &TntCompleterController::refreshIfFolderChanged);
    edit->installEventFilter(this);
    reloadNames();
}

QStringList TntCompleterController::names() const
{
    return m_model->stringList();
}

bool TntCompleterController::eventFilter(QObject *watched, QEvent *event)
{
    // Deferred so that the focus change is complete before the callback runs and the model
    // changes.
    if (watched == m_edit && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, this, &TntCompleterController::refreshIfFolderChanged);
    return QObject::eventFilter(watched, event);
}

QString TntCompleterController::currentFolder() const
{
    return m_folder ? m_folder().trimmed() : QString();
}

void TntCompleterController::refreshIfFolderChanged()
{
    if (currentFolder() != m_lastFolder)
        reloadNames();
}

void TntCompleterController::reloadNames()
{
    m_lastFolder = currentFolder();
    QStringList names;
    // An empty path makes QDir mean the current directory, hence the separate test for it below.
    const QDir dir(m_lastFolder);
    if (!m_lastFolder.isEmpty() && dir.exists()) {
        const QFileInfoList entries =
            dir.entryInfoList({QStringLiteral("*.tnt")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // Removes only the last suffix, so a.b.tnt gives a.b. Names can repeat where the file
            // system tells Job.tnt from Job.TNT, as the filter ignores case.
            const QString name = entry.completeBaseName();
            if (!names.contains(name))
                names.append(name);
        }
    }
    m_model->setStringList(names);
}

} // namespace WidgetHelpers
