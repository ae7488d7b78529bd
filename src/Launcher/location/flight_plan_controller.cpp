// The property tree's headers come before Qt's, which defines "slots".
#include "src/Airports/airport.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/options.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "src/Launcher/location/flight_plan_controller.hpp"

#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/location/legs_model.hpp"
#include "src/Launcher/location/positioned.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QQmlEngine>
#include <QSettings>
#include <QTimer>

#include <cmath>
#include <sstream>

using aerovane::FlightPlan;
using aerovane::FlightPlanRef;

namespace {

// Edits one flight plan for the launcher's pages and carries it to and from files and the launch
// configuration. The plan object holds the data: readers ask it afresh, setters write to it, and
// its notices return through FPDelegate to become this object's signals. Loading, restoring and
// clearing do not edit the plan but swap in another through replacePlan, which moves the delegate
// and the legs model across. Expected failures end in a logged warning, and those the user caused
// also in the status text. The configuration's collect, save and restore signals drive the last
// three slots, and the constructor runs the restore once itself.
const QString kLastDirKey = QStringLiteral("flightplan-lastdir");

QString qtext(const std::string& s) { return QString::fromStdString(s); }

// No airport gives an empty wrapper, not a null pointer, so a page can bind to its properties
// either way.
QmlPositioned* wrapperOf(const KSSharedPtr<AVAirport>& airport)
{
    auto* wrapper = airport ? new QmlPositioned(KSSharedPtr<AVPositioned>(airport.get())) : new QmlPositioned;
    // Objects read through a property stay with C++ by default. The wrapper has no parent, so
    // without this line nothing would delete the one made on each read. C++ code that calls the
    // readers directly has to delete the result itself.
    QQmlEngine::setObjectOwnership(wrapper, QQmlEngine::JavaScriptOwnership);
    return wrapper;
}

// The folder a dialog starts in: the last one used, else the user folder's exports (where the
// simulator's write list lets plans be saved).
QString startFolder()
{
    const QString last = QSettings().value(kLastDirKey).toString();
    // Without the globals there is no user folder to ask for, so the empty text is returned and
    // the dialog picks its own start folder.
    if (!last.isEmpty() || !theGlobalState)
        return last;
    return qtext((theGlobalState->getHomeDir() / "Export").utf8Str());
}

// Writes may go only where the simulator's write list allows. The launcher runs before the
// simulator builds that list, so it is built here when nothing has built it yet.
bool writeListReady()
{
    // A list that already has patterns is taken as built and is not built again.
    if (!avAllowedWritePatterns().empty())
        return true;
    if (!theGlobalState)
        return false;
    try {
        avInitAllowedPaths();
    } catch (const std::exception& e) {
        qWarning() << "flight-plan: the write list could not be built:" << e.what();
        return false;
    }
    // A build that ran but left no patterns still counts as not ready.
    return !avAllowedWritePatterns().empty();
}

} // namespace

// The plan's observer: its notices reach the pages as the controller's signals.
class FlightPlanController::FPDelegate : public FlightPlan::Delegate
{
public:
    // The controller owns this object and takes it off the plan before destroying it, so the plain
    // pointer back stays valid for as long as notices can arrive.
    explicit FPDelegate(FlightPlanController* c) : m_controller(c) {}
    void departureChanged() override { m_controller->planInfoChanged(); }
    void arrivalChanged() override { m_controller->planInfoChanged(); }
    void waypointsChanged() override { m_controller->planWaypointsChanged(); }
    void cruiseChanged() override { m_controller->planInfoChanged(); }

private:
    FlightPlanController* m_controller;
};

// The order matters: the delegate must be on the plan and the legs model must exist before
// onRestore, because a restored plan goes through replacePlan, which uses both. Signals sent from
// here reach no outside listener, as nobody can have connected yet; pages read the state when they
// bind.
FlightPlanController::FlightPlanController(QObject* parent, LaunchConfig* config)
    : QObject(parent), m_config(config)
{
    // Without a configuration the controller still edits, loads and saves; the slots for
    // collecting, saving and restoring return at once.
    if (m_config) {
        connect(m_config, &LaunchConfig::collect, this, &FlightPlanController::onCollectConfig);
        connect(m_config, &LaunchConfig::save, this, &FlightPlanController::onSave);
        connect(m_config, &LaunchConfig::restore, this, &FlightPlanController::onRestore);
    }
    m_delegate = std::make_unique<FPDelegate>(this);
    m_plan = new FlightPlan;
    m_plan->addDelegate(m_delegate.get());
    m_legs = std::make_unique<LegsModel>();
    // The legs model is held by a unique_ptr and has no parent. Should QML take it for its own, it
    // would be deleted twice.
    QQmlEngine::setObjectOwnership(m_legs.get(), QQmlEngine::CppOwnership);
    m_legs->setFlightPlan(m_plan);
    // Sets the text that updateDescription compares with, so the first announcement is a real
    // change.
    m_lastDescription = description();
    onRestore();
}

// Plans are shared, and whoever took one from flightPlan may keep it longer than this object
// lives. The delegate must come off first, or such a plan would go on notifying a destroyed
// object.
FlightPlanController::~FlightPlanController()
{
    if (m_plan)
        m_plan->removeDelegate(m_delegate.get());
}

// ---- The plan's notices -------------------------------------------------------------------

void FlightPlanController::planInfoChanged()
{
    emit infoChanged();
    // The description names the airports, so a departure or arrival notice can alter it. A cruise
    // notice leaves the text equal and nothing is announced.
    updateDescription();
}

// The legs model is the timer's context object, so a call still waiting is dropped if the model is
// destroyed first. The signals below go out at once, which means a listener may run before the
// legs have been read again.
void FlightPlanController::planWaypointsChanged()
{
    // The legs are read again on the next pass of the event loop, after the edit that changed
    // them has ended.
    QTimer::singleShot(0, m_legs.get(), [legs = m_legs.get()] { legs->waypointsChanged(); });
    emit waypointsChanged();
    // The total distance follows the legs but is announced by infoChanged, so both signals are
    // needed.
    emit infoChanged();
    updateDescription();
}

void FlightPlanController::updateDescription()
{
    const QString now = description();
    if (now == m_lastDescription)
        return;
    // Stored before the signal goes out, so a listener that causes another update is compared with
    // the new text.
    m_lastDescription = now;
    emit descriptionChanged(now);
}

// An empty message clears the line. The same failure twice in a row gives one signal, since the
// text does not change.
void FlightPlanController::setStatus(const QString& message)
{
    if (message == m_status)
        return;
    m_status = message;
    emit statusMessageChanged();
}

// Swaps in a plan that is already filled and must not be null. The old plan loses the delegate
// first, as other holders may keep it alive and edit it. The new plan was filled before the
// delegate was attached, so its notices went unheard and waypointsChanged is sent by hand. The
// callers send infoChanged themselves, after they have set the rest of their state.
void FlightPlanController::replacePlan(const FlightPlanRef& plan)
{
    m_plan->removeDelegate(m_delegate.get());
    m_plan = plan;
    m_plan->addDelegate(m_delegate.get());
    m_legs->setFlightPlan(m_plan);
    emit waypointsChanged();
    updateDescription();
}

// ---- Readers ------------------------------------------------------------------------------

void FlightPlanController::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged(m_enabled);
}

// The legs decide: a plan with both airports set but no legs still reads "No flight-plan". With
// legs but no destination, the last part becomes " to  ()", as a missing airport gives empty
// texts.
QString FlightPlanController::description() const
{
    if (m_plan->numLegs() == 0)
        return tr("No flight-plan");
    auto identOf = [](const KSSharedPtr<AVAirport>& a) { return a ? qtext(a->ident()) : QString(); };
    auto nameOf = [](const KSSharedPtr<AVAirport>& a) { return a ? qtext(a->name()) : QString(); };
    const auto& dep = m_plan->departureAirport();
    const auto& dest = m_plan->destinationAirport();
    // One arg call with four texts fills the places in a single pass, so a percent sign in an
    // airport's name is not taken for a place marker.
    return tr("From %1 (%2) to %3 (%4)").arg(identOf(dep), nameOf(dep), identOf(dest), nameOf(dest));
}

QString FlightPlanController::callsign() const { return qtext(m_plan->callsign()); }
QString FlightPlanController::remarks() const { return qtext(m_plan->remarks()); }
QString FlightPlanController::aircraftType() const { return qtext(m_plan->aircraftType()); }

// An exception must not escape into the QML engine that reads this property, so a route that
// cannot be written out reads as empty.
QString FlightPlanController::icaoRoute() const
{
    try {
        return qtext(m_plan->asICAORoute());
    } catch (const std::exception& e) {
        qWarning() << "flight-plan: no route text:" << e.what();
        return {};
    }
}

FlightPlanController::FlightRules FlightPlanController::flightRules() const { return FlightRules(m_plan->flightRules()); }
FlightPlanController::FlightType FlightPlanController::flightType() const { return FlightType(m_plan->flightType()); }

QuantityValue FlightPlanController::totalDistanceNm() const
{
    return QuantityValue(Units::NauticalMiles, m_plan->totalDistanceNm());
}

int FlightPlanController::estimatedDurationMinutes() const { return m_plan->estimatedDurationMinutes(); }

// A level above 0 wins over feet. Level 350 reads as flight level 350; level 0 with 5000 feet
// reads as 5000 feet above the sea.
QuantityValue FlightPlanController::cruiseAltitude() const
{
    if (m_plan->cruiseFlightLevel() > 0)
        return QuantityValue(Units::FlightLevel, m_plan->cruiseFlightLevel());
    return QuantityValue(Units::FeetMSL, m_plan->cruiseAltitudeFt());
}

// As with altitude, one form wins: a Mach number above 0 hides the knots.
QuantityValue FlightPlanController::cruiseSpeed() const
{
    if (m_plan->cruiseSpeedMach() > 0.0)
        return QuantityValue(Units::Mach, m_plan->cruiseSpeedMach());
    return QuantityValue(Units::Knots, m_plan->cruiseSpeedKnots());
}

QmlPositioned* FlightPlanController::departure() const { return wrapperOf(m_plan->departureAirport()); }
QmlPositioned* FlightPlanController::destination() const { return wrapperOf(m_plan->destinationAirport()); }
QmlPositioned* FlightPlanController::alternate() const { return wrapperOf(m_plan->alternate()); }

// ---- Setters ------------------------------------------------------------------------------

void FlightPlanController::setFlightType(FlightType ty)
{
    // The plan's codes and this enum share their numbers, so a cast converts between them. QML can
    // pass a plain number, hence the range check: a 5 is dropped without a signal.
    if (ty < Scheduled || ty > Other || FlightType(m_plan->flightType()) == ty)
        return;
    m_plan->setFlightType(FlightPlan::ICAOFlightType(ty));
    emit infoChanged();
}

void FlightPlanController::setFlightRules(FlightRules r)
{
    if (r < VFR || r > VFR_IFR || FlightRules(m_plan->flightRules()) == r)
        return;
    m_plan->setFlightRules(FlightPlan::ICAOFlightRules(r));
    emit infoChanged();
}

// An equal text ends here without a signal, which keeps a field bound in both directions from
// setting itself again and again. The other text setters and the duration work the same way.
void FlightPlanController::setCallsign(const QString& s)
{
    const std::string text = s.toStdString();
    if (text == m_plan->callsign())
        return;
    m_plan->setCallsign(text);
    emit infoChanged();
}

void FlightPlanController::setRemarks(const QString& r)
{
    const std::string text = r.toStdString();
    if (text == m_plan->remarks())
        return;
    m_plan->setRemarks(text);
    emit infoChanged();
}

void FlightPlanController::setAircraftType(const QString& ty)
{
    const std::string text = ty.toStdString();
    if (text == m_plan->aircraftType())
        return;
    m_plan->setAircraftType(text);
    emit infoChanged();
}

void FlightPlanController::setEstimatedDurationMinutes(int mins)
{
    if (mins == m_plan->estimatedDurationMinutes())
        return;
    m_plan->setEstimatedDurationMinutes(mins);
    emit infoChanged();
}

// The pointer must not be null; the setters deal with null before calling. On failure the output
// airport is left untouched.
bool FlightPlanController::airportFrom(QmlPositioned* pos, const char* role, KSSharedPtr<AVAirport>& airport)
{
    const KSSharedPtr<AVPositioned> object = pos->inner();
    if (!object || !AVPositioned::isAirportType(object.get())) {
        const QString what = object ? qtext(object->ident()) : tr("an empty choice");
        qWarning() << "flight-plan:" << what << "is not an airport; the" << role << "stays";
        setStatus(tr("%1 is not an airport: the %2 airport was not changed").arg(what, QString::fromLatin1(role)));
        return false;
    }
    // The cast down is valid only because isAirportType has accepted the object above.
    airport = static_cast<AVAirport*>(object.get());
    return true;
}

// Null and an empty wrapper differ: null clears the departure, while a wrapper that holds nothing
// is refused by airportFrom and the departure stays.
void FlightPlanController::setDeparture(QmlPositioned* destinationAirport)
{
    if (!destinationAirport) {
        m_plan->clearDeparture();
        emit infoChanged();
        return;
    }
    KSSharedPtr<AVAirport> airport;
    // airportFrom has to run first, since it fills the airport that the second test compares.
    if (!airportFrom(destinationAirport, "departure", airport) || airport == m_plan->departureAirport())
        return;
    m_plan->setDeparture(airport);
    emit infoChanged();
}

void FlightPlanController::setDestination(QmlPositioned* destinationAirport)
{
    if (!destinationAirport) {
        m_plan->clearDestination();
        emit infoChanged();
        return;
    }
    KSSharedPtr<AVAirport> airport;
    if (!airportFrom(destinationAirport, "destination", airport) || airport == m_plan->destinationAirport())
        return;
    m_plan->setDestination(airport);
    emit infoChanged();
}

// Follows the departure and destination setters, except that null stores an empty reference
// instead of calling a clear method.
void FlightPlanController::setAlternate(QmlPositioned* apt)
{
    if (!apt) {
        m_plan->setAlternate({});
        emit infoChanged();
        return;
    }
    KSSharedPtr<AVAirport> airport;
    if (!airportFrom(apt, "alternate", airport) || airport == m_plan->alternate())
        return;
    m_plan->setAlternate(airport);
    emit infoChanged();
}

void FlightPlanController::setCruiseAltitude(const QuantityValue& altitude)
{
    switch (altitude.unit()) {
    case Units::FlightLevel: {
        const int level = int(altitude.value());
        // Feet other than 0 mean that the altitude was last held in feet, so the level is written
        // even if its number matches. The feet case mirrors this test.
        if (level != m_plan->cruiseFlightLevel() || m_plan->cruiseAltitudeFt() != 0)
            m_plan->setCruiseFlightLevel(level);
        break;
    }
    case Units::FeetMSL: {
        // The conversion cuts the fraction: 4999.9 becomes 4999. Converted units are rounded
        // before they get here.
        const int feet = int(altitude.value());
        if (feet != m_plan->cruiseAltitudeFt() || m_plan->cruiseFlightLevel() != 0)
            m_plan->setCruiseAltitudeFt(feet);
        break;
    }
    default: {
        // Metres and the other altitude units go in as feet above the sea.
        const QuantityValue feet = altitude.convertToUnit(Units::FeetMSL);
        // Checked before rounding, because lround has no defined result for infinity or a value
        // that is not a number.
        if (!feet.isValid() || !std::isfinite(feet.value())) {
            qWarning() << "flight-plan: a cruise altitude in unit" << int(altitude.unit()) << "was not taken";
            return;
        }
        // The second call lands in the feet case, so it goes no deeper, and it sends infoChanged
        // itself; hence the return instead of a break. For example, 3000 metres are 9842.52 feet
        // and go in as 9843.
        setCruiseAltitude(QuantityValue(Units::FeetMSL, int(std::lround(feet.value()))));
        return;
    }
    }
    emit infoChanged();
}

void FlightPlanController::setCruiseSpeed(const QuantityValue& cruiseSpeed)
{
    switch (cruiseSpeed.unit()) {
    case Units::Mach:
        if (cruiseSpeed == QuantityValue(Units::Mach, m_plan->cruiseSpeedMach()))
            return;
        m_plan->setCruiseSpeedMach(cruiseSpeed.value());
        break;
    case Units::Knots: {
        const int knots = int(cruiseSpeed.value());
        // cruiseSpeed prefers Mach, so equal knots mean no change only while Mach is 0. With Mach
        // 0.8 set, choosing the knots the plan already has must still be written.
        if (knots == m_plan->cruiseSpeedKnots() && m_plan->cruiseSpeedMach() == 0.0)
            return;
        m_plan->setCruiseSpeedKnots(knots);
        break;
    }
    default: {
        // Kilometres per hour (and any other speed a conversion knows) go in as knots.
        const QuantityValue knots = cruiseSpeed.convertToUnit(Units::Knots);
        if (!knots.isValid() || !std::isfinite(knots.value())) {
            qWarning() << "flight-plan: a cruise speed in unit" << int(cruiseSpeed.unit()) << "was not taken";
            return;
        }
        // Works as for altitude: 800 kilometres per hour are 431.97 knots and go in as 432, and
        // the inner call sends the signal.
        setCruiseSpeed(QuantityValue(Units::Knots, int(std::lround(knots.value()))));
        return;
    }
    }
    emit infoChanged();
}

void FlightPlanController::computeDuration()
{
    m_plan->computeDurationMinutes();
    emit infoChanged();
}

void FlightPlanController::clearRoute() { m_plan->clearAll(); }

// Starts over with a new plan instead of emptying the old one, so anyone still holding the old
// plan keeps its contents. Airports, texts and cruise values go along with the legs.
void FlightPlanController::clearPlan()
{
    replacePlan(new FlightPlan);
    emit infoChanged();
    setStatus({});
    m_enabled = false;
    emit enabledChanged(false);
}

// ---- Route strings and generation ----------------------------------------------------------

bool FlightPlanController::tryParseRoute(const QString& routeDesc)
{
    // Stays false when the parser throws, so a refusal and an exception share the message below.
    bool parsed = false;
    try {
        parsed = m_plan->parseICAORouteString(routeDesc.toStdString());
    } catch (const std::exception& e) {
        qWarning() << "flight-plan: route" << routeDesc << ":" << e.what();
    }
    if (!parsed) {
        qWarning() << "flight-plan: the route" << routeDesc << "was not understood; the legs stay";
        setStatus(tr("The route could not be read (an unknown waypoint or airway?): the legs were not changed"));
        return false;
    }
    setStatus({});
    return true;
}

// Joins the two airports over the high-level airways: it finds the network node closest to each
// airport, then asks the network for a path between the two nodes. The plan is not touched until a
// path is known.
bool FlightPlanController::tryGenerateRoute()
{
    const auto& dep = m_plan->departureAirport();
    const auto& dest = m_plan->destinationAirport();
    if (!dep || !dest) {
        qWarning() << "departure or destination not set";
        setStatus(tr("Choose the departure and destination airports first"));
        return false;
    }
    try {
        auto* network = aerovane::Airway::highLevel();
        const AVPositionedRef from = network->findClosestNode(dep->geod()).first;
        if (!from) {
            qWarning() << "Couldn't find airway network transition for " << qtext(dep->ident());
            setStatus(tr("No airway near %1").arg(qtext(dep->ident())));
            return false;
        }
        const AVPositionedRef to = network->findClosestNode(dest->geod()).first;
        if (!to) {
            qWarning() << "Couldn't find airway network transition for " << qtext(dest->ident());
            setStatus(tr("No airway near %1").arg(qtext(dest->ident())));
            return false;
        }
        aerovane::WayptRef fromWpt = new aerovane::NavaidWaypoint(from, m_plan.get());
        aerovane::WayptRef toWpt = new aerovane::NavaidWaypoint(to, m_plan.get());
        aerovane::WayptVec path;
        if (!network->route(fromWpt, toWpt, path)) {
            qWarning() << "unable to find a route";
            setStatus(tr("No airway route joins %1 and %2").arg(qtext(dep->ident()), qtext(dest->ident())));
            return false;
        }
        // The old legs go only here, after the last check that can return without a route.
        m_plan->clear();
        // Index -1 adds at the end, so these three calls must keep this order: first node, path,
        // last node.
        m_plan->insertWayptAtIndex(fromWpt, -1);
        m_plan->insertWayptsAtIndex(path, -1);
        m_plan->insertWayptAtIndex(toWpt, -1);
    } catch (const std::exception& e) {
        qWarning() << "flight-plan: route generation failed:" << e.what();
        setStatus(tr("The route could not be generated"));
        return false;
    }
    setStatus({});
    return true;
}

// ---- Files --------------------------------------------------------------------------------

QString FlightPlanController::chooseFile(bool save, const QString& title, const QString& filter)
{
    const QString folder = startFolder();
    // A chooser that has been set replaces both dialogs and receives the same start folder. Either
    // way an empty answer means cancelled, which the callers test.
    if (m_chooseFile)
        return m_chooseFile(save, title, folder, filter);
    return save ? QFileDialog::getSaveFileName(nullptr, title, folder, filter)
                : QFileDialog::getOpenFileName(nullptr, title, folder, filter);
}

void FlightPlanController::rememberFolder(const QString& path)
{
    // Keeps the folder, not the file: for "/plans/trip.avfp" it stores "/plans". The callers do
    // this before reading or writing, so the folder is remembered even if that fails.
    QSettings().setValue(kLastDirKey, QFileInfo(path).absolutePath());
}

bool FlightPlanController::loadPlan()
{
    const QString path = chooseFile(false, tr("Load a flight-plan"), QStringLiteral("*.avfp *.gpx"));
    if (path.isEmpty())
        return false;
    rememberFolder(path);
    return loadFromPath(path);
}

bool FlightPlanController::loadFromPath(const QString& path)
{
    // The file is read into a separate plan that replaces the current one only on success, so a
    // file that breaks off halfway does no harm to the plan on screen.
    FlightPlanRef plan(new FlightPlan);
    bool loaded = false;
    try {
        loaded = plan->load(KSPath::fromUtf8(path.toStdString()));
    } catch (const std::exception& e) {
        qWarning() << "flight-plan:" << path << ":" << e.what();
    }
    if (!loaded) {
        qWarning() << "Failed to load flightplan " << path;
        setStatus(tr("The flight-plan %1 could not be read: the plan was not changed").arg(path));
        return false;
    }
    replacePlan(plan);
    setStatus({});
    // Loading a plan also switches it on, whatever the setting was before.
    m_enabled = true;
    emit enabledChanged(true);
    // Needed because replacePlan announces the waypoints but not the airports, texts and cruise
    // values.
    emit infoChanged();
    return true;
}

bool FlightPlanController::savePlan()
{
    QString path = chooseFile(true, tr("Save flight-plan"), QStringLiteral("*.avfp"));
    if (path.isEmpty())
        return false;
    // The test is case-sensitive and looks only at the end: "trip" becomes "trip.avfp", and
    // "trip.xml" becomes "trip.xml.avfp".
    if (!path.endsWith(QLatin1String(".avfp")))
        path += QLatin1String(".avfp");
    rememberFolder(path);
    return saveToPath(path);
}

bool FlightPlanController::saveToPath(const QString& path)
{
    bool saved = false;
    // With no write list the save is not even tried, and the result is reported like a failed
    // write. Both savePlan and the collecting of the configuration come through here.
    if (writeListReady()) {
        try {
            saved = m_plan->save(KSPath::fromUtf8(path.toStdString()));
        } catch (const std::exception& e) {
            qWarning() << "flight-plan:" << path << ":" << e.what();
        }
    }
    if (!saved) {
        qWarning() << "Failed to save flightplan to" << path;
        setStatus(tr("The flight-plan could not be saved to %1 (the folder may not be one the simulator writes to)")
                      .arg(path));
        return false;
    }
    setStatus({});
    return true;
}

// ---- The launch configuration --------------------------------------------------------------

void FlightPlanController::onCollectConfig()
{
    // A plan that is switched off is neither written nor passed on. The user folder comes from the
    // globals, so they must exist too.
    if (!m_enabled || !m_config || !theGlobalState)
        return;
    const QString path = qtext((theGlobalState->getHomeDir() / "launcher.avfp").utf8Str());
    // A plan that could not be written is not handed over: the simulator would read an old one.
    if (saveToPath(path))
        m_config->setArg(QStringLiteral("flight-plan"), path);
}

// Stores the plan as text inside the configuration, not as a file, so the write list plays no
// part. The text is stored for a disabled plan too, and the flag separately, so a plan that was
// switched off comes back with its contents.
void FlightPlanController::onSave()
{
    if (!m_config)
        return;
    std::ostringstream text;
    if (m_plan->save(text))
        m_config->setValueForKey(QString(), QStringLiteral("fp"), qtext(text.str()));
    m_config->setValueForKey(QString(), QStringLiteral("fp-enabled"), m_enabled);
}

// Sources are tried in order: a file named by the "flight-plan" option first, then the plan text
// kept by onSave. The flag is read before either, because loadFromPath switches the plan on and
// must have the last word.
void FlightPlanController::onRestore()
{
    if (!m_config)
        return;
    m_enabled = m_config->getValueForKey(QString(), QStringLiteral("fp-enabled"), false).toBool();
    emit enabledChanged(m_enabled);

    const std::string given = Options::instance() ? Options::instance()->valueForOption("flight-plan") : std::string();
    // An option that names no existing file falls through to the stored plan. Once the file
    // exists, its result is final: the stored plan is not tried, even if the file does not load.
    if (!given.empty() && QFileInfo(qtext(given)).isFile()) {
        loadFromPath(qtext(given));
        return;
    }

    const QString stored = m_config->getValueForKey(QString(), QStringLiteral("fp"), QString()).toString();
    // Nothing was stored, so the current plan stays, and only the flag has been restored.
    if (stored.isEmpty())
        return;
    // A stored plan that does not read leaves the current one as it was.
    FlightPlanRef plan(new FlightPlan);
    std::istringstream input(stored.toStdString());
    bool loaded = false;
    try {
        // Reads into a separate plan, as loadFromPath does, but a failure here is only logged: the
        // user did not ask for this load, so the status line stays as it is.
        loaded = plan->load(input);
    } catch (const std::exception& e) {
        qWarning() << "flight-plan: the saved plan:" << e.what();
    }
    if (loaded)
        replacePlan(plan);
    else
        qWarning() << "flight-plan: the saved plan could not be read";
    emit infoChanged();
}
