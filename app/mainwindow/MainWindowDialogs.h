#pragma once

// Button handlers of the main window's short-lived dialogs. The operation
// that builds a dialog makes its texts and layout and reads the outcome; the
// pieces here give each button its one job: record a choice and accept,
// reject, or close with a fixed result code.

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class AutoResizeButtonDialog;
class QAbstractButton;
class QCheckBox;
class QDialog;
class QPushButton;
class QTextEdit;

namespace DialogButtons {

// Result codes the building operations compare against.
// Autosave offer: the added "Discard" button.
constexpr int DiscardAutosave = 0x800000;

// Edit-status question shown when colour match is entered.
enum EditStatusResult {
    DoNotEditThisImage = 0,
    AlwaysSetToEdit = 1,
    EditThisImage = 2,
    NeverChangeEditStatus = 3,
};

// Image changed on disk.
enum ImageChangedResult {
    ImageChangedOk = 0,
    LoadImageUpdates = 1,
    IgnoreImageUpdate = 2,
};

// The configuration manager closes with this once an earlier install was imported.
constexpr int ConfigImported = 3;

// The three-way prompts whose choice the building operation reads after exec().
enum class Prompt {
    CloseProgram, // "Save and Quit" / "Discard" / "Cancel"
    CloseProject, // "Save and Close" / "Discard" / "Cancel"
    Quit,         // "Save and Quit" / "Discard" / "Cancel"
    Save,         // "Save as" / "Overwrite" / "Cancel"
    MissingImage, // "Browse..." / "Use Current Image" / "Cancel"
};

// Choices of a prompt: the first button records 0, the second 1; Cancel
// rejects and records nothing.
enum PromptChoice { FirstChoice = 0, SecondChoice = 1 };

// Button texts of a prompt in order (translated), Cancel last.
QStringList promptTexts(Prompt prompt);

// The button records `value` into `*choice` and accepts the dialog.
void recordChoice(QAbstractButton *button, QDialog *dialog, int *choice, int value);
// The button rejects the dialog.
void rejectOn(QAbstractButton *button, QDialog *dialog);
// The button runs `before` (when given) and closes the dialog with `result`.
void closeWith(QAbstractButton *button, QDialog *dialog, int result, std::function<void()> before = {});

// Makes the buttons of a prompt, in order, on an AutoResizeButtonDialog.
// `choice` must outlive the dialog's exec().
QList<QPushButton *> addPromptButtons(AutoResizeButtonDialog *dialog, Prompt prompt, int *choice);

// "Always Set to Edit" (1), "Edit this Image" (2), "Never Change Edit Status"
// (3), "Do Not Edit this Image" (0), in this order.
QList<QPushButton *> addEditStatusButtons(AutoResizeButtonDialog *dialog);

// The image-changed dialog's four check boxes.
struct ImageChangedBoxes
{
    QCheckBox *autoReloadAll = nullptr;
    QCheckBox *autoReloadThis = nullptr;
    QCheckBox *ignoreAll = nullptr;
    QCheckBox *ignoreThis = nullptr;
};
// What the boxes say, handed to the store function of the window.
struct ImageChangedChoice
{
    bool autoReloadAll = false;
    bool autoReloadThis = false;
    bool ignoreAll = false;
    bool ignoreThis = false;
};
ImageChangedBoxes addImageChangedBoxes(AutoResizeButtonDialog *dialog);
ImageChangedChoice readBoxes(const ImageChangedBoxes &boxes);
// "Ok" (0), "Load Updates" (1), "Ignore Update" (2); each first hands the
// boxes to `store`.
QList<QPushButton *> addImageChangedButtons(AutoResizeButtonDialog *dialog, const ImageChangedBoxes &boxes,
                                            std::function<void(const ImageChangedChoice &)> store);

// The autosave offer's added "Discard" button: closes with DiscardAutosave.
QPushButton *addDiscardAutosaveButton(QDialog *dialog, QPushButton *button);

// Describe report: "Copy" puts the text of `text` on the clipboard and closes
// with 0; "Close" closes with 0. Both act on release.
void wireDescribeButtons(QDialog *dialog, QAbstractButton *copy, QAbstractButton *close, QTextEdit *text);
// A link that could not be opened: "Copy Link" puts it on the clipboard, then 0.
void wireCopyLinkButton(QDialog *dialog, QAbstractButton *copyLink, const QString &link);

// Configuration manager: the button runs `run` (a wizard's exec()) and closes
// the dialog with what it returned.
void closeWithResultOf(QAbstractButton *button, QDialog *dialog, std::function<int()> run);
// "Find Tintara Install": asks for the folder of an earlier install (opened
// at the download folder, folders only); the first chosen folder goes to
// `import`, and `imported` runs when that succeeded.
void wireFindInstallButton(QAbstractButton *button, QDialog *dialog, std::function<bool(const QString &)> import,
                           std::function<void()> imported);

// "What is TD?" page links: anything but a "project:" link goes to the
// system's URL handler. True when it was handed on.
bool openTdPageLink(const QUrl &url);
// The Vizuderi test project under the user's documents folder.
QString vizuderiTestProject();
// The page where the measuring device can be ordered (setting
// "DeviceShopUrl", placeholder by default).
QUrl deviceShopUrl();

} // namespace DialogButtons
