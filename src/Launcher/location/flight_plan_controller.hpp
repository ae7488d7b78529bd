#pragma once
// The launcher's editor of one flight plan: airports, flight rules and type, callsign,
// remarks, aircraft type, cruise speed and altitude, estimated duration and the route (its
// legs, shown by `legs`). The flight-plan page and the route diagram bind to it.
//
// With the plan enabled, collecting the launch configuration writes the plan to
// "launcher.avfp" in the user folder and adds the launch argument "flight-plan" with that
// path; the plan is kept across sessions in the configuration ("fp", "fp-enabled"). Plan files
// are loaded (GPX, plan XML, plain waypoint lists) and saved (plan XML, ".avfp" appended)
// through file dialogs. Every write goes through the plan's own save, which writes only where
// the simulator's write list allows; a refused or failed write adds no argument and is
// reported.
//
// Bad input never changes the plan: a file that does not load, a route text with an unknown
// ident, an object that is not an airport and a route that cannot be generated leave the plan
// as it was, log a warning and put a line for the user in `statusMessage`.
//
// Threads: the launcher's GUI thread only.
#include "src/Launcher/location/units.hpp"

#include "src/Navaids/route/flightplan.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class LaunchConfig;
class LegsModel;
class QmlPositioned;

class FlightPlanController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString description READ description NOTIFY descriptionChanged)
    Q_PROPERTY(QString callsign READ callsign WRITE setCallsign NOTIFY infoChanged)
    Q_PROPERTY(QString remarks READ remarks WRITE setRemarks NOTIFY infoChanged)
    Q_PROPERTY(QString aircraftType READ aircraftType WRITE setAircraftType NOTIFY infoChanged)
    Q_PROPERTY(LegsModel* legs READ legs CONSTANT)
    Q_PROPERTY(QString icaoRoute READ icaoRoute NOTIFY waypointsChanged)
    Q_PROPERTY(FlightRules flightRules READ flightRules WRITE setFlightRules NOTIFY infoChanged)
    Q_PROPERTY(FlightType flightType READ flightType WRITE setFlightType NOTIFY infoChanged)
    Q_PROPERTY(QuantityValue totalDistanceNm READ totalDistanceNm NOTIFY infoChanged)
    Q_PROPERTY(int estimatedDurationMinutes READ estimatedDurationMinutes WRITE setEstimatedDurationMinutes NOTIFY
                   infoChanged)
    Q_PROPERTY(QuantityValue cruiseAltitude READ cruiseAltitude WRITE setCruiseAltitude NOTIFY infoChanged)
    Q_PROPERTY(QuantityValue cruiseSpeed READ cruiseSpeed WRITE setCruiseSpeed NOTIFY infoChanged)
    Q_PROPERTY(QmlPositioned* departure READ departure WRITE setDeparture NOTIFY infoChanged)
    Q_PROPERTY(QmlPositioned* destination READ destination WRITE setDestination NOTIFY infoChanged)
    Q_PROPERTY(QmlPositioned* alternate READ alternate WRITE setAlternate NOTIFY infoChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
public:
    // The plan's own codes.
    enum FlightRules { VFR = 0, IFR = 1, IFR_VFR = 2, VFR_IFR = 3 };
    Q_ENUM(FlightRules)
    enum FlightType { Scheduled = 0, NonScheduled = 1, GeneralAviation = 2, Military = 3, Other = 4 };
    Q_ENUM(FlightType)

    // Asks the user for a file to open (save false) or to save to; an empty text for none.
    using FileChooser = std::function<QString(bool save, const QString& title, const QString& folder, const QString& filter)>;

    FlightPlanController(QObject* parent, LaunchConfig* config);
    ~FlightPlanController() override;

    // The current plan (never null); replaced by clearPlan and by a plan loaded from a file.
    aerovane::FlightPlanRef flightPlan() const { return m_plan; }
    // Tests answer the file dialogs instead of the user.
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    QString description() const;
    QString callsign() const;
    QString remarks() const;
    QString aircraftType() const;
    LegsModel* legs() const { return m_legs.get(); }
    QString icaoRoute() const;
    FlightRules flightRules() const;
    FlightType flightType() const;
    QuantityValue totalDistanceNm() const;
    int estimatedDurationMinutes() const;
    QuantityValue cruiseAltitude() const;
    void setCruiseAltitude(const QuantityValue& altitude);
    QuantityValue cruiseSpeed() const;
    // New wrappers on every read, owned by the QML engine once QML holds them.
    QmlPositioned* departure() const;
    QmlPositioned* destination() const;
    QmlPositioned* alternate() const;
    QString statusMessage() const { return m_status; }

    // Loading and saving by path (the dialogs' second half): false, with the plan unchanged
    // and the reason in statusMessage, when the file does not load or may not be written.
    bool loadFromPath(const QString& path);
    bool saveToPath(const QString& path);

    Q_INVOKABLE bool tryParseRoute(const QString& routeDesc);
    Q_INVOKABLE bool tryGenerateRoute();
    Q_INVOKABLE void clearRoute();
    Q_INVOKABLE bool loadPlan();

public Q_SLOTS:
    void setFlightType(FlightType ty);
    void setFlightRules(FlightRules r);
    void setCallsign(const QString& s);
    void setRemarks(const QString& r);
    void setAircraftType(const QString& ty);
    void setDeparture(QmlPositioned* destinationAirport);
    void setDestination(QmlPositioned* destinationAirport);
    void setAlternate(QmlPositioned* apt);
    void setCruiseSpeed(const QuantityValue& cruiseSpeed);
    void setEstimatedDurationMinutes(int mins);
    void computeDuration();
    void clearPlan();
    // Asks for a file name and saves there; false when cancelled or the save failed.
    bool savePlan();

Q_SIGNALS:
    void infoChanged();
    void waypointsChanged();
    void enabledChanged(bool enabled);
    void descriptionChanged(QString description);
    void statusMessageChanged();

private Q_SLOTS:
    void onCollectConfig();
    void onSave();
    void onRestore();

private:
    class FPDelegate;
    friend class FPDelegate;

    void replacePlan(const aerovane::FlightPlanRef& plan);
    void planInfoChanged();
    void planWaypointsChanged();
    // Emits descriptionChanged when the text differs from the last one announced.
    void updateDescription();
    void setStatus(const QString& message);
    // Takes an airport from a wrapper for one of the plan's airport slots: false (with a
    // message) for a wrapper that holds nothing or no airport.
    bool airportFrom(QmlPositioned* pos, const char* role, KSSharedPtr<AVAirport>& airport);
    QString chooseFile(bool save, const QString& title, const QString& filter);
    void rememberFolder(const QString& path);

    aerovane::FlightPlanRef m_plan;
    std::unique_ptr<LegsModel> m_legs;
    std::unique_ptr<FPDelegate> m_delegate;
    LaunchConfig* m_config = nullptr;
    bool m_enabled = false;
    QString m_lastDescription;
    QString m_status;
    FileChooser m_chooseFile;
};
