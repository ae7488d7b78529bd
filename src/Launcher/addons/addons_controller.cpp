// The property tree names a member "slots": its headers come before any Qt header.
#include "src/Main/globals.hpp"
#include "src/Network/http_client.hpp"
#include "keelson/package/root.hpp"

#include "addons_controller.hpp"

#include "addons_model.hpp"
#include "path_list_model.hpp"
#include "scenery_installer.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "src/Launcher/aircraft/catalog_list_model.hpp"
#include "src/Launcher/aircraft/local_aircraft_cache.hpp"
#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/launcher_app.hpp"
#include "src/Main/crash_report.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QQmlEngine>
#include <QSettings>
#include <QUrl>

namespace {

// The two path keys are handed to the PathListModel objects. The module key is an array of path
// and enable pairs that this class reads and writes itself, so writeModuleSettings, the
// constructor and collectArgs must agree on its layout.
const QString sceneryKey = QStringLiteral("scenery-paths-v2");
const QString aircraftKey = QStringLiteral("aircraft-paths-v2");
const QString modulesKey = QStringLiteral("addon-modules");
const QString hideOfficialKey = QStringLiteral("hide-official-catalog-message");

// A function-local static is built on first use, so a hook can be installed at any time without
// depending on the initialisation order of globals. It is returned by reference for
// setFolderChooser to replace.
AddOnsController::FolderChooser& folderChooser()
{
    static AddOnsController::FolderChooser chooser;
    return chooser;
}

AddOnsController::Question& question()
{
    static AddOnsController::Question ask;
    return ask;
}

// An empty result means the user cancelled, and callers return without changing anything.
QString chooseFolder(const QString& caption)
{
    if (folderChooser())
        return folderChooser()(caption);
    return QFileDialog::getExistingDirectory(nullptr, caption, QString(), QFileDialog::ShowDirsOnly);
}

// The folder replaces %1 before either route is taken, so an installed hook sees the same text as
// the user would.
bool askAddAnyway(const QString& text, const QString& folder, const QString& informative = {})
{
    const QString filled = text.arg(folder);
    if (question())
        return question()(filled, informative);
    QMessageBox box;
    box.setWindowTitle(AddOnsController::tr("Add-ons"));
    box.setText(filled);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter does not add a doubtful folder.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool isAircraftFolder(const QString& folder) { return LocalAircraftCache::looksLikeAircraftFolder(folder); }

} // namespace

// The hooks are shared by the whole process, not kept per controller. Setting an empty function
// brings the real dialogs back.
void AddOnsController::setFolderChooser(FolderChooser chooser) { folderChooser() = std::move(chooser); }
void AddOnsController::setQuestion(Question ask) { question() = std::move(ask); }

// The config may be null, in which case the lists work as usual but no launch arguments are
// collected. The models are children of this object, which deletes them with itself.
AddOnsController::AddOnsController(QObject* parent, LaunchConfig* config) : QObject(parent), _config(config)
{
    _catalogs = new CatalogListModel(this, theGlobalState ? theGlobalState->getPackageRoot() : pkg::RootRef());
    // Both properties are worked out on request from the HTTP client and the settings, so they
    // have no change of their own to report and must be announced whenever the catalogs change.
    connect(_catalogs, &CatalogListModel::catalogsChanged, this, [this] {
        Q_EMIT showNoOfficialHangarChanged();
        Q_EMIT isOfficialHangarRegisteredChanged();
    });

    _addonsModel = new AddonsModel(this);
    connect(_addonsModel, &AddonsModel::modulesChanged, this, &AddOnsController::onAddonsChanged);

    // Connected before the load: a stored list is written back once in its normal form and
    // the scenery search list is rebuilt from it.
    _sceneryPaths = new PathListModel(this);
    connect(_sceneryPaths, &PathListModel::enabledPathsChanged, this, &AddOnsController::onSceneryPathsChanged);
    _sceneryPaths->loadFromSettings(sceneryKey);

    _aircraftPaths = new PathListModel(this);
    _aircraftPaths->loadFromSettings(aircraftKey);
    // Unlike the scenery list, this one is connected after its load, so loading neither saves nor
    // rescans by itself. The cache is compared instead, and a scan starts only if its paths differ
    // from the stored ones.
    if (auto* cache = LocalAircraftCache::instance(); cache && cache->aircraftPaths() != _aircraftPaths->enabledPaths()) {
        cache->setAircraftPaths(_aircraftPaths->enabledPaths());
        cache->startScan();
    }
    connect(_aircraftPaths, &PathListModel::enabledPathsChanged, this, &AddOnsController::onAircraftPathsChanged);

    QSettings settings;
    const int count = settings.beginReadArray(modulesKey);
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        const QString path = settings.value(QStringLiteral("path")).toString();
        // A module whose folder is gone is not taken into _modulePaths, so the next write of the
        // list leaves it out.
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        // Recorded before the metadata is read, so a module that fails to parse keeps its place in
        // the list although the model has no entry for it.
        _modulePaths.append(path);
        const bool enable = settings.value(QStringLiteral("enable"), false).toBool();
        // Caught inside the loop, so one module with bad metadata does not keep those after it
        // from loading.
        try {
            auto addon = aerovane::addons::Addon::fromAddonDir(KSPath::fromUtf8(path.toStdString()));
            _addonsModel->append(path, aerovane::addons::Addon::makeShared(std::move(addon)), enable);
        } catch (const ks_exception& error) {
            KS_LOG(KS_GENERAL, KS_ALERT, "Error getting add-on metadata: " << error.getFormattedMessage());
        }
    }
    settings.endArray();

    // QML may refer to these types but not create them; this text is the error it gives on an
    // attempt.
    const char* reason = "no";
    qmlRegisterUncreatableType<AddOnsController>("Aerovane.Launcher", 1, 0, "AddOnsControllers", reason);
    qmlRegisterUncreatableType<CatalogListModel>("Aerovane.Launcher", 1, 0, "CatalogListModel", reason);
    qmlRegisterUncreatableType<AddonsModel>("Aerovane.Launcher", 1, 0, "AddonsModel", reason);
    qmlRegisterUncreatableType<PathListModel>("Aerovane.Launcher", 1, 0, "PathListMode", reason);
    qRegisterMetaType<CatalogListModel*>();
    qRegisterMetaType<AddonsModel*>();
    qRegisterMetaType<PathListModel*>();

    if (_config)
        connect(_config, &LaunchConfig::collect, this, &AddOnsController::collectArgs);
}

// The rebuild is passed no paths, so the list is saved before it is called.
void AddOnsController::onSceneryPathsChanged()
{
    _sceneryPaths->saveToSettings(sceneryKey);
    aerovane::launcher::applyLauncherSceneryPaths();
}

void AddOnsController::onAircraftPathsChanged()
{
    _aircraftPaths->saveToSettings(aircraftKey);
    // The cache may not exist, in which case the paths are only saved.
    if (auto* cache = LocalAircraftCache::instance()) {
        cache->setAircraftPaths(_aircraftPaths->enabledPaths());
        cache->startScan();
    }
}

// Also false while there is no global state or no HTTP subsystem, since both lead to a null
// client.
bool AddOnsController::isOfficialHangarRegistered() const
{
    auto* http = theGlobalState ? dynamic_cast<AVHTTPClient*>(theGlobalState->getSubsystem("http")) : nullptr;
    return http && http->hasDefaultCatalog();
}

bool AddOnsController::showNoOfficialHangar() const
{
    return !isOfficialHangarRegistered() && !QSettings().value(hideOfficialKey, false).toBool();
}

// Accepts a folder of aircraft or a parent holding one: choosing /x/pack, where only
// /x/pack/Aircraft looks right, stores and returns /x/pack/Aircraft. Otherwise the user decides,
// and refusing returns an empty string with the list unchanged.
QString AddOnsController::addAircraftPath() const
{
    QString folder = chooseFolder(tr("Choose aircraft folder"));
    if (folder.isEmpty())
        return {};
    if (!isAircraftFolder(folder)) {
        const QString sub = QDir(folder).filePath(QStringLiteral("Aircraft"));
        if (QFileInfo(sub).isDir() && isAircraftFolder(sub)) {
            folder = sub;
        } else {
            if (!askAddAnyway(tr("No aircraft found in the folder '%1' - add anyway?"), folder))
                return {};
            addCrashReportBreadcrumb("User continued adding add-on with invalid path", "info");
        }
    }
    // Saving and rescanning are left to onAircraftPathsChanged, which listens to this model.
    _aircraftPaths->appendPath(folder);
    return folder;
}

QString AddOnsController::addSceneryPath() const
{
    const QString folder = chooseFolder(tr("Choose scenery folder"));
    if (folder.isEmpty())
        return {};
    // One known subfolder is enough, so the search stops at the first hit and the question is
    // asked only when there is none.
    bool scenery = false;
    for (const char* sub : {"Objects", "Terrain", "Buildings", "Roads", "Pylons", "NavData", "Airports"})
        if (QFileInfo::exists(QDir(folder).filePath(QLatin1String(sub)))) {
            scenery = true;
            break;
        }
    if (!scenery &&
        !askAddAnyway(tr("The folder '%1' doesn't appear to contain scenery - add anyway?"), folder,
                      tr("Added scenery should contain at least one of the following folders: Objects, Terrain, "
                         "Buildings, Roads, Pylons, NavData, Airports.")))
        return {};
    _sceneryPaths->appendPath(folder);
    return folder;
}

QString AddOnsController::addAddOnModulePath() const
{
    const QString folder = chooseFolder(tr("Choose addon module folder"));
    if (folder.isEmpty())
        return {};
    const QDir dir(folder);
    // Both files must be present; if either is missing the user is asked. The metadata is read
    // only after this.
    if (!(QFileInfo::exists(dir.filePath(QStringLiteral("addon-metadata.xml"))) &&
          QFileInfo::exists(dir.filePath(QStringLiteral("addon-main.emb")))) &&
        !askAddAnyway(tr("The folder '%1' doesn't appear to contain an addon module - add anyway?"), folder,
                      tr("Added modules should contain at least both of the following files: addon-metadata.xml, "
                         "addon-main.emb.")))
        return {};
    try {
        auto addon = aerovane::addons::Addon::fromAddonDir(KSPath::fromUtf8(folder.toStdString()));
        // A module added by hand starts enabled, whereas a stored one without an enable value
        // loads as disabled. An empty string tells the caller that the model did not take it.
        // _modulePaths is not touched here; setModulePaths is what replaces it.
        if (!_addonsModel->append(folder, aerovane::addons::Addon::makeShared(std::move(addon)), true))
            return {};
    } catch (const ks_exception& error) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Error getting add-on metadata: " << error.getFormattedMessage());
    }
    return folder;
}

// Only returns where the scenery was extracted, or an empty string if the dialog was not accepted.
// The folder is not added to the scenery list here.
QString AddOnsController::installCustomScenery()
{
    InstallSceneryDialog dialog(nullptr, QSettings().value(QStringLiteral("download-dir")).toString());
    if (dialog.exec() == QDialog::Accepted)
        return dialog.extractedPath();
    return {};
}

void AddOnsController::openDirectory(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void AddOnsController::officialCatalogAction(const QString& s)
{
    if (s == QLatin1String("hide"))
        QSettings().setValue(hideOfficialKey, true);
    else if (s == QLatin1String("add-official"))
    {
        addCrashReportBreadcrumb("user requested to add the default catalog", "info");
        _catalogs->installDefaultCatalog(false);
    }
    // Sent here because storing the hide flag raises no signal, and without it the message would
    // stay on screen until the next catalog change.
    Q_EMIT showNoOfficialHangarChanged();
}

// With skipUnknown, paths the model has no entry for are dropped. Without it they are kept, so
// switching another module on or off does not erase one whose metadata failed to load.
void AddOnsController::writeModuleSettings(bool skipUnknown) const
{
    QSettings settings;
    // The old array is removed first, so that going from three modules to one leaves no entries 1
    // and 2 behind.
    settings.remove(modulesKey);
    settings.beginWriteArray(modulesKey);
    int index = 0;
    for (const QString& path : _modulePaths) {
        if (skipUnknown && !_addonsModel->hasEntry(path))
            continue;
        // The index advances only for entries written, which keeps the array free of gaps: if the
        // second of three paths is skipped, the third is stored at index 1.
        settings.setArrayIndex(index++);
        settings.setValue(QStringLiteral("path"), path);
        settings.setValue(QStringLiteral("enable"), _addonsModel->isEnabled(path));
    }
    settings.endArray();
}

void AddOnsController::setModulePaths(const QStringList& modulePaths)
{
    // An unchanged list stops here, so a binding that sets the same value again causes no write
    // and no signals.
    if (modulePaths == _modulePaths)
        return;
    _modulePaths = modulePaths;
    // The model is reset before the settings are written, because writeModuleSettings asks it
    // which paths have an entry and which are enabled.
    _addonsModel->resetData(_modulePaths);
    writeModuleSettings(true);
    Q_EMIT modulePathsChanged(_modulePaths);
    Q_EMIT modulesChanged();
}

void AddOnsController::onAddonsChanged() { writeModuleSettings(false); }

// Runs when the launch config asks for arguments, and adds one argument per path. Scenery and
// aircraft folders that no longer exist are left out of the launch but stay in their lists.
void AddOnsController::collectArgs()
{
    if (!_config)
        return;
    for (const QString& path : _sceneryPaths->enabledPaths())
        if (QFileInfo(path).isDir())
            _config->setArg(QStringLiteral("av-scenery"), path, LaunchConfig::Launcher);
    for (const QString& path : _aircraftPaths->enabledPaths())
        if (QFileInfo(path).isDir())
            _config->setArg(QStringLiteral("av-aircraft"), path, LaunchConfig::Launcher);
    QSettings settings;
    // Modules come from the stored array, not from _modulePaths or the model, so what is launched
    // is what writeModuleSettings last saved. An entry without an enable value counts as disabled.
    const int count = settings.beginReadArray(modulesKey);
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        const QString path = settings.value(QStringLiteral("path")).toString();
        if (!path.isEmpty() && QFileInfo::exists(path) && settings.value(QStringLiteral("enable"), false).toBool())
            _config->setArg(QStringLiteral("addon"), path, LaunchConfig::Launcher);
    }
    settings.endArray();
}
