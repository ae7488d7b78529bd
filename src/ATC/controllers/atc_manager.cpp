/*
 * Puts the user's own aircraft under airport ATC and runs the controllers that have joined the
 * process-wide list. postinit builds a schedule, chooses a parking or runway, creates a flight
 * plan from it and announces the aircraft to the start-up or tower controller; each update then
 * asks the aircraft which controller it is under and passes on its position. A reposition releases
 * what the old place held and goes through postinit again. The aircraft uses the schedule by plain
 * pointer, so the manager takes it back from the aircraft before destroying it. Static objects
 * register the subsystem and the parking lookup while the program loads.
 */
#include "src/ATC/controllers/atc_manager.hpp"

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/ATC/controllers/atc_dialog.hpp"
#include "src/ATC/controllers/ground_controller.hpp"
#include "src/ATC/controllers/trafficcontrol.hpp"
#include "src/Airports/ai_leg_airport.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/atc_controllers.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/dynamics_manager.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/position_finalize.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>

namespace {

KSSubsystemMgr::Registrant<AVATCManager> registrant(KSSubsystemMgr::POST_FDM,
                                                    {{"AVAIManager", 0}});

// Radius announced for a runway start, where no parking supplies one.
constexpr double kRunwayRadiusM = 40;

AVAIAircraft* userAircraft()
{
    auto* ai = theGlobalState ? dynamic_cast<AVAIManager*>(theGlobalState->getSubsystem("ai-model")) : nullptr;
    return ai ? ai->getUserAircraft() : nullptr;
}

/// The parking the user asked for: any free one for "AVAILABLE" (by the aircraft's radius
/// when it has one, else the largest free gate), else the one of that name.
ParkingAssignment chooseParking(AVAirportDynamics& dynamics, const std::string& parkpos)
{
    if (parkpos.empty())
        return {};
    if (parkpos != "AVAILABLE")
        return dynamics.assignParkingByName(parkpos);
    // The fallback to the gates runs both when the aircraft has no radius and when the search by
    // radius found nothing.
    ParkingAssignment taken;
    const double radius = avGetDouble("/sim/dimensions/radius-m", 0);
    if (radius > 0)
        taken = dynamics.getAvailableParking(radius, "", "", "");
    if (!taken.isValid()) {
        AVParkingList gates = dynamics.getParkings(true, "gate");
        if (!gates.empty()) {
            // Largest first; the stable sort leaves gates of equal radius in the order the
            // dynamics listed them, so the choice is repeatable.
            std::stable_sort(gates.begin(), gates.end(),
                             [](const AVParkingRef& a, const AVParkingRef& b) { return a->getRadius() > b->getRadius(); });
            taken = ParkingAssignment(gates.front().get(), &dynamics);
            // This gate was picked straight from the list, so it has to be marked as occupied
            // here.
            dynamics.setParkingFree(gates.front().get(), false);
        }
    }
    // The chosen name replaces "AVAILABLE" in the property, so a later postinit that reads it asks
    // for the same stand by name.
    if (AVParking* p = taken.parking())
        avSetString("/sim/presets/parkpos", p->getName());
    return taken;
}

// The assignment must be valid, as its parking is used without a test. The spot takes over the
// assignment in a shared pointer, so the stand stays held as long as a copy of the spot lives.
AVAIParkingSpot spotOf(ParkingAssignment&& taken)
{
    AVParking* p = taken.parking();
    // A parking without a push-back point gets index -1 below.
    const AVTaxiNode* pushBack = p->getPushBackPoint().get();
    return AVAIParkingSpot{p->getName(),
                           p->geod(),
                           p->getHeading(),
                           p->getRadius(),
                           p->getIndex(),
                           pushBack ? pushBack->getIndex() : -1,
                           std::make_shared<const ParkingAssignment>(std::move(taken))};
}

// The frequency is a whole number of hundredths of a MHz: 12190 sets 121.9. Zero or less leaves
// the radio as it is.
void tuneCom1(int frequency, const char* what)
{
    if (frequency <= 0)
        return;
    KS_LOG(KS_ATC, KS_DEBUG, what << frequency);
    avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", frequency / 100.0);
}

/// Where the start-up puts the user's aircraft for a parking start: the stand its plan holds.
AVUserParking userParking()
{
    // The answer is moved on before each test, so an early return tells the caller how far the
    // lookup came: no plan, no parking in the plan, or found.
    AVUserParking out;
    AVAIAircraft* user = userAircraft();
    if (!user)
        return out;
    const AVAIFlightPlan* plan = user->getFlightPlan();
    out.answer = AVUserParking::Answer::NoPlan;
    if (!plan)
        return out;
    out.answer = AVUserParking::Answer::NoParking;
    if (!plan->getParking())
        return out;
    out.answer = AVUserParking::Answer::Found;
    out.name = plan->getParking()->name;
    out.position = plan->getParking()->pos;
    out.headingDeg = plan->getParking()->headingDeg;
    return out;
}

// The constructor of this static object hands the lookup over at load time, before any subsystem
// exists; userParking therefore has to cope with a missing user aircraft.
struct UserParkingHook {
    UserParkingHook() { avSetUserParkingLookup(userParking); }
} userParkingHook;

} // namespace

// ---- the controller list ----------------------------------------------------------------

AVATCControllerList& AVATCControllerList::instance()
{
    // Made on first use, so a caller does not depend on the order in which static objects are
    // built.
    static AVATCControllerList list;
    return list;
}

// The list does not own its controllers and does not look for duplicates: one added twice would be
// updated twice in a pass.
void AVATCControllerList::addController(AVATCController* controller) { _controllers.push_back(controller); }

void AVATCControllerList::removeController(AVATCController* controller)
{
    const auto found = std::find(_controllers.begin(), _controllers.end(), controller);
    if (found != _controllers.end())
        _controllers.erase(found);
}

void AVATCControllerList::update(double dt)
{
    // A controller may leave the list during an update (its airport going); walk a copy.
    const std::vector<AVATCController*> now = _controllers;
    // Each pointer of the copy is looked up in the live list before it is used, since an earlier
    // update may have destroyed that controller. One that joins during the pass waits for the
    // next.
    for (AVATCController* c : now)
        if (std::find(_controllers.begin(), _controllers.end(), c) != _controllers.end())
            c->update(dt);
}

// ---- the user's schedule ----------------------------------------------------------------

void AVUserSchedule::resolveAirports()
{
    // Fills one end of the flight and tells whether it has an airport. On failure the old data is
    // overwritten with an empty record; an empty ident fails without a warning.
    auto legAirport = [](const std::string& ident, AVAILegAirport& out) {
        KSSharedPtr<AVAirport> airport = ident.empty() ? KSSharedPtr<AVAirport>() : AVAirport::findByIdent(ident);
        if (!airport) {
            if (!ident.empty())
                KS_LOG(KS_ATC, KS_WARN, "ATC: the user's airport " << ident << " is not in the database");
            out = AVAILegAirport();
            return false;
        }
        out = avLegAirportFor(*airport, aerovane::AirportDynamicsManager::find(airport).get(), "gate", 0);
        return true;
    };
    _hasDeparture = legAirport(departureId, departure);
    _hasArrival = legAirport(arrivalId, arrival);
}

// ---- the manager ------------------------------------------------------------------------

AVATCManager::~AVATCManager() { dropUserSchedule(); }

void AVATCManager::dropUserSchedule()
{
    if (!_userSchedule)
        return;
    // The aircraft may have been given another schedule meanwhile; that one is left alone.
    if (AVAIAircraft* user = userAircraft(); user && user->getSchedule() == _userSchedule.get())
        user->setSchedule(nullptr);
    _userSchedule.reset();
}

// The destructor drops the schedule too; after this call it finds none and does nothing.
void AVATCManager::shutdown()
{
    _current = _previous = nullptr;
    dropUserSchedule();
    AVATCControllerList::instance().setUserAircraft(nullptr);
    AVATCDialog::shutdown();
}

void AVATCManager::postinit()
{
    _transmissionNum = avGetNode("/sim/atc/transmission-num", true);
    AVATCDialog::instance();
    const bool onGround = avGetBool("/sim/presets/onground", false);
    const std::string runway = avGetString("/sim/atc/runway");
    const std::string airportId = avGetString("/sim/presets/airport-id");
    const std::string parkpos = avGetString("/sim/presets/parkpos");
    _destination = avGetString("/autopilot/route-manager/destination/airport");
    if (avGetString("/sim/atc/freq-airport").empty() && !airportId.empty())
        avSetString("/sim/atc/freq-airport", airportId);

    AVAIAircraft* user = userAircraft();
    if (!user)
        return;
    // Without a destination the flight is planned from the start airport back to itself.
    if (_destination.empty())
        _destination = airportId;

    // On a reposition the aircraft still points to the old schedule, so it is taken away before a
    // new one is made.
    dropUserSchedule();
    _userSchedule = std::make_unique<AVUserSchedule>();
    _userSchedule->callsign = user->getCallsign();
    _userSchedule->departureId = airportId;
    _userSchedule->arrivalId = _destination;
    _userSchedule->departureTime = double(AVATCController::now());
    _userSchedule->resolveAirports();
    user->setSchedule(_userSchedule.get());

    AVAirportDynamicsRef dynamics = aerovane::AirportDynamicsManager::find(airportId);
    _current = nullptr;
    // In the air, or at an airport without controllers, the aircraft keeps its schedule but gets
    // no new plan and no announcement.
    if (!dynamics || !onGround || !dynamics->controllers())
        return;
    AVAirportControllers& atc = *dynamics->controllers();

    AVAILegRequest request;
    request.departure = _userSchedule->getDepartureAirport();
    request.arrival = _userSchedule->getArrivalAirport();
    request.perf = &user->getPerformanceRecord();
    request.callsign = _userSchedule->callsign;
    request.latDeg = user->getLatitude();
    request.lonDeg = user->getLongitude();
    request.altitudeFt = user->getAltitude();
    request.now = double(AVATCController::now());
    if (!request.departure)
        return;

    auto plan = std::make_unique<AVAIFlightPlan>();
    int leg = 0;
    double radius = 0;
    // Parking comes before runway: the runway is used when no parking was asked for or none could
    // be had.
    ParkingAssignment taken = chooseParking(*dynamics, parkpos);
    if (AVParking* parking = taken.parking()) {
        _current = &atc.startup();
        tuneCom1(dynamics->groundFrequency(1), "Setting radio frequency to : ");
        // The radius and type are read before the assignment is moved into the plan.
        radius = parking->getRadius();
        request.radiusM = radius;
        request.flightType = parking->getType();
        plan->setParking(spotOf(std::move(taken)));
        if (!plan->create(1, request)) {
            // The plan goes and with it the last hold on the parking, which is free again.
            _current = nullptr;
            return;
        }
        leg = 1;
    } else if (!runway.empty()) {
        _current = &atc.tower();
        tuneCom1(dynamics->towerFrequency(2), "Setting radio frequency to inair frequency : ");
        plan->setRunway(runway);
        request.flightType = "ga";
        if (!plan->create(3, request)) {
            _current = nullptr;
            return;
        }
        // The tower controller lifts the hold of an aircraft with status 2, so a runway start need
        // not wait for its turn.
        user->setTakeOffStatus(2);
        leg = 3;
        radius = kRunwayRadiusM;
    } else {
        // With neither parking nor runway the aircraft gets an invalid plan and is announced to
        // nobody.
        user->setFlightPlan(AVAIFlightPlan::makeInvalid());
        return;
    }
    plan->restart();
    plan->setLeg(leg);
    // The plan's ownership goes to the aircraft in the next step; this pointer serves the
    // announcement after it.
    AVAIFlightPlan* fp = plan.get();
    user->setFlightPlan(std::move(plan));
    const AVAIWaypoint* wpt = fp->getCurrentWaypoint();
    _current->announcePosition(user->getID(), fp, wpt ? wpt->getRouteIndex() : 0, user->getLatitude(),
                               user->getLongitude(), user->getHeading(), user->getSpeed(), user->getAltitude(), radius,
                               leg, user);
}

void AVATCManager::update(double dt)
{
    KS_LOG(KS_ATC, KS_BULK, "ATC update code is running at time: " << dt);
    AVAIAircraft* user = userAircraft();
    if (!user) {
        AVATCControllerList::instance().update(dt);
        return;
    }
    AVAIFlightPlan* plan = user->getFlightPlan();

    // An emptied destination is ignored, so the last known one stays in force. A new one changes
    // the existing schedule in place.
    const std::string destination = avGetString("/autopilot/route-manager/destination/airport");
    if (!destination.empty() && destination != _destination) {
        _destination = destination;
        if (_userSchedule) {
            _userSchedule->arrivalId = destination;
            _userSchedule->resolveAirports();
            user->setSchedule(_userSchedule.get());
        }
    }

    if (plan && plan->getNrOfWayPoints() < 3)
        return;
    if (plan)
        KS_LOG(KS_ATC, KS_DEBUG, "Currently at leg : " << plan->getLeg());
    // The aircraft may have been handed over since the last frame, so its own record decides, not
    // the controller postinit announced it to.
    _current = dynamic_cast<AVATCController*>(user->getController());
    AVATCDialog::instance()->update(dt);
    if (_current) {
        if (plan && plan->getPreviousWaypoint())
            KS_LOG(KS_ATC, KS_DEBUG, "name of previous waypoint : " << plan->getPreviousWaypoint()->getName());
        KS_LOG(KS_ATC, KS_DEBUG, "Currently under control of " << _current->getName());
        _current->updateAircraftInformation(user->getID(), user->getLatitude(), user->getLongitude(),
                                            user->getHeading(), user->getSpeed(), user->getAltitude(), dt);
        if (!_transmissionNum)
            _transmissionNum = avGetNode("/sim/atc/transmission-num", true);
        if (_transmissionNum->getIntValue() == 1) {
            KS_LOG(KS_ATC, KS_DEBUG, "Toggling ground network visibility " << _networkVisible);
            _networkVisible = !_networkVisible;
            // Writing -1 consumes the request; otherwise a 1 left in the property would toggle the
            // drawing every frame.
            _transmissionNum->setIntValue(-1);
        }
        // After a handover the former controller's drawing is switched off before the new one
        // draws.
        if (_previous && _previous != _current)
            _previous->render(false);
        _current->render(_networkVisible);
        KS_LOG(KS_ATC, KS_BULK, "Adding ground network to the scenegraph::update");
        _previous = _current;
    }
    AVATCControllerList::instance().update(dt);
}

// The old stand is released before postinit chooses again; still held, it could not be found free
// for a restart at the same place.
void AVATCManager::reposition()
{
    _current = _previous = nullptr;
    if (AVAIAircraft* user = userAircraft()) {
        if (AVAIFlightPlan* plan = user->getFlightPlan())
            plan->releaseParking();
        user->clearATCController();
    }
    postinit();
}
