#pragma once

#include <QCheckBox>
#include <QList>
#include <QString>

#include <functional>

class QDialog;
class QBoxLayout;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QObject;
class QWidget;

// Small helpers shared by the save and export dialogs of the program and its
// plugins.
namespace WidgetHelpers {

// Makes the button box's accept go through a project-name test: a blank name
// shows a warning and leaves the dialog open, any other name accepts it.
void guardOkRequiresProjectName(QDialog *dialog, QDialogButtonBox *buttons,
                                std::function<QString()> projectName);

// The note saying why a dialog's ticked steps cannot run, in red, added
// hidden at the end of the layout (object name "planRefusalNote").
QLabel *addPlanRefusalNote(QBoxLayout *layout, QWidget *parent);

// Shows the refusal in the note (hidden when empty) and enables the button
// box's OK only when there is none.
void showPlanRefusal(QLabel *note, QDialogButtonBox *buttons, const QString &refused);

// Calls the slot whenever one of the panel's step switches (activeSwitch(i))
// or a box of a step's own options (Face Down) is ticked or unticked, so a
// plan note follows the choice of steps and of how they run.
template <class Panel, class Receiver, class Slot>
void connectStepSwitches(const Panel *panel, const Receiver *receiver, Slot slot)
{
    for (int i = 0; QCheckBox *toggle = panel->activeSwitch(i); ++i)
        QObject::connect(toggle, &QCheckBox::toggled, receiver, slot, Qt::UniqueConnection);
    for (QCheckBox *option : panel->template findChildren<QCheckBox *>())
        QObject::connect(option, &QCheckBox::toggled, receiver, slot, Qt::UniqueConnection);
}

// The first non-empty "projectName" property among the objects, unchanged.
QString findOutputProjectNameIn(const QList<QObject *> &objects);

// The output folder named by the option widgets below root ("folder", then
// "path", then "outputFolder"), trimmed; empty when none is found.
QString findOutputFolderIn(QWidget *root);

// Offers the names of the projects (".tnt" files) of the folder given by the
// callable as completions of the line edit.
void attachTntAutoComplete(QLineEdit *edit, std::function<QString()> folder);

// Sets the line edit's text from code without signals, keeping the cursor and
// selection as far as the new text allows.
void syncLineEditPreserveCursor(QLineEdit *edit, const QString &text);

} // namespace WidgetHelpers
