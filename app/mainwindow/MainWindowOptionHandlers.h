#pragma once

class QSettings;

// The "Don't show me this again" boxes of the start-up help dialogs: what a
// change of the box writes through the dialog's settings object (synced at
// once).
namespace StartupHelpChoices {

// The start-up resources dialog. `showCount` is how often it was shown;
// `showTdInfo` is the dialog's own "What is TD?" flag.
void storeResourcesBox(QSettings &settings, bool dontShowAgain, int showCount, bool showTdInfo);
// The "What is TD?" dialog; `showResources` is the dialog's own flag.
void storeTdInfoBox(QSettings &settings, bool dontShowAgain, bool showResources);

} // namespace StartupHelpChoices
