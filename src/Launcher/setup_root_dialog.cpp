/*
 * Decides which data folder the program uses and asks the user when no stored choice fits.
 * restoreUserSelectedRoot() runs at start: it takes the saved folder, falls back to the built-in
 * one, or opens the dialog. The dialog's two accepting slots write the choice to the global state,
 * where the caller picks it up, and keep the setting in step for the next start. A folder counts
 * as usable when it passes both isDataFolder() and isMatchingVersion(). The choosers, the dialog
 * runner, the key probe and the built-in folder are process-wide values that can be replaced.
 */
#include "src/Launcher/setup_root_dialog.hpp"

#include "src/Launcher/launcher_app.hpp"

#include "src/Main/config.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/options.hpp"
#include "src/Viewer/gl_driver_allocations.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/x_window.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QStringList>

namespace {

QString releaseVersion() { return QString::fromUtf8(avReleaseVersion()); }

std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString dataVersionOf(const QString& folder) { return QString::fromStdString(readDataVersion(KSPath::fromUtf8(utf8(folder)))); }

// Empty as long as the global state does not exist.
QString currentDataRoot()
{
    return theGlobalState ? QString::fromStdString(theGlobalState->getDataRoot().utf8Str()) : QString();
}

// Without a global state the choice is not kept in memory.
void setCurrentDataRoot(const QString& folder)
{
    if (theGlobalState)
        theGlobalState->setDataRoot(KSPath::fromUtf8(utf8(folder)));
}

// The default is set on first use and can be replaced by setFolderChooser. It returns an empty
// string when the user cancels.
SetupRootDialog::FolderChooser& folderChooser()
{
    static SetupRootDialog::FolderChooser chooser = [](QWidget* parent, const QString& caption) {
        // Qt's own chooser, the same on every desktop (and where no desktop portal runs).
        return QFileDialog::getExistingDirectory(parent, caption, QString(),
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    };
    return chooser;
}

SetupRootDialog::DialogRunner& dialogRunner()
{
    static SetupRootDialog::DialogRunner runner = [](SetupRootDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    return runner;
}

std::function<bool()>& modifierKeysProbe()
{
    static std::function<bool()> probe = keelson::platform::xAltOrShiftHeld;
    return probe;
}

// The launcher settings, readable before (or without) the Qt application.
void prepareSettings()
{
    // A default-constructed QSettings finds its store through these two names, so they must be set
    // before the first read. Names already set are kept.
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("Aerovane"));
    if (QCoreApplication::applicationName().isEmpty())
        QCoreApplication::setApplicationName(QStringLiteral("Aerovane"));
    aerovane::launcher::prepareLauncherSettings();
}

QString& builtInRootOverride()
{
    static QString folder;
    return folder;
}

// False for no application at all and also for a core or GUI application without widgets; creating
// a QWidget under either would abort the program.
bool haveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

} // namespace

namespace aerovane::launcher {

bool modifierKeysHeldAtStart()
{
    prepareSettings();
    // The first call fetches the stored probe, the second runs it.
    if (modifierKeysProbe() && modifierKeysProbe()()) {
        KS_LOG(KS_GUI, KS_WARN, "Alt/shift pressed during launch");
        return true;
    }
    return false;
}

// An empty probe restores the platform's own key check.
void setModifierKeysProbe(std::function<bool()> probe)
{
    modifierKeysProbe() = probe ? std::move(probe) : std::function<bool()>(keelson::platform::xAltOrShiftHeld);
}

} // namespace aerovane::launcher

// Plain pointers to the dialog's widgets. The dialog owns them as their Qt parent, so Form deletes
// nothing and its pointers are valid only while the dialog lives.
struct SetupRootDialog::Form {
    QGridLayout* gridLayout = nullptr;
    QLabel* bigIcon = nullptr;
    QLabel* versionLabel = nullptr;
    QLabel* promptText = nullptr;
    QLabel* label_3 = nullptr;
    QPushButton* browseButton = nullptr;
    QLabel* useDefaultLabel = nullptr;
    QPushButton* useDefaultsButton = nullptr;
    QLabel* label_2 = nullptr;
    QPushButton* downloadButton = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("SetupRootDialog"));
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->resize(627, 392);
        QIcon icon;
        icon.addFile(QStringLiteral(":/app-icon-large"), QSize(), QIcon::Normal, QIcon::Off);
        dialog->setWindowIcon(icon);

        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        // Column 0 holds the icon, column 1 the explanations and column 2 their buttons; the
        // stretch gives spare width to the explanations.
        gridLayout->setColumnStretch(1, 1);

        bigIcon = label(dialog, "bigIcon", false);
        bigIcon->setMinimumSize(QSize(128, 0));
        gridLayout->addWidget(bigIcon, 0, 0, 2, 1);
        versionLabel = label(dialog, "versionLabel", false);
        gridLayout->addWidget(versionLabel, 0, 1, 1, 2);
        promptText = label(dialog, "promptText", true);
        promptText->setMinimumSize(QSize(0, 80));
        promptText->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        gridLayout->addWidget(promptText, 1, 1, 1, 2);
        label_3 = label(dialog, "label_3", true);
        gridLayout->addWidget(label_3, 2, 1, 1, 1);
        browseButton = button(dialog, "browseButton");
        // Return presses this button unless another one has the focus.
        browseButton->setDefault(true);
        gridLayout->addWidget(browseButton, 2, 2, 1, 1, Qt::AlignTop);
        useDefaultLabel = label(dialog, "useDefaultLabel", true);
        gridLayout->addWidget(useDefaultLabel, 3, 1, 1, 1);
        useDefaultsButton = button(dialog, "useDefaultsButton");
        gridLayout->addWidget(useDefaultsButton, 3, 2, 1, 1, Qt::AlignTop);
        label_2 = label(dialog, "label_2", true);
        gridLayout->addWidget(label_2, 6, 1, 1, 1);
        downloadButton = button(dialog, "downloadButton");
        gridLayout->addWidget(downloadButton, 6, 2, 1, 1, Qt::AlignTop);
        // The expanding spacer takes up spare height, which keeps the rows together above the
        // button box.
        gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 7, 1, 1, 1);
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Cancel);
        gridLayout->addWidget(buttonBox, 8, 1, 1, 2);

        // Must come last, since it writes to the widgets created above. The icon, version and
        // prompt texts it sets are placeholders that the dialog's constructor replaces.
        retranslateUi(dialog);
    }

    void retranslateUi(QDialog* dialog)
    {
        dialog->setWindowTitle(tr("Setup required data files"));
        bigIcon->setText(tr("TextLabel"));
        versionLabel->setText(tr("Aerovane version"));
        promptText->setText(tr("Replace me"));
        label_3->setText(tr("To browse to a downloaded copy of the files on your computer, click this button"));
        browseButton->setText(tr("Choose folder..."));
        useDefaultLabel->setText(tr("To use the files included with this copy of Aerovane, click this button"));
        useDefaultsButton->setText(tr("Use built-in data files"));
        label_2->setText(tr("To download a compressed archive of the files, click the 'Download' button. Once the "
                            "download is complete, extract the files to a suitable location and choose the folder "
                            "using the button above."));
        downloadButton->setText(tr("Download "));
    }

    // Form is no QObject and has no tr() of its own, so the translation context is named by hand.
    static QString tr(const char* text) { return QCoreApplication::translate("SetupRootDialog", text); }

    static QLabel* label(QDialog* dialog, const char* name, bool wrap)
    {
        auto* l = new QLabel(dialog);
        l->setObjectName(QString::fromLatin1(name));
        l->setWordWrap(wrap);
        return l;
    }
    static QPushButton* button(QDialog* dialog, const char* name)
    {
        auto* b = new QPushButton(dialog);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    }
};

// Builds the form before anything else, as the connections and updatePromptText() use its widgets.
// The prompt state given here picks the first text; onBrowse() changes it later.
SetupRootDialog::SetupRootDialog(PromptState prompt)
    : QDialog(nullptr), _promptState(prompt), _form(std::make_unique<Form>())
{
    _form->setupUi(this);
    connect(_form->browseButton, &QPushButton::clicked, this, &SetupRootDialog::onBrowse);
    connect(_form->downloadButton, &QPushButton::clicked, this, &SetupRootDialog::onDownload);
    connect(_form->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_form->useDefaultsButton, &QPushButton::clicked, this, &SetupRootDialog::onUseDefaults);

    // Checked once, when the dialog is made. onUseDefaults() relies on this and does not test the
    // folder again.
    const bool builtInUsable = isBuiltInRootUsable();
    _form->useDefaultsButton->setEnabled(builtInUsable);
    _form->useDefaultLabel->setEnabled(builtInUsable);
    _form->versionLabel->setText(tr("Aerovane version %1").arg(releaseVersion()));
    _form->bigIcon->setPixmap(QPixmap(QStringLiteral(":/app-icon-large")));
    updatePromptText();
}

// Defined here because destroying the owned Form needs its full definition, which stands in this
// source file.
SetupRootDialog::~SetupRootDialog() = default;

// Turns the prompt state into the text shown, and logs the same text. Call it after each change of
// _promptState, and for the ChosenFolder states only once _browsedPath is set, since they quote
// it.
void SetupRootDialog::updatePromptText()
{
    QString text;
    const QString version = releaseVersion();
    switch (_promptState) {
    case NoBuiltInData:
        text = tr("This copy of Aerovane does not include the base data files. Please select a suitable folder "
                  "containing a previously download set of files.");
        break;
    case RequestedRootInvalid:
        text = tr("The requested location '%1' does not appear to be a valid set of data files for Aerovane")
                   .arg(currentDataRoot());
        break;
    case VersionMismatch: {
        const QString root = currentDataRoot();
        // The three values go in with one arg() call, which fills all places in a single pass.
        // Chained calls would also replace a "%2" that happens to be part of the path.
        text = tr("Detected incompatible version of the data files: version %1 found, but this is Aerovane %2. (At "
                  "location: '%3') Please install or select a matching set of data files.")
                   .arg(dataVersionOf(root), version, root);
        break;
    }
    case AskRequested: text = tr("Please select or download a copy of the Aerovane data files."); break;
    case ChosenFolderInvalid:
        text = tr("The choosen location (%1) does not appear to contain Aerovane data files. Please try another "
                  "location.")
                   .arg(_browsedPath);
        break;
    case ChosenFolderWrongVersion:
        text = tr("The choosen location (%1) contains files for version %2, but this is Aerovane %3. Please update or "
                  "try another location")
                   .arg(_browsedPath, dataVersionOf(_browsedPath), version);
        break;
    }
    _form->promptText->setText(text);
    KS_LOG(KS_GUI, KS_INFO, "data folder set-up: " << utf8(text));
}

// Accepts the dialog only for a folder that passes both checks. A rejected folder changes the
// prompt and leaves the dialog open for another try, with global state and setting untouched.
void SetupRootDialog::onBrowse()
{
    _browsedPath = folderChooser()(this, tr("Choose Aerovane data folder"));
    // A cancelled chooser keeps the present prompt.
    if (_browsedPath.isEmpty())
        return;
    // Tested before the version, so that a folder of something else is reported as no data folder
    // instead of as a wrong version.
    if (!isDataFolder(_browsedPath)) {
        _promptState = ChosenFolderInvalid;
        updatePromptText();
        return;
    }
    if (!isMatchingVersion(_browsedPath)) {
        _promptState = ChosenFolderWrongVersion;
        updatePromptText();
        return;
    }
    setCurrentDataRoot(_browsedPath);
    // Stored only after the checks; restoreUserSelectedRoot() still repeats them at the next
    // start, since the folder may have changed by then.
    QSettings().setValue(rootSettingsKey(), _browsedPath);
    KS_LOG(KS_GUI, KS_INFO, "data folder chosen: " << utf8(_browsedPath));
    accept();
}

void SetupRootDialog::onDownload() { QDesktopServices::openUrl(dataArchiveUrl()); }

void SetupRootDialog::onUseDefaults()
{
    _browsedPath = builtInRoot();
    setCurrentDataRoot(_browsedPath);
    // Removing the entry, not storing the built-in path, makes the next start return
    // UseDefaultRoot. It also clears a pending "!ask".
    QSettings().remove(rootSettingsKey());
    accept();
}

// Builds the address from the running release: version a.b.c gives the folder release-a.b and the
// archive Aerovane-a.b.c-data.tar.bz2. The site can be changed with the "data-download-site"
// setting.
QUrl SetupRootDialog::dataArchiveUrl()
{
    const QString version = releaseVersion();
    const QStringList parts = version.split(QLatin1Char('.'));
    // value() gives an empty string for a missing component, where at() would be out of range.
    const QString line = QStringLiteral("%1.%2").arg(parts.value(0), parts.value(1));
    QString site = QSettings().value(QStringLiteral("data-download-site"), QStringLiteral("https://download.vanesim.org"))
                       .toString();
    // The path below starts with a slash, so the ones ending the site are cut to avoid doubling
    // it.
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return QUrl(site + QStringLiteral("/projects/aerovane/files/release-%1/Aerovane-%2-data.tar.bz2").arg(line, version));
}

// Writes `path` only when it returns SavedRootRestored or ChosenInDialog; on UseDefaultRoot and
// DialogCancelled the caller's value is unchanged.
SetupRootDialog::RestoreResult SetupRootDialog::restoreUserSelectedRoot(KSPath& path)
{
    prepareSettings();
    const QString stored = QSettings().value(rootSettingsKey()).toString();
    PromptState prompt = AskRequested;
    // Held keys or a stored "!ask" skip the saved folder and the built-in one and lead straight to
    // the question. "!ask" is a marker, so it must not reach the folder checks.
    if (!aerovane::launcher::modifierKeysHeldAtStart() && stored != QLatin1String("!ask")) {
        if (stored.isEmpty())
            return UseDefaultRoot;
        if (isDataFolder(stored) && isMatchingVersion(stored)) {
            path = KSPath::fromUtf8(utf8(stored));
            return SavedRootRestored;
        }
        // A saved folder that no longer fits gives way to usable built-in data without a question.
        // The setting stays, so the folder is used again once it fits.
        if (isBuiltInRootUsable())
            return UseDefaultRoot;
        prompt = VersionMismatch;
    }
    // The launcher may not have been asked for: the application is made now.
    if (!QCoreApplication::instance())
        aerovane::launcher::initApp(0, nullptr, true);
    // The application may still lack widgets after initApp, so this is tested before a dialog is
    // built.
    if (!haveWidgets()) {
        KS_LOG(KS_GUI, KS_WARN, "no display to ask for the data folder on: the built-in data folder is tried");
        return UseDefaultRoot;
    }
    if (!runDialog(prompt))
        return DialogCancelled;
    // Both slots that accept the dialog put their choice into the global state first, so it is
    // read back from there.
    path = theGlobalState ? theGlobalState->getDataRoot() : KSPath();
    return ChosenInDialog;
}

// The entry for a start whose data folder was found unfit: `usingDefaultRoot` selects whether the
// prompt speaks of lacking built-in data or of a bad requested location. Without widgets the
// mismatch is reported by avReportDataRootMismatch, whose answer is returned.
bool SetupRootDialog::runDialog(bool usingDefaultRoot)
{
    prepareSettings();
    if (!haveWidgets())
        return avReportDataRootMismatch(usingDefaultRoot);
    return runDialog(usingDefaultRoot ? NoBuiltInData : RequestedRootInvalid);
}

// True only if the runner reports that the dialog was accepted.
bool SetupRootDialog::runDialog(PromptState prompt)
{
    // The fonts and the platform's caches the first widgets load stay to the end.
    KS_GL_DRIVER_ALLOCATIONS;
    SetupRootDialog dialog(prompt);
    return dialogRunner()(dialog);
}

// Overwrites the saved folder with the marker. It stays until a choice in the dialog replaces or
// removes it, so after a cancelled dialog the next start asks again.
void SetupRootDialog::requestPromptOnNextStart()
{
    prepareSettings();
    QSettings().setValue(rootSettingsKey(), QStringLiteral("!ask"));
}

// Each release has its own entry: version a.b.c gives "av-root-a-b-c". A folder saved under one
// release is therefore not looked up by another.
QString SetupRootDialog::rootSettingsKey()
{
    return QStringLiteral("av-root-") + releaseVersion().replace(QLatin1Char('.'), QLatin1Char('-'));
}

void SetupRootDialog::setFolderChooser(FolderChooser chooser)
{
    // Captured on the first call, before the line below replaces the function, so an empty
    // argument can bring the default back later.
    static const FolderChooser original = folderChooser();
    folderChooser() = chooser ? std::move(chooser) : original;
}

void SetupRootDialog::setDialogRunner(DialogRunner runner)
{
    static const DialogRunner original = dialogRunner();
    dialogRunner() = runner ? std::move(runner) : original;
}

// An empty folder lifts the override, and builtInRoot() goes back to the options' default.
void SetupRootDialog::setBuiltInRoot(const QString& folder) { builtInRootOverride() = folder; }

QString SetupRootDialog::builtInRoot()
{
    if (!builtInRootOverride().isEmpty())
        return builtInRootOverride();
    return QString::fromStdString(Options::defaultDataRoot().utf8Str());
}

bool SetupRootDialog::isBuiltInRootUsable()
{
    const QString root = builtInRoot();
    return isDataFolder(root) && isMatchingVersion(root);
}

// Recognises a data folder by five entries that must all exist. Their contents are not read, and
// the version is left to isMatchingVersion().
bool SetupRootDialog::isDataFolder(const QString& folder)
{
    // The empty case is caught first, because a QDir made from an empty path means the current
    // directory.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    const QDir dir(folder);
    for (const char* name : {"version", "defaults.xml", "Materials/base/materials-base.xml", "gui/menubar.xml",
                             "Timezone/zone.tab"})
        if (!QFileInfo::exists(dir.filePath(QString::fromLatin1(name))))
            return false;
    return true;
}

// Data of a.b.1 thus matches a program of a.b.3, while data of another second component does not.
bool SetupRootDialog::isMatchingVersion(const QString& folder)
{
    // As the option processing decides: the first two components, and as many of them.
    return keelson::strutils::compareVersions(utf8(dataVersionOf(folder)), avReleaseVersion(), 2) == 0;
}
