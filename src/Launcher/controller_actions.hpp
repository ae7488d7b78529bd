#pragma once
// The launcher controller's single user actions (the members are declared with the
// controller): aircraft package install, update, cancel and removal by "package:" address,
// restoring the defaults and choosing another data folder (both restart the launcher),
// opening and saving configurations, a new download folder, forgetting the dismissed tips,
// and the pages' helpers (addresses opened on the desktop, splash images, free-form settings,
// METAR validation).
//
// The boxes and file choosers are modal. Tests may answer them through ActionPrompts.
//
// Threads: GUI thread only.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace aerovane::launcher {

/// How the actions ask the user; an empty member shows Qt's own box or file dialog.
struct ActionPrompts {
    /// A yes/no box: (id of the question, its text); true for the accepting button. Ids:
    /// "restore-defaults", "change-data-path", "uninstall".
    std::function<bool(const QString& id, const QString& text)> confirm;
    /// A file chooser: (caption, filter, saving); the chosen path or empty for a cancel.
    std::function<QString(const QString& caption, const QString& filter, bool save)> chooseFile;
    /// A message with an OK button: (window title, text).
    std::function<void(const QString& title, const QString& text)> inform;
};
void setActionPrompts(ActionPrompts prompts);

/// The settings key of this release's chosen data folder (the data-folder dialog's).
QString dataRootSettingsKey();

/// The splash images of the data folder's "Textures": plain files named "Splash..." ending
/// in ".png" or ".jpg", in name order.
QStringList splashImagePaths();

/// Whether an address may go to the desktop's opener: http and https addresses, and files
/// or folders (links resolved) inside the data, aircraft, download or user folders.
bool isOpenableUrl(const QUrl& url, QString* reason = nullptr);

} // namespace aerovane::launcher
