// Traffic records, runway queues and the controllers' base: registration, the radio messages
// and the timed exchange steps.
#include "src/ATC/controllers/trafficcontrol.hpp"

#include "src/ATC/controllers/atc_dialog.hpp"
#include "src/ATC/controllers/atc_manager.hpp"
#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/aircraft/ai_schedule.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/AIModel/plans/ai_flightplan_legs.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Radio/radio_link.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/local_frame.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// One sink serves all controllers and is created on first use. setTranscript replaces it through
// this reference, and transmit calls it only if it is not empty.
AVATCController::Transcript& transcript()
{
    static AVATCController::Transcript sink;
    return sink;
}

/// The airport of a leg view, through the airport database; null when unknown.
KSSharedPtr<AVAirport> airportOf(const AVAILegAirport* leg)
{
    return leg && !leg->id.empty() ? AVAirport::findByIdent(leg->id) : KSSharedPtr<AVAirport>();
}

} // namespace

// ---- AVTrafficRecord ---------------------------------------------------------------------------

AVTrafficRecord::AVTrafficRecord() = default;
AVTrafficRecord::AVTrafficRecord(const AVTrafficRecord&) = default;
AVTrafficRecord& AVTrafficRecord::operator=(const AVTrafficRecord&) = default;
AVTrafficRecord::~AVTrafficRecord() = default;

// Takes one position report. An empty planned route counts as not yet built, so the report fills
// it from the plan; otherwise the report consumes the head and leaves the plan unread. A route
// emptied this way is filled again by the next report.
void AVTrafficRecord::setPositionAndIntentions(int position, const AVAIFlightPlan& plan)
{
    KS_LOG(KS_ATC, KS_DEBUG, "Position: " << position);
    currentSegment = position;
    if (!plannedRoute.empty()) {
        if (plannedRoute.front() != position)
            KS_LOG(KS_ATC, KS_ALERT,
                   "Error in AVTrafficRecord::setPositionAndIntentions at " << __FILE__ << ":" << __LINE__ << ", "
                                                                            << plannedRoute.front());
        plannedRoute.erase(plannedRoute.begin());
        return;
    }
    KS_LOG(KS_ATC, KS_DEBUG, "Setting pos" << currentSegment);
    KS_LOG(KS_ATC, KS_DEBUG, "Setting intentions");
    // A plan with fewer than three waypoints leaves the route empty, since 0 and 1 are left out.
    for (int i = 2; i < plan.getNrOfWayPoints(); ++i)
        plannedRoute.push_back(plan.routeIndexAt(i));
}

void AVTrafficRecord::updatePosition(double lat, double lon, double heading, double speed, double alt)
{
    latitudeDeg = lat;
    longitudeDeg = lon;
    headingDeg = heading;
    speedKt = speed;
    altitudeFt = alt;
}

void AVTrafficRecord::setAircraft(AVAIAircraft* aircraft) { _aircraft = aircraft; }

AVAIAircraft* AVTrafficRecord::getAircraft() const { return _aircraft.get(); }

void AVTrafficRecord::requestSpeed(double speed)
{
    instruction.speedKt = speed;
    instruction.speedChange = true;
}

// Tells whether the departure time lies before now plus the margin in seconds. The comparison is
// strict: a departure 30 s ahead is not due with a margin of 30, but is with 31. A record without
// an aircraft or schedule, or with an aircraft marked for removal, is never due.
bool AVTrafficRecord::isDueForDeparture(int32_t margin) const
{
    const AVAIAircraft* ac = _aircraft.get();
    if (!ac || ac->isMarkedForRemoval())
        return false;
    const AVAIScheduleInterface* schedule = ac->getSchedule();
    if (!schedule)
        return false;
    return double(AVATCController::now() + margin) > schedule->getDepartureTime();
}

// Looks for a conflict from this record's side only: both on one segment, or the other standing on
// this one's planned route. The other's route is not read, so the answer can change when the two
// are swapped.
bool AVTrafficRecord::checkPositionAndIntentions(const AVTrafficRecord& other) const
{
    KS_LOG(KS_ATC, KS_BULK, "Start check 1");
    if (currentSegment == other.currentSegment) {
        KS_LOG(KS_ATC, KS_BULK,
               ": Check Position and intentions: we are on the same taxiway; Index = " << currentSegment);
        return true;
    }
    if (!plannedRoute.empty()) {
        KS_LOG(KS_ATC, KS_BULK, "Start check 3");
        if (std::find(plannedRoute.begin(), plannedRoute.end(), other.currentSegment) != plannedRoute.end()) {
            KS_LOG(KS_ATC, KS_BULK,
                   ": Check Position and intentions: .other.current matches Index = " << other.currentSegment);
            return true;
        }
    }
    KS_LOG(KS_ATC, KS_BULK, "Done!");
    return false;
}

AVTrafficRecordList::iterator avFindRecord(AVTrafficRecordList& records, int id)
{
    return std::find_if(records.begin(), records.end(), [id](const AVTrafficRecord& r) { return r.aircraftId == id; });
}

// ---- AVRunwayQueue -----------------------------------------------------------------------------

AVRunwayQueue::AVRunwayQueue(std::string name, int32_t cleared) : runwayName(std::move(name)), clearedId(cleared) {}

// Grants eta if it fits among the stored slots, or else a later time, and stores the result. Slots
// are walked in ascending order; each pair of neighbours is a gap that may take the new one, and
// the time behind the last slot takes it if no gap does.
int64_t AVRunwayQueue::requestArrivalSlot(int64_t eta)
{
    std::multiset<int64_t>& s = arrivalSlots;
    if (s.empty()) {
        s.insert(eta);
        KS_LOG(KS_ATC, KS_DEBUG, "Checked eta slots, using" << eta);
        return eta;
    }
    KS_LOG(KS_ATC, KS_DEBUG, "Checking eta slots " << eta << ": ");
    const int64_t sep = kSeparationSec;
    int64_t result = eta;
    // Where the granted slot goes: just before this one.
    auto hint = s.begin();
    // In front of the first slot the room must exceed the separation: with a first slot at 1000,
    // 939 is granted as it is and 940 goes on to the walk.
    if (eta + sep < *s.begin()) {
        KS_LOG(KS_ATC, KS_BULK, "Storing at beginning");
    } else {
        // Every slot more than the separation before eta lies in no usable gap around it:
        // the walk starts at the last of those.
        auto k = s.lower_bound(eta - sep);
        // Stepping back keeps the gap that ends at k, in which eta may lie. For eta 1180 on 1000
        // and 1200, lower_bound(1120) finds 1200, and the step back to 1000 lets the gap between
        // them be tested. The set is not empty, so a step back from end() is valid.
        if (k != s.begin())
            --k;
        for (;; ++k) {
            const auto next = std::next(k);
            if (next == s.end()) {
                if (*k + sep < eta) {
                    KS_LOG(KS_ATC, KS_BULK, "Storing at end");
                    result = eta;
                } else {
                    KS_LOG(KS_ATC, KS_BULK, "Storing at end + separation");
                    result = *k + sep;
                }
                hint = next;
                break;
            }
            // A gap is usable when the slot fits with the separation on both sides.
            if (*next - *k > 2 * sep) {
                KS_LOG(KS_ATC, KS_DEBUG, "Found potential slot after " << *k);
                if (*k < eta && eta < *next) {
                    // The slot must keep clear of both ends. Eta 1030 between 1000 and 1200 is
                    // pushed to 1060, and 1060 + 60 still fits. Eta 1180 would need 1240, so the
                    // walk goes on and ends at 1260.
                    const int64_t earliest = std::max(eta, *k + sep);
                    if (earliest + sep <= *next) {
                        KS_LOG(KS_ATC, KS_BULK, (earliest == eta ? "Using original after " : "Using  original")
                                                    << *k);
                        result = earliest;
                        hint = next;
                        break;
                    }
                } else if (eta < *k) {
                    KS_LOG(KS_ATC, KS_BULK, "Using delayed slot after " << *k);
                    // The walk has already passed eta, so the earliest place in this gap is right
                    // behind k. No second check is needed, as a gap wider than two separations
                    // leaves more than one after it.
                    result = *k + sep;
                    hint = next;
                    break;
                }
            }
        }
    }
    KS_LOG(KS_ATC, KS_DEBUG, "Done. New ETA : " << result);
    storeArrivalSlot(hint, result);
    return result;
}

void AVRunwayQueue::storeArrivalSlot(int64_t slot) { storeArrivalSlot(arrivalSlots.upper_bound(slot), slot); }

void AVRunwayQueue::storeArrivalSlot(std::multiset<int64_t>::const_iterator hint, int64_t slot)
{
    // The insertion comes before the removal below, which could erase the element that hint points
    // to and leave it invalid.
    arrivalSlots.insert(hint, slot);
    const int64_t now = AVATCController::now();
    // Being sorted, the set holds the past at its front. A slot equal to now stays, while a slot
    // just inserted goes at once if it is already past.
    while (!arrivalSlots.empty() && *arrivalSlots.begin() < now) {
        KS_LOG(KS_ATC, KS_BULK, "Deleting timestamp " << *arrivalSlots.begin() << " (now = " << now << "). ");
        arrivalSlots.erase(arrivalSlots.begin());
    }
}

// ---- AVATCController ---------------------------------------------------------------------------

AVATCController::AVATCController() = default;

// Takes the controller off the shared list, which would otherwise be left with a pointer to a
// destroyed object.
AVATCController::~AVATCController() { AVATCControllerList::instance().removeController(this); }

void AVATCController::registerWithManager()
{
    if (registered)
        return;
    AVATCControllerList::instance().addController(this);
    registered = true;
}

void AVATCController::setTranscript(Transcript sink) { transcript() = std::move(sink); }

int64_t AVATCController::now()
{
    const KSTime* t = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    return t ? static_cast<int64_t>(t->currentTime()) : 0;
}

osg::Matrixd AVATCController::makePlacementMatrix(double latDeg, double lonDeg, double elevM, double headingDeg,
                                                 double slopeDeg)
{
    // fromDegM takes the longitude first, the reverse of this function's own order.
    osg::Matrixd m = keelson::makeLocalFrameMatrix(KSGeod::fromDegM(lonDeg, latDeg, elevM));
    // preMultRotate puts each rotation in front of what the matrix already does to a point. So a
    // point is tipped by the slope about its own y axis, then turned by the heading about z, and
    // at last moved into the world frame. Swapping these two lines would tip it about an axis that
    // does not turn with the heading.
    m.preMultRotate(osg::Quat(osg::DegreesToRadians(headingDeg), osg::Vec3d(0, 0, 1)));
    m.preMultRotate(osg::Quat(osg::DegreesToRadians(slopeDeg), osg::Vec3d(0, 1, 0)));
    return m;
}

std::string AVATCController::formatFrequency(int frequency)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%3.2f", static_cast<float>(frequency) / 100.0f);
    return buffer;
}

std::string AVATCController::makeSquawkCode(const std::string& flightRules)
{
    if (flightRules == "VFR")
        return "1200";
    for (;;) {
        // Squawk digits are octal, so each is drawn from 0 to 7. Three of the 4096 combinations
        // are drawn again, hence the loop.
        const int a = std::rand() % 8, b = std::rand() % 8, c = std::rand() % 8, d = std::rand() % 8;
        // The hijack, radio-failure and emergency codes are never handed out.
        if (a == 7 && (b == 5 || b == 6 || b == 7) && c == 0 && d == 0)
            continue;
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%d%d%d%d", a, b, c, d);
        return buffer;
    }
}

bool AVATCController::isUserAircraft(const AVAIAircraft* aircraft)
{
    // Null is ruled out first, because it would equal a user aircraft that is not set in the
    // comparison below.
    if (!aircraft)
        return false;
    if (aircraft == AVATCControllerList::instance().userAircraft())
        return true;
    if (!theGlobalState)
        return false;
    KSSubsystemMgr* mgr = theGlobalState->getSubsystemMgr();
    const AVAIManager* ai = mgr ? mgr->get_subsystem<AVAIManager>() : nullptr;
    return ai && ai->getUserAircraft() == aircraft;
}

std::string AVATCController::getParkingName(const AVAIAircraft* aircraft)
{
    return aircraft ? aircraft->getParkingName() : std::string();
}

// remove_if keeps the survivors in order. Iterators and references to records are invalid
// afterwards, from the first erased one on, so an entry must be looked up again.
void AVATCController::dropDeadTraffic(AVTrafficRecordList& records)
{
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const AVTrafficRecord& r) {
                                     const AVAIAircraft* ac = r.getAircraft();
                                     return !ac || ac->isMarkedForRemoval();
                                 }),
                  records.end());
}

// Builds the text of one message from the record's leg, the schedule and the plan, then sends it
// one of two ways: as an offer to the dialog, or as a transmission to the radios and the
// transcript. It does more than speak: an approval also sets the plan's runway and the aircraft's
// squawk.
void AVATCController::transmit(AVTrafficRecord& rec, AVAirportDynamics* dynamics, int kind,
                               ATCMessageDirection direction, bool audible)
{
    AVAIAircraft* ac = rec.getAircraft();
    AVAIScheduleInterface* schedule = ac ? ac->getSchedule() : nullptr;
    if (!schedule)
        return;
    const std::string callsign = schedule->getCallsign();
    const std::string clearance = ac->getNeedsTaxiClearance() ? "push-back and taxi" : "taxi";
    KS_LOG(KS_ATC, KS_DEBUG, "transmitting for: " << callsign << "Leg = " << rec.leg);

    std::string station, atis;
    int freqStation = 0, freqTaxi = 0, freqTower = 0;
    KSSharedPtr<AVAirport> departure = airportOf(schedule->getDepartureAirport());
    KSSharedPtr<AVAirportDynamics> depDynamics;
    // These legs are spoken with a station of the departure airport, so without that airport
    // nothing is sent. On other legs station stays empty and the frequencies stay 0.
    if (rec.leg >= 1 && rec.leg <= 3) {
        if (!departure) {
            KS_LOG(KS_ATC, KS_DEV_ALERT, "TrafficRec has empty departure airport, can't transmit");
            return;
        }
        depDynamics = departure->getDynamics();
        if (rec.leg == 3) {
            station = departure->name() + "-Tower";
        } else {
            station = departure->name() + "-Ground";
            if (depDynamics) {
                // The sum is held at 0 or above before the cast, since a negative int would become
                // a huge unsigned index. Leg 1 with step 1 asks for index 2, the same as leg 2
                // with step 0.
                freqStation = depDynamics->groundFrequency(unsigned(std::max(0, rec.leg + rec.frequencyStep)));
                freqTaxi = depDynamics->groundFrequency(2);
                freqTower = depDynamics->towerFrequency(2);
                atis = depDynamics->atisSequenceLetter();
            }
        }
    }
    const std::string& sender = direction == AircraftToStation ? callsign : station;
    const std::string& receiver = direction == AircraftToStation ? station : callsign;
    AVAIFlightPlan* fp = ac->getFlightPlan();
    const std::string runwayOfPlan = fp ? fp->getRunway() : std::string();

    std::string text;
    switch (kind) {
    case StartupReady:
        text = sender + ". Ready to Start up.";
        break;
    case StartupRequest: {
        KSSharedPtr<AVAirport> arrival = airportOf(schedule->getArrivalAirport());
        if (!arrival)
            return;
        text = receiver + ", This is " + sender + ". Position " + getParkingName(ac) + ". Information " + atis +
               ". " + schedule->getFlightRules() + " to " + arrival->name() + ". Request start-up.";
        break;
    }
    case StartupApproval: {
        if (!departure)
            return;
        std::string runway;
        if (depDynamics) {
            const std::string runwayClass = AVAIFlightPlan::runwayClassFor(schedule->getFlightType());
            try {
                // getActiveRunway writes its choice into runway. If it throws, the failure is
                // logged and the approval goes on with what runway then holds.
                depDynamics->getActiveRunway(runwayClass, 1, runway, schedule->getCourse());
            } catch (const ks_exception& e) {
                KS_LOG(KS_ATC, KS_ALERT, "No runway for the start-up approval: " << e.getFormattedMessage());
            }
        }
        if (fp)
            fp->setRunway(runway);
        const std::string code = makeSquawkCode(schedule->getFlightRules());
        // The code is stored on the aircraft so that the read-back repeats it rather than drawing
        // a new one.
        ac->setTransponderCode(code);
        text = receiver + ". Start-up approved. " + atis + " correct, runway " + runway + ", fly runway heading " +
               ", squawk " + code + ". For " + clearance + " clearance call " + formatFrequency(freqTaxi) + ". " +
               sender + " control.";
        break;
    }
    case StartupStandby:
        text = receiver + ". Standby.";
        break;
    case StartupReadback:
        text = receiver + ". Start-up approved. " + atis + " correct, runway " + runwayOfPlan +
               ", fly runway heading , squawk " + ac->getTransponderCode() + ". For " + clearance +
               " clearance call " + formatFrequency(freqTaxi) + ". " + sender + ".";
        break;
    case PushbackRequest:
        text = receiver + (ac->getNeedsTaxiClearance() ? ". Request push-back. " : ". Request Taxi clearance. ") +
               sender + ".";
        break;
    case PushbackApproval:
        text = receiver + (ac->getNeedsTaxiClearance() ? ". Push-back approved. " : ". Cleared to Taxi. ") +
               sender + ".";
        break;
    case PushbackStandby:
        text = receiver + ". Standby. " + sender + ".";
        break;
    case GroundFrequencyReadback:
        text = receiver + ". Switching to " + formatFrequency(freqTaxi) + ". " + sender + ".";
        break;
    case ContactInitiation:
        text = receiver + ". With you. " + sender + ".";
        break;
    case ContactAcknowledgement:
        text = receiver + ". Roger. " + sender + ".";
        break;
    case TaxiReady:
        text = receiver + ". Ready to Taxi. " + sender + ".";
        break;
    case TaxiClearance:
    case TaxiReadback:
        text = receiver + ". Cleared to taxi. " + sender + ".";
        break;
    case HoldPositionOrder:
        text = receiver + ". Hold Position. " + sender + ".";
        break;
    case HoldPositionReadback:
        text = receiver + ". Holding Position. " + sender + ".";
        break;
    case ResumeTaxiOrder:
        text = receiver + ". Resume Taxiing. " + sender + ".";
        break;
    case ResumeTaxiReadback:
        text = receiver + ". Continuing Taxi. " + sender + ".";
        break;
    case HoldShortReport:
        KS_LOG(KS_ATC, KS_DEBUG, "1 Currently at leg " << rec.leg);
        text = receiver + ". Holding short runway " + runwayOfPlan + ". " + sender + ".";
        break;
    case HoldShortAcknowledgement:
        KS_LOG(KS_ATC, KS_DEBUG, "2 Currently at leg " << rec.leg);
        text = receiver + " Roger. Holding short runway " + runwayOfPlan + ". " + sender + ".";
        break;
    case TowerFrequencyOrder:
        KS_LOG(KS_ATC, KS_DEBUG, "3 Currently at leg " << rec.leg);
        text = receiver + " Contact Tower at " + formatFrequency(freqTower) + ". " + sender + ".";
        break;
    case TowerFrequencyReadback:
        KS_LOG(KS_ATC, KS_DEBUG, "4 Currently at leg " << rec.leg);
        text = receiver + " Roger, switching to tower at " + formatFrequency(freqTower) + ". " + sender + ".";
        break;
    default:
        text = sender + ". Transmitting unknown Message.";
        break;
    }

    // An offer is only text for the user to pick. It is filed under the controller's name, by
    // which runTransmissionStep removes it later, and skips radios and transcript.
    if (!audible) {
        AVATCDialog::instance()->addEntry(getName(), text);
        return;
    }
    const double mhz0 = avGetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 0);
    const double mhz1 = avGetDouble("/instrumentation/comm[1]/frequencies/selected-mhz", 0);
    // Rounding to the nearest hundredth of a MHz absorbs floating-point error: 121.899999 gives
    // 12190, where a plain cast gives 12189. A radio that is not tuned gives 0, which is why the
    // test below also asks for a freqStation above 0.
    const int tuned0 = static_cast<int>(std::floor(mhz0 * 100 + 0.5));
    const int tuned1 = static_cast<int>(std::floor(mhz1 * 100 + 0.5));
    KS_LOG(KS_ATC, KS_DEBUG, "Using " << mhz0 << ", " << mhz1 << " and " << freqStation << " for " << text);
    bool heard =
        freqStation > 0 && (freqStation == tuned0 || freqStation == tuned1) && rec.transmissionsAllowed;
    if (heard) {
        if (avGetBool("/sim/radio/use-itm-attenuation", false)) {
            // Over the radio link: shown only with a positive margin over the terrain. The
            // station sends from its airport, an aircraft from where it flies.
            KS_LOG(KS_ATC, KS_DEBUG, "Using ITM radio propagation");
            const KSGeod sender = direction == StationToAircraft && departure
                                      ? departure->geod()
                                      : KSGeod::fromDegM(ac->getLongitude(), ac->getLatitude(),
                                                         ac->getAltitude() * 0.3048);
            heard = aerovane::AVRadioLink().deliverAtcMessage(sender, freqStation / 100.0, text, direction);
        } else {
            avSetString("/sim/messages/atc", text);
        }
    }
    // Every message that gets this far is recorded, heard or not, under the controller's name if
    // no station was set.
    if (transcript())
        transcript()(AVATCTransmission{now(), station.empty() ? getName() : station, freqStation, text, heard});
}

// Runs one step of a timed exchange and returns true only when the step was carried out. It acts
// when the record is in the given state and the controller is available, so a caller may try
// several steps in a row and at most one goes out: sending advances the state and clears
// available.
bool AVATCController::runTransmissionStep(int state, int64_t nowSec, int64_t startTime, AVTrafficRecord& rec,
                                          int kind, ATCMessageDirection direction)
{
    if (rec.transmissionState != state || !available)
        return false;
    AVAIAircraft* ac = rec.getAircraft();
    AVAirportDynamics* dynamics = nullptr;
    if (ac && ac->getSchedule())
        if (KSSharedPtr<AVAirport> dep = airportOf(ac->getSchedule()->getDepartureAirport()))
            dynamics = dep->getDynamics().get();
    // Only what the user says waits for a choice. A station's messages to the user go out by time
    // alone, like those of other aircraft.
    if (direction == AircraftToStation && isUserAircraft(ac)) {
        KS_LOG(KS_ATC, KS_BULK, "Checking state " << state << " for " << ac->getCallsign());
        KSPropertyNode* choice = avGetNode("/sim/atc/transmission-num", true);
        // 0 stands for the picked reply. With any other value the message is offered and the state
        // stays, so the next call comes back here.
        if (choice->getIntValue() != 0) {
            KS_LOG(KS_ATC, KS_BULK, "Creating message for " << ac->getCallsign());
            transmit(rec, dynamics, kind, AircraftToStation, false);
            return false;
        }
        // The reply is offered before its step's time; one picked early stands, with its
        // offer, until that time comes and it is sent.
        if (nowSec <= startTime)
            return false;
        // The choice is reset only when the time has come; done earlier, the pick would be lost
        // and the next call would offer the message again.
        choice->setIntValue(-1);
        KS_LOG(KS_ATC, KS_BULK, "Selected transmission message " << 0);
        AVATCDialog::instance()->removeEntry(getName());
    }
    if (nowSec > startTime) {
        KS_LOG(KS_ATC, KS_BULK, "Transmitting startup msg");
        transmit(rec, dynamics, kind, direction, true);
        ++rec.transmissionState;
        // A record that was barred from transmitting is heard again from its next message on; this
        // one has already gone out under the old setting.
        rec.transmissionsAllowed = true;
        lastTransmission = nowSec;
        // This blocks further steps, for the controller's other records too, until available is
        // set again.
        available = false;
        return true;
    }
    return false;
}
