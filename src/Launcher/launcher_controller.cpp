/*
 * Holds what the user has chosen in the launcher and turns it into a flight. LaunchConfig drives
 * it by signals: collect, save and restore reach handlers here, and the location and flight-plan
 * controllers work with the same config. Before a flight, fly goes through prepareRun, which
 * collects the arguments, asks its questions, fills the option store and saves, and then the event
 * loop ends with 1. Inside a flight, fly writes the choice to simulator properties instead and
 * clears _keepRunning. A changed selection passes through updateSelectedAircraft, which keeps the
 * aircraft's info, type and state in step before the pages are told.
 */
#include "src/Launcher/launcher_controller.hpp"

#include "src/Launcher/aircraft/aircraft_proxy_model.hpp"
#include "src/Launcher/aircraft/aircraft_qml_types.hpp"
#include "src/Launcher/aircraft/preview_image_item.hpp"
#include "src/Launcher/argument_tokenizer.hpp"
#include "src/Launcher/catalogue.hpp"
#include "src/Launcher/mp_servers_model.hpp"
#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/location/flight_plan_controller.hpp"
#include "src/Launcher/location/location_controller.hpp"
#include "src/Launcher/location/recent_locations.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/option_handlers.hpp"
#include "src/Main/options.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/package/root.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QQmlEngine>
#include <QRect>
#include <QSettings>
#include <QWindow>

// The objects made here have the controller as parent and are deleted with it. The window may be
// null, and then its size and state are neither restored nor saved.
LauncherController::LauncherController(QObject* parent, QWindow* window) : QObject(parent), _window(window)
{
    _location = new LocationController(this);
    _locationHistory = new RecentLocationsModel(this);
    _selectedAircraftInfo = new QmlAircraftInfo(this);
    _config = new LaunchConfig(this);
    // The order of the collect connections is the order of the arguments.
    connect(_config, &LaunchConfig::collect, this, &LauncherController::collectAircraftArgs);
    connect(_config, &LaunchConfig::save, this, &LauncherController::saveAircraft);
    connect(_config, &LaunchConfig::restore, this, &LauncherController::restoreAircraft);
    // Comes after the connection to collectAircraftArgs because Qt calls slots in the order they
    // were connected: the aircraft's arguments precede those of the location.
    _location->attachLaunchConfig(_config);
    connect(_location, &LocationController::descriptionChanged, this, &LauncherController::summaryChanged);
    // The plan's argument follows the location's; it restores itself once made.
    _flightPlan = new FlightPlanController(this, _config);

    registerQmlTypes();
    // One network access and disk cache for every preview, made before any page loads.
    const QString previewsCache = theGlobalState ? QString::fromStdString((theGlobalState->getHomeDir() / "PreviewsCache").utf8Str())
                                                 : QDir::temp().filePath(QStringLiteral("PreviewsCache"));
    PreviewImageItem::setGlobalNetworkAccess(PreviewImageItem::createGlobalNetworkAccess(this, previewsCache));

    _aircraftModel = new AircraftItemModel(this);
    if (theGlobalState)
        _aircraftModel->setPackageRoot(theGlobalState->getPackageRoot());
    // The model lists what the cache hands over from now on: scan, unless one runs.
    if (!LocalAircraftCache::instance()->isScanning())
        LocalAircraftCache::instance()->startScan();
    connectInstallReports();
    // Built on the aircraft model, so it has to come after it.
    _aircraftHistory = new RecentAircraftModel(_aircraftModel, this);
    createAircraftViews(this, _aircraftModel, _installedAircraftModel, _aircraftWithUpdatesModel, _browseAircraftModel,
                        _searchAircraftModel, _favouriteAircraftModel);

    QSettings settings;
    // Set directly and not through setAircraftGridMode, which would write the value just read back
    // to the settings.
    _aircraftGridMode = settings.value(QStringLiteral("aircraftGridMode"), false).toBool();

    _idleTimer.setParent(this);
    _idleTimer.setObjectName(QStringLiteral("subsystem-idle-timer"));
    // While the launcher's event loop runs, this timer calls idleStep every 5 ms at most, which
    // keeps the subsystems working.
    _idleTimer.setInterval(5);
    connect(&_idleTimer, &QTimer::timeout, this, &LauncherController::idleStep);
    _idleTimer.start();

    if (_window) {
        // A missing key gives an empty rectangle, which is not valid, so a first start takes the
        // default size below.
        const QRect geometry = settings.value(QStringLiteral("window-geometry")).toRect();
        if (geometry.isValid())
            _window->setGeometry(geometry);
        else
            _window->resize(600, 800);
        if (settings.contains(QStringLiteral("window-state")))
            _window->setWindowState(Qt::WindowState(settings.value(QStringLiteral("window-state")).toInt()));
    }

    // The member keeps the number of earlier launches while the file gets one more: on the very
    // first start _launchCount is 0 and 1 is stored.
    _launchCount = settings.value(QStringLiteral("launch-count"), 0).toInt();
    settings.setValue(QStringLiteral("launch-count"), _launchCount + 1);
    const QStringList version = versionString().split(QLatin1Char('.'));
    if (version.size() >= 2) {
        // Counts by the first two parts of the version: "3.2.1" and "3.2.5" share the key
        // "launch-count-3-2". A version without a dot has no such count.
        const QString key = QStringLiteral("launch-count-") + version[0] + QLatin1Char('-') + version[1];
        _versionLaunchCount = settings.value(key, 0).toInt();
        settings.setValue(key, _versionLaunchCount + 1);
    }
}

LauncherController::~LauncherController()
{
    // The shared network access goes with the controller.
    PreviewImageItem::setGlobalNetworkAccess(nullptr);
}

void LauncherController::registerQmlTypes()
{
    // The initialiser of a function-local static runs once in the process, so a second controller,
    // such as the one of a launcher opened in a flight, does not register the types again.
    static const bool registered = [] {
        const char* uri = "Aerovane.Launcher";
        // An uncreatable type can be named in QML, for its enums or as a property's type, but QML
        // cannot make one; the text is the error shown if it tries.
        qmlRegisterUncreatableType<LauncherController>(uri, 1, 0, "LauncherController", QStringLiteral("no"));
        qmlRegisterUncreatableType<LocationController>(uri, 1, 0, "LocationController", QStringLiteral("no"));
        qmlRegisterUncreatableType<FlightPlanController>(uri, 1, 0, "FlightPlanController", QStringLiteral("no"));
        qmlRegisterUncreatableType<RecentLocationsModel>(uri, 1, 0, "RecentLocationsModel", QStringLiteral("no"));
        qmlRegisterUncreatableType<QAbstractItemModel>(uri, 1, 0, "QAIM", QStringLiteral("no"));
        qmlRegisterUncreatableType<LaunchConfig>(uri, 1, 0, "LaunchConfig", QStringLiteral("Singleton API"));
        qmlRegisterType<QmlAircraftInfo>(uri, 1, 0, "AircraftInfo");
        registerAircraftQmlTypes();
        qmlRegisterUncreatableType<LocalAircraftCache>(uri, 1, 0, "LocalAircraftCache", QStringLiteral("Aircraft cache"));
        qmlRegisterUncreatableType<AircraftItemModel>(uri, 1, 0, "AircraftModel", QStringLiteral("Built-in model"));
        LauncherArgumentTokenizer::registerQmlType();
        MPServersModel::registerQmlType();
        return true;
    }();
    (void)registered;
}

QString LauncherController::versionString() const { return QStringLiteral(VANESIM_VERSION); }

void LauncherController::idleStep()
{
    // A time step of 0.0 lets the subsystems do their pending work without any simulated time
    // passing.
    if (theGlobalState)
        if (KSSubsystemMgr* manager = theGlobalState->getSubsystemMgr())
            manager->update(0.0);
}

// ---- Selection ------------------------------------------------------------------------------

void LauncherController::setSelectedAircraft(const QUrl& selectedAircraft)
{
    // Setting the same aircraft again does nothing, which keeps its chosen state and stops a
    // binding from going round in circles.
    if (selectedAircraft == _selectedAircraft)
        return;
    _selectedAircraft = selectedAircraft;
    // A state belongs to one aircraft, so the old choice is dropped before the new aircraft's info
    // is loaded.
    _selectedState.clear();
    // Runs ahead of the signals, so pages that react to them already find the new info and type.
    updateSelectedAircraft();
    Q_EMIT selectedAircraftChanged(_selectedAircraft);
    Q_EMIT selectedAircraftStateChanged();
}

// Takes the name as given; whether the aircraft has such a state is checked in
// updateSelectedAircraft.
void LauncherController::setSelectedAircraftState(const QString& state)
{
    if (state == _selectedState)
        return;
    _selectedState = state;
    Q_EMIT selectedAircraftStateChanged();
}

// Expects _selectedAircraft to be set already and derives the rest from it. It does not emit
// selectedAircraftChanged, which is left to the callers.
void LauncherController::updateSelectedAircraft()
{
    _selectedAircraftInfo->setUri(_selectedAircraft);
    const QModelIndex index = _aircraftModel->indexOfAircraftURI(_selectedAircraft);
    if (index.isValid()) {
        // The type starts afresh for a listed aircraft. One marked both helicopter and seaplane
        // counts as a helicopter.
        _aircraftType = Unknown;
        if (index.data(AircraftItemModel::HelicopterRole).toBool())
            _aircraftType = Helicopter;
        else if (index.data(AircraftItemModel::SeaplaneRole).toBool())
            _aircraftType = Seaplane;
    }
    // Matters when restoring, where aircraft and state come from the store together and the
    // aircraft may no longer have that state.
    if (!_selectedState.isEmpty() && !_selectedAircraftInfo->hasState(_selectedState)) {
        _selectedState.clear();
        Q_EMIT selectedAircraftStateChanged();
    }
    Q_EMIT canFlyChanged();
}

// A listed aircraft can fly only if its status is exactly PackageInstalled. One the model does not
// list passes only as a local file that exists, so a package address unknown to the model gives
// false.
bool LauncherController::canFly() const
{
    const QModelIndex index = _aircraftModel->indexOfAircraftURI(_selectedAircraft);
    if (!index.isValid()) // a local aircraft the running scan has not handed over yet
        return _selectedAircraft.isLocalFile() && QFileInfo::exists(_selectedAircraft.toLocalFile());
    return index.data(AircraftItemModel::PackageStatusRole).toInt() == LocalAircraftCache::PackageInstalled;
}

QString LauncherController::flyButtonLabel() const
{
    // The second argument of tr() is a note that keeps the entries apart for translators; the
    // English text is the same in all three cases.
    if (_aircraftType == Helicopter)
        return tr("Fly!", "For a helicopter");
    if (_selectedAircraftInfo->hasTag(QStringLiteral("spaceship")))
        return tr("Fly!", "For a spaceship");
    return tr("Fly!");
}

QUrl LauncherController::flyIconUrl() const
{
    // Tests in the same order as flyButtonLabel, so that label and icon agree; a new kind of
    // aircraft needs adding in both.
    if (_aircraftType == Helicopter)
        return QUrl(QStringLiteral("qrc:///svg/toolbox-fly-heli"));
    if (_selectedAircraftInfo->hasTag(QStringLiteral("spaceship")))
        return QUrl(QStringLiteral("qrc:///svg/toolbox-fly-alt"));
    return QUrl(QStringLiteral("qrc:///svg/toolbox-fly"));
}

void LauncherController::setSettingsSearchTerm(const QString& term)
{
    if (term == _settingsSearchTerm)
        return;
    _settingsSearchTerm = term;
    Q_EMIT searchChanged();
}

// Shares summaryChanged with the environment summary and the location's description, so a listener
// cannot tell from the signal which part has changed.
void LauncherController::setSettingsSummary(const QStringList& summary)
{
    if (summary == _settingsSummary)
        return;
    _settingsSummary = summary;
    Q_EMIT summaryChanged();
}

void LauncherController::setEnvironmentSummary(const QStringList& summary)
{
    if (summary == _environmentSummary)
        return;
    _environmentSummary = summary;
    Q_EMIT summaryChanged();
}

// The size is remembered and announced even without a window; only the call on the window itself
// is left out.
void LauncherController::setMinimumWindowSize(const QSize& size)
{
    if (size == _minWindowSize)
        return;
    _minWindowSize = size;
    if (_window)
        _window->setMinimumSize(size);
    Q_EMIT minWindowSizeChanged();
}

// Written to the settings at once and not left for saveSettings, so the choice survives a launcher
// that ends without saving.
void LauncherController::setAircraftGridMode(bool enabled)
{
    if (enabled == _aircraftGridMode)
        return;
    QSettings().setValue(QStringLiteral("aircraftGridMode"), enabled);
    _aircraftGridMode = enabled;
    Q_EMIT aircraftGridModeChanged(enabled);
}

// While set, collectAircraftArgs adds nothing at all, neither the aircraft nor its state.
void LauncherController::setSkipAircraftFromArgs(bool skip)
{
    if (skip == _skipAircraftFromArgs)
        return;
    _skipAircraftFromArgs = skip;
    Q_EMIT skipAircraftFromArgsChanged();
}

// From here on fly and quit no longer end an event loop: they clear _keepRunning and leave the
// answer in _inAppResult, true for fly and false for quit.
void LauncherController::setInAppMode()
{
    _inAppMode = true;
    _keepRunning = true;
    _inAppResult = true;
    Q_EMIT inAppChanged();
}

// ---- Arguments, save and restore ------------------------------------------------------------

bool LauncherController::aircraftNameAndDir(QString& name, QString& dir) const
{
    if (_selectedAircraft.isLocalFile()) {
        const QFileInfo file(_selectedAircraft.toLocalFile());
        dir = file.absolutePath();
        // Takes the last eight characters off the file name, so one of 13 characters leaves a name
        // of 5. A name shorter than eight is kept whole, as left() returns everything for a
        // negative count.
        name = file.fileName().left(file.fileName().size() - 8);
        return true;
    }
    if (_selectedAircraft.scheme() == QLatin1String("package")) {
        // Percent escapes are resolved in the path. The directory stays empty, which callers take
        // as the sign of a package aircraft.
        name = _selectedAircraft.path(QUrl::FullyDecoded);
        return true;
    }
    KS_LOG(KS_GUI, KS_WARN, "unsupported aircraft launch URL " << _selectedAircraft.toString().toStdString());
    return false;
}

// Answers LaunchConfig's collect signal. An address that aircraftNameAndDir cannot handle adds no
// aircraft argument, but the state below is still considered.
void LauncherController::collectAircraftArgs()
{
    if (_skipAircraftFromArgs)
        return;
    if (!_selectedAircraft.isEmpty()) {
        QString name, dir;
        if (aircraftNameAndDir(name, dir)) {
            if (!dir.isEmpty())
                _config->setArg(QStringLiteral("aircraft-dir"), dir);
            _config->setArg(QStringLiteral("aircraft"), name);
        }
    }
    if (_selectedAircraftInfo->hasStates() && !_selectedState.isEmpty()) {
        QString state = _selectedState;
        // An aircraft that defines its own "auto" state gets the word passed on unchanged; for the
        // others the launcher picks a real state from the start position.
        if (state == QLatin1String("auto") && !_selectedAircraftInfo->hasExplicitAutoState()) {
            state = selectAutoState();
            KS_LOG(KS_GUI, KS_INFO, "doing launcher auto state selection, picked:" << state.toStdString());
        }
        // selectAutoState returns an empty text when nothing suits, and then no state argument is
        // given.
        if (!state.isEmpty())
            _config->setArg(QStringLiteral("state"), state);
    }
}

// The order of the tests is the priority, and a state counts only if the aircraft has it. For a
// parking start and an aircraft with just "parking" and "take-off", the test for "parked" fails
// and "parking" is returned.
QString LauncherController::selectAutoState() const
{
    const QmlAircraftInfo* info = _selectedAircraftInfo;
    const auto pick = [info](const char* state) { return info->hasState(QString::fromLatin1(state)); };
    // The cruise row (airborne above 6000 ft) comes with the location's altitude.
    const bool airborne = _location->isAirborneStart();
    if (_location->isCarrier() && airborne && pick("carrier-approach"))
        return QStringLiteral("carrier-approach");
    // Also serves an airborne carrier start when the aircraft has no "carrier-approach" state.
    if (airborne && pick("approach"))
        return QStringLiteral("approach");
    if (_location->isParkingStart() && pick("parked"))
        return QStringLiteral("parked");
    if (_location->isParkingStart() && pick("parking"))
        return QStringLiteral("parking");
    if (_location->isCarrier() && pick("carrier-take-off"))
        return QStringLiteral("carrier-take-off");
    // The last resort for any start the rows above did not settle, whatever the position.
    if (pick("take-off"))
        return QStringLiteral("take-off");
    return {};
}

void LauncherController::saveAircraft()
{
    _config->setValueForKey(QString(), QStringLiteral("selected-aircraft"), _selectedAircraft);
    if (!_selectedState.isEmpty())
        _config->setValueForKey(QString(), QStringLiteral("selected-aircraft-state"), _selectedState);
}

void LauncherController::restoreAircraft()
{
    // Assigned directly, because setSelectedAircraft would clear the state. Both values are read
    // before updateSelectedAircraft, which checks the one against the other.
    _selectedAircraft = _config->getValueForKey(QString(), QStringLiteral("selected-aircraft"), QUrl()).toUrl();
    _selectedState = _config->getValueForKey(QString(), QStringLiteral("selected-aircraft-state"), QString()).toString();
    Q_EMIT selectedAircraftChanged(_selectedAircraft);
    updateSelectedAircraft();
    Q_EMIT selectedAircraftStateChanged();
}

void LauncherController::restoreStartupState()
{
    // Falls back step by step: the most recent aircraft, then the default aircraft's file if it
    // exists, and otherwise an empty selection with a warning in the log.
    _selectedAircraft = _aircraftHistory->mostRecent();
    if (_selectedAircraft.isEmpty()) {
        const aerovane::DefaultAircraftLocator locator;
        const KSPath setFile = locator.locatedSetFile();
        if (!setFile.isNull() && setFile.exists()) {
            _selectedAircraft = QUrl::fromLocalFile(QString::fromStdString(setFile.utf8Str()));
            KS_LOG(KS_GUI, KS_DEBUG, "Restored default aircraft:" << _selectedAircraft.toString().toStdString());
        } else {
            KS_LOG(KS_GUI, KS_WARN, "Completely failed to find the default aircraft");
        }
    }
    _location->restoreRecents();
    QVariantMap location = _locationHistory->latestLocation();
    if (location.isEmpty()) {
        // Without an earlier location the default airport is used, on its "ACTIVE" runway. If no
        // airport is found, the map stays empty and is handed on like that.
        const QString ident = aerovane::defaultStartAirportIdent();
        KSSharedPtr<AVAirport> airport;
        try {
            if (!ident.isEmpty())
                airport = AVAirport::findByIdent(ident.toStdString());
        } catch (const std::exception& e) {
            KS_LOG(KS_GUI, KS_WARN, "launcher: default airport " << ident.toStdString() << ": " << e.what());
        }
        if (airport)
            location = {{QStringLiteral("location-id"), qlonglong(airport->guid())},
                        {QStringLiteral("location-apt-runway"), QStringLiteral("ACTIVE")}};
    }
    _location->restoreFromMap(location);
    Q_EMIT selectedAircraftChanged(_selectedAircraft);
    updateSelectedAircraft();
    _selectedState = _config->getValueForKey(QString(), QStringLiteral("selected-aircraft-state"), QString()).toString();
    Q_EMIT selectedAircraftStateChanged();
    Q_EMIT summaryChanged();
}

void LauncherController::saveSettings()
{
    {
        // The inner block ends this QSettings object, which writes its changes out, before
        // LaunchConfig saves to the same settings.
        QSettings settings;
        if (_window) {
            settings.setValue(QStringLiteral("window-geometry"), _window->geometry());
            if (_window->windowState() != Qt::WindowNoState)
                settings.setValue(QStringLiteral("window-state"), int(_window->windowState()));
        }
    }
    _config->saveToDefaultSettings();
    _aircraftHistory->saveToSettings();
    _locationHistory->persist();
}

// ---- Fly and quit ---------------------------------------------------------------------------

void LauncherController::endLauncher(int code)
{
    // If _exit is set it receives the code in place of the Qt event loop; the codes mean the same
    // either way.
    if (_exit)
        _exit(code);
    else
        QCoreApplication::exit(code);
}

// Returns false when the user backs out, and the launcher then stays open. Both questions come
// before anything is given to the option store, so a refusal leaves that store untouched.
bool LauncherController::prepareRun()
{
    addCrashReportBreadcrumb("Launcher: fly!", "info");
    // An earlier attempt that was refused has left its arguments in the list; without clearing,
    // they would be collected twice.
    _config->clearArgs();
    Q_EMIT _config->collect();

    if (_config->extraArgsAwaitConfirmation()) {
        const QStringList extra = _config->extraArgTexts();
        if (!extra.isEmpty()) {
            // Uses the function set in _confirmExtraArgs if there is one, otherwise a message box
            // whose default button is No, so a hasty Enter does not accept the arguments.
            const auto ask = _confirmExtraArgs ? _confirmExtraArgs : [](const QStringList& texts) {
                return QMessageBox::question(nullptr, tr("Use additional arguments?"),
                                             tr("The opened configuration adds these arguments to the simulator's "
                                                "options:\n\n%1\n\nFly with them?")
                                                 .arg(texts.join(QLatin1Char('\n'))),
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                       == QMessageBox::Yes;
            };
            if (!ask(extra)) {
                KS_LOG(KS_GUI, KS_INFO, "launcher: the additional arguments of the opened configuration were refused");
                // The mark stays set after a refusal, so the next fly asks again.
                return false;
            }
        }
        // Also reached when the opened file brought no additional arguments; either way the
        // question does not come up again for this file.
        _config->confirmExtraArgs();
    }

    _aircraftHistory->insert(_selectedAircraft);
    _locationHistory->addLocation(_location->saveToMap());

    // The Settings page keeps the download folder under "download-dir".
    const QString downloadDir = _config->getValueForKey(QString(), QStringLiteral("download-dir"), QString()).toString();
    // An empty setting means no folder was chosen, so there is nothing to ask about.
    if (!downloadDir.isEmpty() && !QFileInfo(downloadDir).exists()) {
        const auto ask = _askDownloadFolder ? _askDownloadFolder : [](const QString& folder) {
            return int(QMessageBox::question(nullptr, tr("Create download folder?"),
                                             tr("The selected location for downloads does not exist. (%1) Create it?").arg(folder),
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel));
        };
        const int answer = ask(downloadDir);
        // Cancel stops the flight, No flies without making the folder, and Yes makes it together
        // with any missing parent folders.
        if (answer == QMessageBox::Cancel)
            return false;
        if (answer == QMessageBox::Yes)
            QDir().mkpath(downloadDir);
    }

    {
        QSettings settings;
        // Works for one run only: the key is removed as it is found, and its presence alone
        // counts, not its value.
        if (settings.contains(QStringLiteral("restore-defaults-on-run"))) {
            settings.remove(QStringLiteral("restore-defaults-on-run"));
            Options::instance()->recordGivenOption("restore-defaults", "");
        }
    }
    _config->applyToOptionStore();
    std::string given;
    // An option without a value is logged as " --name", one with a value as " --name=value", where
    // the value first goes through avLoggableOptionValue.
    for (const auto& [name, value] : _config->argsForOptionStore())
        given += " --" + name + (value.empty() ? std::string() : "=" + avLoggableOptionValue(name, value));
    KS_LOG(KS_GUI, KS_INFO, "launcher: options for the flight:" << given);
    // Comes last so that the histories extended above are saved with the rest.
    saveSettings();
    return true;
}

// The counterpart of prepareRun inside a flight: the options have already been read, so the choice
// goes into properties. No arguments are collected and no questions are asked.
void LauncherController::applyInSimulator()
{
    if (!_selectedAircraft.isEmpty()) {
        QString name, dir;
        aircraftNameAndDir(name, dir);
        _aircraftHistory->insert(_selectedAircraft);
        avSetString("/sim/aircraft", name.toStdString());
        // For a package aircraft this writes an empty text, which clears the directory left by a
        // local aircraft flown before.
        avSetString("/sim/aircraft-dir", dir.toStdString());
    }
    _location->writeStartPresets();
    KS_LOG(KS_GUI, KS_INFO,
           "launcher: the flight resets to " << avGetString("/sim/aircraft") << " at " << avGetString("/sim/presets/airport-id"));
    saveSettings();
}

void LauncherController::fly()
{
    // The dialogs in prepareRun run their own event loop, in which the button could be pressed
    // again; the flag turns such a second call away.
    if (_flyRequested)
        return;
    _flyRequested = true;
    if (_inAppMode) {
        applyInSimulator();
        _keepRunning = false;
        _inAppResult = true;
        return;
    }
    if (!prepareRun()) {
        // The user stopped this fly: the launcher stays open for another.
        _flyRequested = false;
        return;
    }
    // A code above 0 is what runLauncherDialog takes as the order to start the flight.
    endLauncher(1);
}

// Inside a flight the choice is dropped without saving, and the flight goes on as it was. Before a
// flight the settings are kept even though nobody flies.
void LauncherController::quit()
{
    if (_inAppMode) {
        _keepRunning = false;
        _inAppResult = false;
        return;
    }
    saveSettings();
    endLauncher(0);
}
