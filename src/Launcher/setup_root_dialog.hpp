#pragma once
// SetupRootDialog: which data folder this start uses when neither --av-root nor AV_ROOT names
// one, and the modal dialog that asks for one. The choice is remembered per release in the
// launcher settings under "av-root-<release with dashes>" (the folder's text, or "!ask" to ask
// at the next start); a key of another release is never read.
//
// A folder is a data folder when it holds "version", "defaults.xml",
// "Materials/base/materials-base.xml", "gui/menubar.xml" and "Timezone/zone.tab"; it belongs
// to this release when its version agrees in the first two components and in the number of
// components (the option processing's own test, so that both accept the same folders).
//
// The option processing reaches these through avDataRootDialog (src/Main/option_services.hpp),
// filled in by the launcher's registrations. Without a display no dialog can be shown: a
// request to ask falls back to the built-in folder, and a failed release check is told in the
// logged box of the option processing.
//
// Threads: main thread (Qt's GUI thread) only.

#include "keelson/misc/path.hpp"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QDialogButtonBox;
class QLabel;
class QPushButton;

class SetupRootDialog : public QDialog
{
    Q_OBJECT
public:
    enum PromptState {
        NoBuiltInData = 0,
        RequestedRootInvalid = 1,
        VersionMismatch = 2,
        AskRequested = 3,
        ChosenFolderInvalid = 4,
        ChosenFolderWrongVersion = 5,
    };
    enum RestoreResult {
        SavedRootRestored = 0,
        DialogCancelled = 1,
        ChosenInDialog = 2,
        UseDefaultRoot = 3,
    };

    explicit SetupRootDialog(PromptState prompt);
    ~SetupRootDialog() override;

    static RestoreResult restoreUserSelectedRoot(KSPath& path);
    /// Asks after a failed release check; the flag says the built-in folder was the one tried.
    static bool runDialog(bool usingDefaultRoot);
    static void requestPromptOnNextStart();
    static QString rootSettingsKey();

    /// The address of this release's data archive on the download site (the launcher setting
    /// "data-download-site", else the project's).
    static QUrl dataArchiveUrl();

    /// How "Choose folder..." asks for a folder (tests replace Qt's folder chooser).
    using FolderChooser = std::function<QString(QWidget* parent, const QString& caption)>;
    static void setFolderChooser(FolderChooser chooser);
    /// How the dialog runs (tests replace the modal run); the result is accepted or not.
    using DialogRunner = std::function<bool(SetupRootDialog& dialog)>;
    static void setDialogRunner(DialogRunner runner);

    /// The built-in data folder (empty: the platform's, Options::defaultDataRoot); tests set
    /// their own.
    static void setBuiltInRoot(const QString& folder);

    PromptState promptState() const { return _promptState; }
    QString browsedPath() const { return _browsedPath; }

private Q_SLOTS:
    void onBrowse();
    void onDownload();
    void onUseDefaults();
    void updatePromptText();

private:
    static bool runDialog(PromptState prompt);
    static QString builtInRoot();
    static bool isBuiltInRootUsable();
    static bool isDataFolder(const QString& folder);
    static bool isMatchingVersion(const QString& folder);

    struct Form;
    PromptState _promptState;
    std::unique_ptr<Form> _form;
    QString _browsedPath;
};

namespace aerovane::launcher {
/// Prepares the launcher settings, then whether an Alt or a Shift key is held down now (the
/// user asks to choose the data folder by holding one while the program starts).
bool modifierKeysHeldAtStart();
/// How the keys are asked (tests replace the X server's answer).
void setModifierKeysProbe(std::function<bool()> probe);
} // namespace aerovane::launcher
