// Property and package headers first: Qt's headers define "slots" away.
#include "src/Main/globals.hpp"
#include "src/Main/options.hpp"
#include "src/Main/scene_commands.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"

#include "src/Launcher/controller_actions.hpp"
#include "src/Launcher/mp_servers_model.hpp"
#include "src/Launcher/catalogue.hpp"
#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/launcher_app.hpp"
#include "src/Launcher/launcher_controller.hpp"
#include "src/Launcher/metar_check.hpp"
#include "src/Launcher/setup_root_dialog.hpp"
#include "src/Launcher/location/location_controller.hpp"
#include "src/Launcher/aircraft/local_aircraft_cache.hpp"

#include <QPushButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>

namespace pkg = keelson::pkg;

namespace aerovane::launcher {

namespace {

// The static lives inside the function, so it is built on first use and no caller depends on the
// start-up order of globals. The three box helpers below look here first.
ActionPrompts& prompts()
{
    static ActionPrompts instance;
    return instance;
}

/// A box with an accepting button and a default Cancel.
bool confirm(const QString& id, const QString& title, const QString& text, const QString& informative,
             const QString& acceptLabel)
{
    // An installed answer function replaces the whole box and gets only the id and the main text.
    // The title, the informative text and the button label are not passed on, so a test sees just
    // those two strings.
    if (prompts().confirm)
        return prompts().confirm(id, text);
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(text);
    box.setInformativeText(informative);
    QPushButton* accept = box.addButton(acceptLabel, QMessageBox::YesRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setIconPixmap(QPixmap(QStringLiteral(":/app-icon-large")).scaledToWidth(64, Qt::SmoothTransformation));
    box.exec();
    // The pressed button is compared by pointer because exec() gives no standard code for a button
    // added with its own label. Closing the box or pressing Escape counts as Cancel, so the result
    // is false.
    return box.clickedButton() == static_cast<QAbstractButton*>(accept);
}

void inform(const QString& title, const QString& text)
{
    if (prompts().inform)
        return prompts().inform(title, text);
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.exec();
}

// Both paths return an empty string when the user cancels, and callers must treat that as "do
// nothing". With `save` set the chosen file need not exist yet.
QString chooseFile(const QString& caption, const QString& filter, bool save)
{
    if (prompts().chooseFile)
        return prompts().chooseFile(caption, filter, save);
    return save ? QFileDialog::getSaveFileName(nullptr, caption, QString(), filter)
                : QFileDialog::getOpenFileName(nullptr, caption, QString(), filter);
}

QString utf8(const KSPath& path) { return QString::fromStdString(path.utf8Str()); }

/// Whether `path` (links resolved) is `folder` or lies below it.
bool isInside(const QString& path, const KSPath& folder)
{
    if (folder.isNull())
        return false;
    // The canonical path is empty for a folder that does not exist, so such a folder contains
    // nothing. Resolving links on this side too is needed because `path` arrives resolved, and the
    // comparison is plain text.
    const QString root = QFileInfo(utf8(folder)).canonicalFilePath();
    if (root.isEmpty())
        return false;
    // The slash is added before the prefix test so that a sibling with a longer name does not
    // match: for the root "/data/av", "/data/av/x" is inside but "/data/av-old/x" is not. A root
    // of "/" already ends in a slash and must not get a second one.
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// Turns a "package:" address into its package, or logs the reason and gives a null reference.
// Callers need only test the result: a non-null package also proves that theGlobalState and its
// package root exist.
pkg::PackageRef packageForAircraftURI(const QUrl& uri)
{
    if (uri.scheme() != QLatin1String("package")) {
        KS_LOG(KS_GUI, KS_WARN, "invalid URL scheme:" << uri.toString().toStdString());
        return {};
    }
    KSSharedPtr<pkg::Root> root = theGlobalState ? theGlobalState->getPackageRoot() : KSSharedPtr<pkg::Root>();
    if (!root) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: no package root for " << uri.toString().toStdString());
        return {};
    }
    // The path is decoded first, so an escape such as "%20" becomes the character itself before
    // the id is looked up.
    pkg::PackageRef package = root->getPackageById(uri.path(QUrl::FullyDecoded).toStdString());
    if (!package)
        KS_LOG(KS_GUI, KS_WARN, "launcher: no package " << uri.toString().toStdString());
    return package;
}

} // namespace

// Replaces the whole set at once: members left empty in `instance` go back to Qt's own boxes, and
// passing a default ActionPrompts{} undoes earlier answers.
void setActionPrompts(ActionPrompts instance) { prompts() = std::move(instance); }

QString dataRootSettingsKey() { return SetupRootDialog::rootSettingsKey(); }

QStringList splashImagePaths()
{
    QStringList paths;
    if (!theGlobalState)
        return paths;
    const QDir textures(utf8(theGlobalState->getDataRoot() / "Textures"));
    for (const QFileInfo& file : textures.entryInfoList(QDir::Files, QDir::Name)) {
        // Takes the text after the last dot, so "Splash1.old.png" counts as "png". The comparisons
        // are case-sensitive: "Splash1.PNG" and "splash1.png" are both left out.
        const QString suffix = file.fileName().section(QLatin1Char('.'), -1);
        if (file.fileName().startsWith(QLatin1String("Splash")) && file.fileName().contains(QLatin1Char('.'))
            && (suffix == QLatin1String("png") || suffix == QLatin1String("jpg")))
            paths.append(file.filePath());
    }
    return paths;
}

bool isOpenableUrl(const QUrl& url, QString* reason)
{
    // Stores the reason if the caller wants one and returns false, which lets the checks below be
    // written as `condition || refuse(...)`. On success `reason` is left as it was, so a caller
    // should read it only after a false result.
    const auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!url.isValid())
        return refuse(QStringLiteral("not a valid address"));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty() || refuse(QStringLiteral("an address without a host"));
    if (scheme != QLatin1String("file"))
        return refuse(QStringLiteral("only http, https and file addresses are opened"));
    // Links resolved: a link inside an aircraft cannot lead the opener outside the folders.
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (path.isEmpty())
        return refuse(QStringLiteral("no such file or folder"));
    if (!theGlobalState)
        return refuse(QStringLiteral("no folders to open files from"));
    // The folders are asked for on each call, so a changed aircraft path counts at once. One that
    // is unset or does not exist matches nothing, as isInside answers false for it.
    bool inside = isInside(path, theGlobalState->getDataRoot()) || isInside(path, theGlobalState->getHomeDir())
                  || isInside(path, theGlobalState->getDownloadDir());
    for (const KSPath& folder : theGlobalState->getAircraftPaths())
        inside = inside || isInside(path, folder);
    return inside || refuse(QStringLiteral("outside the data, aircraft, download and user folders"));
}

} // namespace aerovane::launcher

using namespace aerovane::launcher;

// ---- Packages -------------------------------------------------------------------------------

void LauncherController::connectInstallReports()
{
    // Needs _aircraftModel to exist already, and should run once per controller: these are
    // ordinary connections, so a second call would deliver each report twice and show two failure
    // boxes.
    connect(_aircraftModel, &AircraftItemModel::aircraftInstallCompleted, this,
            &LauncherController::onAircraftInstalledCompleted);
    connect(_aircraftModel, &AircraftItemModel::aircraftInstallFailed, this, &LauncherController::onAircraftInstallFailed);
}

// One action serves three cases: a package not yet installed is installed, an installed one with
// an update is scheduled with the package root, and an installed one that is up to date is left
// alone.
void LauncherController::requestInstallUpdate(const QUrl& aircraftUri)
{
    pkg::PackageRef package = packageForAircraftURI(aircraftUri);
    if (!package)
        return;
    KS_LOG(KS_GUI, KS_INFO, "launcher: install or update of " << package->qualifiedId());
    try {
        if (package->isInstalled()) {
            pkg::InstallRef install = package->existingInstall();
            // theGlobalState needs no new test here, since packageForAircraftURI returns a package
            // only after finding the root through it.
            if (install && install->hasUpdate())
                theGlobalState->getPackageRoot()->scheduleToUpdate(install);
        } else {
            package->install();
        }
    } catch (const ks_exception& error) {
        // A dependency missing from the catalogue, or a cycle.
        inform(tr("Aircraft installation failed"),
               tr("An error occurred installing the aircraft %1: %2")
                   .arg(QString::fromStdString(package->name()), QString::fromStdString(error.getFormattedMessage())));
    }
}

void LauncherController::requestUninstall(const QUrl& aircraftUri)
{
    pkg::PackageRef package = packageForAircraftURI(aircraftUri);
    if (!package)
        return;
    // Without an install there is nothing to delete, so the method ends before the user is asked
    // anything.
    pkg::InstallRef install = package->existingInstall();
    if (!install)
        return;
    // The name is copied before the removal because both the question and the failure message use
    // it.
    const QString name = QString::fromStdString(package->name());
    if (!confirm(QStringLiteral("uninstall"), tr("Remove aircraft"), tr("Remove the aircraft %1?").arg(name),
                 tr("The aircraft's folder is deleted: %1").arg(utf8(install->path())), tr("Remove")))
        return;
    if (!install->uninstall())
        inform(tr("Aircraft removal failed"), tr("The folder of the aircraft %1 could not be removed.").arg(name));
}

void LauncherController::requestInstallCancel(const QUrl& aircraftUri)
{
    pkg::PackageRef package = packageForAircraftURI(aircraftUri);
    if (!package)
        return;
    // Only an existing install object can be cancelled; for a package without one the request is
    // quietly dropped.
    if (pkg::InstallRef install = package->existingInstall())
        install->cancelDownload();
}

void LauncherController::requestUpdateAllAircraft()
{
    KSSharedPtr<pkg::Root> root = theGlobalState ? theGlobalState->getPackageRoot() : KSSharedPtr<pkg::Root>();
    if (!root)
        return;
    for (const pkg::PackageRef& package : root->packagesNeedingUpdate()) {
        // The try block sits inside the loop so that one package that cannot be resolved is logged
        // and the remaining ones are still updated. No box is shown here, unlike in
        // requestInstallUpdate, so a run over many aircraft is not halted by modal messages.
        try {
            pkg::InstallRef install = package->install();
            // The queue is checked after install() because that call may already have queued the
            // work, and the same install should not be scheduled a second time.
            if (install && !root->isInstallQueued(install))
                root->scheduleToUpdate(install);
        } catch (const ks_exception& error) {
            KS_LOG(KS_GUI, KS_WARN, "launcher: update of " << package->qualifiedId() << " failed: " << error.getFormattedMessage());
        }
    }
}

void LauncherController::onAircraftInstalledCompleted(const QModelIndex& index)
{
    // Installs can finish for aircraft other than the one shown, so the details are refreshed only
    // when the address matches the selection.
    if (index.data(AircraftItemModel::UriRole).toUrl() == _selectedAircraft)
        updateSelectedAircraft();
}

void LauncherController::onAircraftInstallFailed(const QModelIndex& index, const QString& errorMessage)
{
    // The address is read before the modal box opens. The box runs its own event loop, in which
    // the model may change and leave `index` stale, so the comparison after it uses this copy.
    const QUrl uri = index.data(AircraftItemModel::UriRole).toUrl();
    KS_LOG(KS_GUI, KS_WARN,
           "LauncherController::onAircraftInstallFailed " << uri.toString().toStdString() << " " << errorMessage.toStdString());
    inform(tr("Aircraft installation failed"),
           tr("An error occurred installing the aircraft %1: %2").arg(index.data(Qt::DisplayRole).toString(), errorMessage));
    if (uri == _selectedAircraft)
        updateSelectedAircraft();
}

// ---- Restarts -------------------------------------------------------------------------------

void LauncherController::requestRestoreDefaults()
{
    if (!confirm(QStringLiteral("restore-defaults"), tr("Restore defaults"), tr("Restore all settings to defaults?"),
                 tr("Restoring settings to their defaults may affect available add-ons such as scenery or aircraft."),
                 tr("Restore and restart now")))
        return;
    // A scan still running would store its aircraft cache again after the clear.
    LocalAircraftCache::instance()->abandonCurrentScan();
    {
        // The inner block ends the life of `settings` before the restart, and its destructor
        // writes out pending changes. Restarting with the object still open could lose them.
        QSettings settings;
        // The data folder the user chose is not a launcher setting: it stays.
        const QString key = dataRootSettingsKey();
        // The value must be read before clear() and is put back only if it was set. An absent key
        // stays absent, so "no folder chosen" is not turned into an empty choice.
        const QVariant dataRoot = settings.value(key);
        settings.clear();
        if (dataRoot.isValid())
            settings.setValue(key, dataRoot);
        // Written after clear(), which would otherwise erase this mark for the next run as well.
        settings.setValue(QStringLiteral("restore-defaults-on-run"), true);
    }
    KS_LOG(KS_GUI, KS_INFO, "launcher: settings restored to their defaults");
    restartWithLauncher();
}

void LauncherController::requestChangeDataPath()
{
    // The stored folder is read only to describe the current state in the question; this method
    // does not change it.
    const QVariant stored = QSettings().value(dataRootSettingsKey());
    const QString description = stored.isValid() ? tr("Currently using location: %1").arg(stored.toString())
                                                 : tr("Currently the built-in data files are being used");
    if (!confirm(QStringLiteral("change-data-path"), tr("Data files"), tr("Change the data files used by Aerovane?"),
                 tr("Aerovane requires additional files to operate. (Also called the base package, or av-data) You can "
                    "restart Aerovane and choose a different data files location, or restore the default setting. %1")
                     .arg(description),
                 tr("Restart Aerovane now")))
        return;
    // The request must be recorded before the restart, since it is the next start that shows the
    // prompt. The folder in use stays in force until then.
    SetupRootDialog::requestPromptOnNextStart();
    restartWithLauncher();
}

// ---- Configurations -------------------------------------------------------------------------

void LauncherController::openConfig()
{
    const QString path = chooseFile(tr("Choose a saved configuration"), QStringLiteral("*.avlaunch"), false);
    if (path.isEmpty())
        return;
    // A false result covers both a file that cannot be read and one that is not in the expected
    // format, so the message names just the path.
    if (!_config->loadConfigFromFile(path))
        inform(tr("Configuration not opened"), tr("The configuration %1 could not be read.").arg(path));
    else
        KS_LOG(KS_GUI, KS_INFO, "launcher: configuration read from " << path.toStdString());
}

void LauncherController::saveConfigAs()
{
    QString path = chooseFile(tr("Save the current configuration"), QStringLiteral("*.avlaunch"), true);
    if (path.isEmpty())
        return;
    // A name typed without the ending gets it, so "morning" is saved as "morning.avlaunch" and
    // matches the filter openConfig uses. The message and the log below then name the file really
    // written.
    if (!path.endsWith(QLatin1String(".avlaunch")))
        path += QLatin1String(".avlaunch");
    if (!_config->saveConfigToFile(path))
        inform(tr("Configuration not saved"), tr("The configuration could not be written to %1.").arg(path));
    else
        KS_LOG(KS_GUI, KS_INFO, "launcher: configuration saved to " << path.toStdString());
}

// Applies a new download folder to the option store and the saved settings, then restarts the
// launcher. It does nothing while the download folder UI is disabled.
void LauncherController::downloadDirChanged(const QString& chosen)
{
    if (!_config->enableDownloadDirUI())
        return;
    // The default folder is represented by an empty path rather than by its name. Choosing it
    // therefore removes the option instead of fixing today's default as an explicit value.
    const QString path = chosen == _config->defaultDownloadDir() ? QString() : chosen;
    Options* options = Options::instance();
    // Compares with the value in force, so picking the same folder again, or the default when no
    // option is set, ends here without a needless restart.
    if (QString::fromStdString(options->valueForOption("download-dir", "")) == path)
        return;
    if (path.isEmpty())
        options->forgetOption("download-dir");
    else
        options->setOption("download-dir", path.toStdString());
    // The empty group puts the key at the top level of the settings. This and saveSettings() must
    // come before the restart, or the new folder would be forgotten.
    _config->setValueForKey(QString(), QStringLiteral("download-dir"), path);
    saveSettings();
    KS_LOG(KS_GUI, KS_INFO, "launcher: download folder now '" << path.toStdString() << "', restarting");
    restartWithLauncher();
}

void LauncherController::resetGettingStartedTips()
{
    QSettings settings;
    // The group is essential: removing an empty key deletes everything in the current group, and
    // outside a group that would be all of the user's settings.
    settings.beginGroup(QStringLiteral("GettingStarted-DontShow"));
    settings.remove(QString());
    settings.endGroup();
    Q_EMIT didResetGettingStartedTips();
}

// ---- Helpers --------------------------------------------------------------------------------

bool LauncherController::validateMetarString(const QString& metar) const { return isValidMetarText(metar); }

void LauncherController::queryMPServers() { mpServersModel()->refresh(); }

// Converts a point in an item's own coordinates to screen coordinates in two steps, item to scene
// and then window to screen. Without an item the point comes back unchanged, and without a window
// the result stays in scene coordinates.
QPointF LauncherController::mapToGlobal(QQuickItem* item, const QPointF& pos) const
{
    if (!item)
        return pos;
    // toPoint() rounds to whole pixels, so 10.6 becomes 11, because the window's mapping is done
    // on integer points.
    const QPoint scenePos = item->mapToScene(pos).toPoint();
    return item->window() ? QPointF(item->window()->mapToGlobal(scenePos)) : QPointF(scenePos);
}

// A value that is not a map turns into an empty map here, so the location controller must cope
// with one.
void LauncherController::restoreLocation(const QVariant& var) { _location->restoreFromMap(var.toMap()); }

bool LauncherController::matchesSearch(const QString& term, const QStringList& keywords) const
{
    // One keyword containing the term is enough, ignoring case: "wea" finds "Weather". An empty
    // term matches any keyword, yet with an empty keyword list the answer is still false.
    for (const QString& keyword : keywords)
        if (keyword.contains(term, Qt::CaseInsensitive))
            return true;
    return false;
}

// Hands an address to the desktop only after isOpenableUrl has accepted it. A refused one is
// logged with its reason and the user sees no message.
void LauncherController::launchUrl(const QUrl& url)
{
    QString reason;
    if (!isOpenableUrl(url, &reason)) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: not opening '" << url.toString().toStdString() << "': " << reason.toStdString());
        return;
    }
    // For files the resolved path is passed on, the same form that was checked, rather than the
    // link the address named. Web addresses go out percent-encoded, so spaces and non-ASCII
    // characters survive as plain text.
    const QString text = url.isLocalFile() ? QFileInfo(url.toLocalFile()).canonicalFilePath()
                                           : QString::fromUtf8(url.toEncoded());
    avOpenBrowser(text.toStdString());
}

QVariantList LauncherController::defaultSplashUrls() const
{
    QVariantList urls;
    for (const QString& path : splashImagePaths())
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

QVariant LauncherController::loadUISetting(const QString& name, const QVariant& defaultValue) const
{
    QSettings settings;
    // The key is tested first so that a stored value wins even when it is empty or false; the
    // default stands in only for a key that was not saved.
    return settings.contains(name) ? settings.value(name) : defaultValue;
}

void LauncherController::saveUISetting(const QString& name, const QVariant& value) const
{
    // The temporary object is destroyed at the end of the statement, which writes the change out.
    // Names are used as given, so a page must choose ones that do not clash with other settings
    // keys.
    QSettings().setValue(name, value);
}

QUrl LauncherController::urlToDataPath(const QString& relPath) const
{
    QString path = theGlobalState ? utf8(theGlobalState->getDataRoot()) : QString();
    // Accepts the relative path with or without a leading slash: "Textures/a.png" and
    // "/Textures/a.png" give the same address.
    if (!relPath.startsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return QUrl::fromLocalFile(path + relPath);
}
