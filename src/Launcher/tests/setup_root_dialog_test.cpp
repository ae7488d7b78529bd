// The data folder's set-up: which folder a start takes from the remembered choice, when the
// dialog asks and in which state, what its buttons store, and that it accepts the folders the
// option processing accepts. The dialog runs on Qt's offscreen platform; the folder chooser and
// the modal run are replaced so that a test plays the user.

#include "src/Launcher/setup_root_dialog.hpp"
#include "src/Launcher/tests/launcher_test_support.hpp"

#include "src/Main/option_services.hpp"

#include "keelson/misc/strutils.hpp"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Fixture that swaps the dialog's outside dependencies for values a test sets: the built-in
// folder, the modifier keys, the folder chooser and the modal run. A test fills `keysHeld`,
// `chosen` and `pressUseDefaults`, lets SetupRootDialog run, and then reads what playUser() noted.
// The notes pile up over the dialogs of one test, so a test that counts or indexes them from the
// start again must clear them first.
class SetupRootDialogTest : public avtest::LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        builtIn = makeDataFolder("builtin", VANESIM_VERSION);
        SetupRootDialog::setBuiltInRoot(qt(builtIn));
        aerovane::launcher::setModifierKeysProbe([this] { return keysHeld; });
        // Hands out the front of `chosen` without removing it; playUser() erases it after the
        // click, so the entry is still there while the dialog handles the pick. An empty list
        // answers like a cancelled chooser.
        SetupRootDialog::setFolderChooser([this](QWidget*, const QString& caption) {
            chooserCaption = caption;
            return chosen.empty() ? QString() : qt(chosen.front());
        });
        SetupRootDialog::setDialogRunner([this](SetupRootDialog& dialog) { return playUser(dialog); });
    }
    void TearDown() override
    {
        // These hooks are static and their lambdas capture this fixture. Without the resets they
        // would outlive it, and a later dialog would call into a destroyed object.
        SetupRootDialog::setBuiltInRoot(QString());
        SetupRootDialog::setFolderChooser(nullptr);
        SetupRootDialog::setDialogRunner(nullptr);
        aerovane::launcher::setModifierKeysProbe(nullptr);
        LauncherTest::TearDown();
    }

    static QString qt(const KSPath& path) { return QString::fromStdString(path.utf8Str()); }

    /// A folder with the five files of a data folder, "version" holding `version`.
    KSPath makeDataFolder(const std::string& name, const std::string& version)
    {
        const KSPath folder = root / name;
        // An empty `version` still writes the file, holding just a line break. Such a folder has
        // its five files and is refused for its version, not for a missing file.
        avtest::writeFile(folder / "version", version + "\n");
        for (const char* file :
             {"defaults.xml", "Materials/base/materials-base.xml", "gui/menubar.xml", "Timezone/zone.tab"})
            avtest::writeFile(folder / file, "x");
        return folder;
    }

    /// What the user does in the dialog: for each folder of `chosen` one "Choose folder..."
    /// (an empty path cancels the chooser), noting the state and the prompt after it; then
    /// "Use built-in data files" when `pressUseDefaults`, else Cancel.
    bool playUser(SetupRootDialog& dialog)
    {
        ++dialogsRun;
        openedIn.push_back(dialog.promptState());
        // The widgets are looked up by object name. These names must match the ones the dialog
        // sets, since findChild() returns null for an unknown name and the result is used
        // unchecked.
        prompts.push_back(dialog.findChild<QLabel*>(QStringLiteral("promptText"))->text().toStdString());
        // Noted once, as the dialog opens; later picks do not update it.
        useDefaultsEnabled = dialog.findChild<QPushButton*>(QStringLiteral("useDefaultsButton"))->isEnabled();
        title = dialog.windowTitle().toStdString();
        while (!chosen.empty()) {
            dialog.findChild<QPushButton*>(QStringLiteral("browseButton"))->click();
            chosen.erase(chosen.begin());
            // An accepted pick ends the run before its state and prompt are noted, and entries
            // behind it stay in `chosen` for the next dialog. With one opening and n picks of
            // which the last is accepted, there are n notes.
            if (dialog.result() == QDialog::Accepted)
                return true;
            openedIn.push_back(dialog.promptState());
            prompts.push_back(dialog.findChild<QLabel*>(QStringLiteral("promptText"))->text().toStdString());
        }
        if (pressUseDefaults) {
            // click() does nothing on a disabled button, so the result then stays at rejected and
            // the run reports false.
            dialog.findChild<QPushButton*>(QStringLiteral("useDefaultsButton"))->click();
            return dialog.result() == QDialog::Accepted;
        }
        dialog.reject();
        return false;
    }

    // A missing key gives an invalid QVariant, which is how a test tells a forgotten choice from
    // an empty one.
    QVariant stored() const { return QSettings().value(SetupRootDialog::rootSettingsKey()); }

    KSPath builtIn;
    bool keysHeld = false;
    std::vector<KSPath> chosen;
    bool pressUseDefaults = false;
    int dialogsRun = 0;
    // State at the opening and after each pick that leaves the dialog open. playUser() adds to
    // `prompts` in the same step, so equal indexes describe the same moment as long as a test
    // clears both together.
    std::vector<int> openedIn;
    std::vector<std::string> prompts;
    bool useDefaultsEnabled = false;
    std::string title;
    QString chooserCaption;
};

TEST_F(SetupRootDialogTest, TheKeyIsPerReleaseAndAskingAgainIsRemembered)
{
    EXPECT_EQ(SetupRootDialog::rootSettingsKey().toStdString(),
              "av-root-" + keelson::strutils::replace(VANESIM_VERSION, ".", "-"));
    // The request is stored under the same key as the remembered folder, so it replaces an earlier
    // choice.
    SetupRootDialog::requestPromptOnNextStart();
    EXPECT_EQ(stored().toString(), QStringLiteral("!ask"));
    const std::string url = SetupRootDialog::dataArchiveUrl().toString().toStdString();
    const std::vector<std::string> parts = keelson::strutils::split(VANESIM_VERSION, ".");
    // The directory carries the first two version components, the file name the whole version.
    EXPECT_EQ(url, "https://download.vanesim.org/projects/aerovane/files/release-" + parts[0] + "." + parts[1]
                       + "/Aerovane-" VANESIM_VERSION "-data.tar.bz2");
}

TEST_F(SetupRootDialogTest, TheRememberedChoiceDecidesWhetherTheDialogAsks)
{
    const KSPath saved = makeDataFolder("saved", VANESIM_VERSION);
    const KSPath gone = root / "gone";
    const KSPath other = makeDataFolder("other", "7.7.0");
    const KSPath broken = root / "broken";
    // Each row sets up one start and names its outcome. In the Shift row the saved folder is
    // valid, yet the held key opens the dialog in AskRequested; `chosen` is empty and
    // `pressUseDefaults` false, so playUser() cancels and the result is DialogCancelled. While the
    // built-in folder is usable, a deleted or mismatched choice is passed over without a dialog.
    const struct Case {
        const char* name;
        QString stored;
        bool keysHeld;
        bool builtInUsable;
        SetupRootDialog::RestoreResult result;
        int dialogState;  // -1: no dialog
    } cases[] = {
        {"nothing stored", QString(), false, true, SetupRootDialog::UseDefaultRoot, -1},
        {"a valid choice", qt(saved), false, true, SetupRootDialog::SavedRootRestored, -1},
        {"a deleted choice, built-in usable", qt(gone), false, true, SetupRootDialog::UseDefaultRoot, -1},
        {"a choice of another release, built-in usable", qt(other), false, true, SetupRootDialog::UseDefaultRoot, -1},
        {"a deleted choice, built-in unusable", qt(gone), false, false, SetupRootDialog::DialogCancelled,
         SetupRootDialog::VersionMismatch},
        {"Shift held over a valid choice", qt(saved), true, true, SetupRootDialog::DialogCancelled,
         SetupRootDialog::AskRequested},
        {"asking requested", QStringLiteral("!ask"), false, true, SetupRootDialog::DialogCancelled,
         SetupRootDialog::AskRequested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().setValue(SetupRootDialog::rootSettingsKey(), c.stored);
        // Storing a null string would still leave a key behind, so the row without a stored choice
        // removes it.
        if (c.stored.isNull())
            QSettings().remove(SetupRootDialog::rootSettingsKey());
        // This folder has a version file of another release and none of the other four files, so
        // it cannot serve as built-in data.
        avtest::writeFile(broken / "version", "0.0.1\n");
        SetupRootDialog::setBuiltInRoot(qt(c.builtInUsable ? builtIn : broken));
        keysHeld = c.keysHeld;
        dialogsRun = 0;
        // Without this, front() below would show the state of an earlier row's dialog.
        openedIn.clear();
        KSPath path;
        EXPECT_EQ(SetupRootDialog::restoreUserSelectedRoot(path), c.result);
        EXPECT_EQ(dialogsRun, c.dialogState < 0 ? 0 : 1);
        if (c.dialogState >= 0) {
            ASSERT_FALSE(openedIn.empty());
            EXPECT_EQ(openedIn.front(), c.dialogState);
            EXPECT_EQ(useDefaultsEnabled, c.builtInUsable);
            EXPECT_EQ(title, "Setup required data files");
        }
        // `path` is checked just for a restored choice; the other rows make no statement about it.
        if (c.result == SetupRootDialog::SavedRootRestored)
            EXPECT_EQ(path, saved);
        // Cancel touches neither the settings nor the data folder.
        EXPECT_EQ(stored().toString(), c.stored);
        // This holds for the restored choice too: it is handed back in `path`, and the global data
        // root stays as it was. A folder accepted in the dialog, by contrast, is also set as the
        // global root, as the next test shows.
        EXPECT_EQ(globals->getDataRoot(), KSPath(VANESIM_SOURCE_DATA_DIR));
    }
}

TEST_F(SetupRootDialogTest, APickedFolderIsCheckedAsTheOptionProcessingChecksIt)
{
    const std::vector<std::string> parts = keelson::strutils::split(VANESIM_VERSION, ".");
    const std::string twoComponents = parts[0] + "." + parts[1];
    // The version matches but the other four files are missing, so the refusal can come from the
    // missing files alone.
    const KSPath notData = root / "empty";
    avtest::writeFile(notData / "version", VANESIM_VERSION "\n");
    const KSPath otherRelease = makeDataFolder("other", "7.7.0");
    const KSPath shortVersion = makeDataFolder("short", twoComponents);
    // The third component differs from this release's line only after the first two, and words
    // follow the number; neither may lead to a refusal.
    const KSPath pointRelease = makeDataFolder("point", twoComponents + ".99 more words");
    const KSPath unreadable = makeDataFolder("unreadable", "");

    QSettings().setValue(SetupRootDialog::rootSettingsKey(), QStringLiteral("!ask"));
    // The order matters: the cancelled chooser follows a refusal, so an unchanged prompt can be
    // seen, and the accepted folder comes last because accepting ends the run.
    chosen = {notData, KSPath(), otherRelease, shortVersion, unreadable, pointRelease};
    KSPath path;
    ASSERT_EQ(SetupRootDialog::restoreUserSelectedRoot(path), SetupRootDialog::ChosenInDialog);
    EXPECT_EQ(chooserCaption.toStdString(), "Choose Aerovane data folder");
    // The prompt after each pick: a cancelled chooser leaves state and text as they were.
    ASSERT_EQ(prompts.size(), 6u);
    // Traced: 3 is the opening state for "!ask", 4 follows the folder without data files, and the
    // cancelled chooser keeps 4. The other release, the short version and the empty version each
    // give 5. The sixth pick is accepted and adds no entry.
    EXPECT_EQ(openedIn, (std::vector<int>{3, 4, 4, 5, 5, 5}));
    EXPECT_EQ(prompts[0], "Please select or download a copy of the Aerovane data files.");
    EXPECT_EQ(prompts[1], "The choosen location (" + notData.utf8Str()
                              + ") does not appear to contain Aerovane data files. Please try another location.");
    EXPECT_EQ(prompts[2], prompts[1]);
    EXPECT_EQ(prompts[3], "The choosen location (" + otherRelease.utf8Str()
                              + ") contains files for version 7.7.0, but this is Aerovane " VANESIM_VERSION
                                ". Please update or try another location");
    // The same version text with fewer components, and an empty one, are other releases too.
    EXPECT_NE(prompts[4].find("contains files for version " + twoComponents + ","), std::string::npos);
    EXPECT_NE(prompts[5].find("contains files for version ,"), std::string::npos);
    // A point release of this release line is accepted, as the option processing accepts it.
    EXPECT_EQ(path, pointRelease);
    EXPECT_EQ(globals->getDataRoot(), pointRelease);
    EXPECT_EQ(stored().toString(), qt(pointRelease));
    // The limit of 2 compares the first two components, so the 99 in third place does not count.
    EXPECT_EQ(keelson::strutils::compareVersions(readDataVersion(pointRelease), VANESIM_VERSION, 2), 0);

    // The next start takes it without asking.
    dialogsRun = 0;
    // The accepted pick has overwritten "!ask" with the folder, which is why no dialog runs now.
    ASSERT_EQ(SetupRootDialog::restoreUserSelectedRoot(path), SetupRootDialog::SavedRootRestored);
    EXPECT_EQ(dialogsRun, 0);
}

TEST_F(SetupRootDialogTest, TheBuiltInFolderForgetsTheChoiceAndAFailedCheckAsksInItsState)
{
    QSettings().setValue(SetupRootDialog::rootSettingsKey(), QStringLiteral("!ask"));
    pressUseDefaults = true;
    KSPath path;
    // `chosen` is empty, so playUser() goes straight to the button for the built-in files.
    ASSERT_EQ(SetupRootDialog::restoreUserSelectedRoot(path), SetupRootDialog::ChosenInDialog);
    EXPECT_EQ(path, builtIn);
    // The key is removed, not set to the built-in path, so "!ask" is gone as well and a later
    // start falls back to the default folder.
    EXPECT_FALSE(stored().isValid());

    // After the option processing's own check failed: the state tells which folder it was.
    globals->setDataRoot(root / "nowhere");
    pressUseDefaults = false;
    prompts.clear();
    openedIn.clear();
    // The argument selects the opening state: false reports the requested folder as invalid, true
    // reports that there is no built-in data. Both runs are cancelled here and return false.
    EXPECT_FALSE(SetupRootDialog::runDialog(false));
    EXPECT_FALSE(SetupRootDialog::runDialog(true));
    EXPECT_EQ(openedIn, (std::vector<int>{SetupRootDialog::RequestedRootInvalid, SetupRootDialog::NoBuiltInData}));
    EXPECT_EQ(prompts[0], "The requested location '" + (root / "nowhere").utf8Str()
                              + "' does not appear to be a valid set of data files for Aerovane");
    // Cancelling leaves even an unusable data root in place.
    EXPECT_EQ(globals->getDataRoot(), root / "nowhere");

    // Through the option processing's entry, as the launcher's registrations fill it in.
    const KSPath good = makeDataFolder("good", VANESIM_VERSION);
    // One valid pick is enough: it closes the dialog, so the call returns true, and both the
    // global root and the setting take the folder.
    chosen = {good};
    EXPECT_TRUE(avRunDataRootDialog(false));
    EXPECT_EQ(globals->getDataRoot(), good);
    EXPECT_EQ(stored().toString(), qt(good));
}

TEST_F(SetupRootDialogTest, AStartWithoutDataOfThisReleaseTellsTheVersionFound)
{
    const KSPath other = makeDataFolder("other", "7.7.0");
    // Neither source can serve this start: the built-in folder is of release 7.7.0 and the
    // remembered one does not exist. The global data root is set to the same 7.7.0 folder, so the
    // prompt has a version and a location to name.
    SetupRootDialog::setBuiltInRoot(qt(other));
    QSettings().setValue(SetupRootDialog::rootSettingsKey(), qt(root / "gone"));
    globals->setDataRoot(other);
    KSPath path;
    EXPECT_EQ(SetupRootDialog::restoreUserSelectedRoot(path), SetupRootDialog::DialogCancelled);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "Detected incompatible version of the data files: version 7.7.0 found, but this is Aerovane "
                          VANESIM_VERSION ". (At location: '" + other.utf8Str()
                              + "') Please install or select a matching set of data files.");
    // The built-in folder has all five files, but its version alone is enough to disable the
    // button.
    EXPECT_FALSE(useDefaultsEnabled);
}

} // namespace
