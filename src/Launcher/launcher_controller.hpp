#pragma once
// LauncherController: the launcher's central object, handed to QML as `_launcher`. It owns
// the launch configuration, the aircraft model, the selected aircraft's details, the start
// location and the two histories; holds the selected aircraft and state and derives from
// them whether flying is possible and the fly button's label and icon; answers the launch
// configuration's collect, save and restore for the aircraft; keeps the window geometry and
// the launch counters in the settings; and flies or quits.
//
// While it lives the subsystem manager is updated with a zero step every 5 ms from the
// launcher's event loop, so downloads progress while the window is open.
//
// Fly in the stand-alone launcher hands the collected arguments to the option store and ends
// the event loop with 1; quit ends it with 0. In the simulator, fly writes the aircraft and
// location into the property tree and ends the modal loop with the result true.
//
// Threads: GUI thread only.

#include <QModelIndex>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <functional>

class QQuickItem;
class QWindow;
class AircraftItemModel;
class LaunchConfig;
class FlightPlanController;
class LocationController;
class MPServersModel;
class QmlAircraftInfo;
class RecentAircraftModel;
class AircraftProxyModel;
class RecentLocationsModel;

class LauncherController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AircraftItemModel* baseAircraftModel READ baseAircraftModel CONSTANT)
    Q_PROPERTY(AircraftProxyModel* installedAircraftModel MEMBER _installedAircraftModel CONSTANT)
    Q_PROPERTY(AircraftProxyModel* aircraftWithUpdatesModel MEMBER _aircraftWithUpdatesModel CONSTANT)
    Q_PROPERTY(AircraftProxyModel* browseAircraftModel MEMBER _browseAircraftModel CONSTANT)
    Q_PROPERTY(AircraftProxyModel* searchAircraftModel MEMBER _searchAircraftModel CONSTANT)
    Q_PROPERTY(AircraftProxyModel* favouriteAircraftModel MEMBER _favouriteAircraftModel CONSTANT)
    Q_PROPERTY(RecentAircraftModel* aircraftHistory READ aircraftHistory CONSTANT)
    Q_PROPERTY(LocationController* location READ location CONSTANT)
    Q_PROPERTY(FlightPlanController* flightPlan READ flightPlan CONSTANT)
    Q_PROPERTY(RecentLocationsModel* locationHistory READ locationHistory CONSTANT)
    Q_PROPERTY(MPServersModel* mpServersModel READ mpServersModel CONSTANT)
    Q_PROPERTY(QUrl selectedAircraft READ selectedAircraft WRITE setSelectedAircraft NOTIFY selectedAircraftChanged)
    Q_PROPERTY(QmlAircraftInfo* selectedAircraftInfo READ selectedAircraftInfo NOTIFY selectedAircraftChanged)
    Q_PROPERTY(QString selectedAircraftState READ selectedAircraftState WRITE setSelectedAircraftState NOTIFY
                   selectedAircraftStateChanged)
    Q_PROPERTY(bool isSearchActive READ isSearchActive NOTIFY searchChanged)
    Q_PROPERTY(QString settingsSearchTerm READ settingsSearchTerm WRITE setSettingsSearchTerm NOTIFY searchChanged)
    Q_PROPERTY(QStringList settingsSummary READ settingsSummary WRITE setSettingsSummary NOTIFY summaryChanged)
    Q_PROPERTY(QStringList environmentSummary READ environmentSummary WRITE setEnvironmentSummary NOTIFY summaryChanged)
    Q_PROPERTY(QStringList combinedSummary READ combinedSummary NOTIFY summaryChanged)
    Q_PROPERTY(QString versionString READ versionString CONSTANT)
    Q_PROPERTY(bool canFly READ canFly NOTIFY canFlyChanged)
    Q_PROPERTY(AircraftType aircraftType READ aircraftType NOTIFY selectedAircraftChanged)
    Q_PROPERTY(QSize minimumWindowSize READ minimumWindowSize WRITE setMinimumWindowSize NOTIFY minWindowSizeChanged)
    Q_PROPERTY(QUrl flyIconUrl READ flyIconUrl NOTIFY selectedAircraftChanged)
    Q_PROPERTY(QString flyButtonLabel READ flyButtonLabel NOTIFY selectedAircraftChanged)
    Q_PROPERTY(bool inAppMode READ inAppMode NOTIFY inAppChanged)
    Q_PROPERTY(bool aircraftGridMode READ aircraftGridMode WRITE setAircraftGridMode NOTIFY aircraftGridModeChanged)
    Q_PROPERTY(int launchCount READ launchCount CONSTANT)
    Q_PROPERTY(int versionLaunchCount READ versionLaunchCount CONSTANT)
    Q_PROPERTY(bool skipAircraftFromArgs READ skipAircraftFromArgs WRITE setSkipAircraftFromArgs NOTIFY
                   skipAircraftFromArgsChanged)

public:
    enum AircraftType { Unknown = 0, Airplane, Seaplane, Helicopter, Airship };
    Q_ENUM(AircraftType)

    LauncherController(QObject* parent, QWindow* window);
    ~LauncherController() override;

    LaunchConfig* config() const { return _config; }
    AircraftItemModel* baseAircraftModel() const { return _aircraftModel; }
    LocationController* location() const { return _location; }
    FlightPlanController* flightPlan() const { return _flightPlan; }
    RecentAircraftModel* aircraftHistory() const { return _aircraftHistory; }
    RecentLocationsModel* locationHistory() const { return _locationHistory; }

    QUrl selectedAircraft() const { return _selectedAircraft; }
    QmlAircraftInfo* selectedAircraftInfo() const { return _selectedAircraftInfo; }
    QString selectedAircraftState() const { return _selectedState; }
    void setSelectedAircraftState(const QString& state);
    bool isSearchActive() const { return !_settingsSearchTerm.isEmpty(); }
    QString settingsSearchTerm() const { return _settingsSearchTerm; }
    QStringList settingsSummary() const { return _settingsSummary; }
    QStringList environmentSummary() const { return _environmentSummary; }
    QStringList combinedSummary() const { return _settingsSummary + _environmentSummary; }
    QString versionString() const;
    bool canFly() const;
    AircraftType aircraftType() const { return _aircraftType; }
    QSize minimumWindowSize() const { return _minWindowSize; }
    void setMinimumWindowSize(const QSize& size);
    QUrl flyIconUrl() const;
    QString flyButtonLabel() const;
    bool inAppMode() const { return _inAppMode; }
    bool aircraftGridMode() const { return _aircraftGridMode; }
    int launchCount() const { return _launchCount; }
    int versionLaunchCount() const { return _versionLaunchCount; }
    bool skipAircraftFromArgs() const { return _skipAircraftFromArgs; }
    void setSkipAircraftFromArgs(bool skip);

    /// The controller's own QML types in "Aerovane.Launcher" 1.0.
    static void registerQmlTypes();
    void restoreStartupState();
    void saveSettings();
    void setInAppMode();
    bool keepRunningInAppMode() const { return _keepRunning; }
    bool inAppResult() const { return _inAppResult; }
    void updateSelectedAircraft();

    /// How the stand-alone fly and quit end the launcher (the application's event loop
    /// unless a test sets another).
    void setExitHandler(std::function<void(int)> handler) { _exit = std::move(handler); }
    /// How the fly asks the user (tests answer instead): whether to create the missing
    /// download folder (Yes, No or Cancel as QMessageBox buttons) and whether to use the
    /// additional arguments a saved configuration restored.
    void setDownloadFolderQuestion(std::function<int(const QString&)> ask) { _askDownloadFolder = std::move(ask); }
    void setExtraArgsConfirmation(std::function<bool(const QStringList&)> ask) { _confirmExtraArgs = std::move(ask); }

    /// Runs the idle step once (the timer's work).
    void idleStep();

    // ---- Single user actions (controller_actions.cpp) ---------------------------------------
    Q_INVOKABLE bool validateMetarString(const QString& metar) const;
    Q_INVOKABLE void requestInstallUpdate(const QUrl& aircraftUri);
    Q_INVOKABLE void requestUninstall(const QUrl& aircraftUri);
    Q_INVOKABLE void requestInstallCancel(const QUrl& aircraftUri);
    Q_INVOKABLE void downloadDirChanged(const QString& path);
    Q_INVOKABLE void requestUpdateAllAircraft();
    Q_INVOKABLE void queryMPServers();
    MPServersModel* mpServersModel() const; // mp_servers_model.cpp
    Q_INVOKABLE QPointF mapToGlobal(QQuickItem* item, const QPointF& pos) const;
    Q_INVOKABLE void restoreLocation(const QVariant& var);
    Q_INVOKABLE bool matchesSearch(const QString& term, const QStringList& keywords) const;
    Q_INVOKABLE void launchUrl(const QUrl& url);
    Q_INVOKABLE QVariantList defaultSplashUrls() const;
    Q_INVOKABLE QVariant loadUISetting(const QString& name, const QVariant& defaultValue) const;
    Q_INVOKABLE void saveUISetting(const QString& name, const QVariant& value) const;
    Q_INVOKABLE QUrl urlToDataPath(const QString& relPath) const;

public Q_SLOTS:
    void setSelectedAircraft(const QUrl& selectedAircraft);
    void setSettingsSearchTerm(const QString& term);
    void setSettingsSummary(const QStringList& summary);
    void setEnvironmentSummary(const QStringList& summary);
    void fly();
    void quit();
    void setAircraftGridMode(bool enabled);
    void requestRestoreDefaults();
    void requestChangeDataPath();
    void openConfig();
    void saveConfigAs();
    void resetGettingStartedTips();

Q_SIGNALS:
    void selectedAircraftChanged(QUrl selectedAircraft);
    void selectedAircraftStateChanged();
    void searchChanged();
    void summaryChanged();
    void minWindowSizeChanged();
    void canFlyChanged();
    void viewCommandLine();
    void aircraftGridModeChanged(bool aircraftGridMode);
    void inAppChanged();
    void didResetGettingStartedTips();
    void skipAircraftFromArgsChanged();

private Q_SLOTS:
    void saveAircraft();
    void restoreAircraft();
    void onAircraftInstalledCompleted(const QModelIndex& index);
    void onAircraftInstallFailed(const QModelIndex& index, const QString& errorMessage);

private:
    /// The aircraft model's install reports reach the two private slots.
    void connectInstallReports();
    void collectAircraftArgs();
    /// Name and folder of the selected aircraft; false (logged) for an unsupported URL.
    bool aircraftNameAndDir(QString& name, QString& dir) const;
    QString selectAutoState() const;
    /// False when the user stopped the fly (Cancel on the download folder, or refused the
    /// restored additional arguments): the launcher stays open.
    bool prepareRun();
    void applyInSimulator();
    void endLauncher(int code);

    QWindow* _window;
    AircraftItemModel* _aircraftModel = nullptr;
    LocationController* _location = nullptr;
    FlightPlanController* _flightPlan = nullptr;
    LaunchConfig* _config = nullptr;
    QmlAircraftInfo* _selectedAircraftInfo = nullptr;
    RecentAircraftModel* _aircraftHistory = nullptr;
    AircraftProxyModel *_installedAircraftModel = nullptr, *_aircraftWithUpdatesModel = nullptr,
                       *_browseAircraftModel = nullptr, *_searchAircraftModel = nullptr,
                       *_favouriteAircraftModel = nullptr;
    RecentLocationsModel* _locationHistory = nullptr;
    QUrl _selectedAircraft;
    QString _selectedState;
    AircraftType _aircraftType = Airplane;
    QString _settingsSearchTerm;
    QStringList _settingsSummary;
    QStringList _environmentSummary;
    QSize _minWindowSize;
    QTimer _idleTimer;
    bool _inAppMode = false;
    bool _keepRunning = false;
    bool _inAppResult = true;
    bool _aircraftGridMode = false;
    int _launchCount = 0;
    int _versionLaunchCount = 0;
    bool _flyRequested = false;
    bool _skipAircraftFromArgs = false;
    std::function<void(int)> _exit;
    std::function<int(const QString&)> _askDownloadFolder;
    std::function<bool(const QStringList&)> _confirmExtraArgs;
};
