#pragma once
// The ATC controllers of an airport and what they keep: one traffic record per aircraft they
// handle, runway queues (departure order and arrival time slots), and the scripted radio
// exchanges with the traffic.
//
// An AI aircraft talks to the controller of its current leg by id through AVAIController
// (start-up on leg 1, ground on legs 2 and 8, tower on leg 3, approach on leg 6), and to its
// departure airport's tower from the moment it waits at the departure hold. The controller
// finds the record by the id, updates it, and hands back the instruction it holds.
//
// Radio messages are composed by AVATCController::transmit from the aircraft's schedule,
// flight plan and airport; audible ones reach "/sim/messages/atc" when one of the comm
// radios is tuned to the station's frequency (10 kHz units), and an offer for the user's own
// aircraft goes to the ATC dialog. Every audible transmission is also handed to the
// transcript sink, when one is set (the traffic probe's radio log).
//
// Times are whole seconds of the simulated UTC clock. Nothing here throws: missing records,
// aircraft, schedules or airports are logged (class atc) and the operation ends.
//
// Threads: main thread only.

#include "src/AIModel/aircraft/ai_controller.hpp"
#include "src/ATC/controllers/ground_drawing.hpp"

#include "keelson/threads/referenced.hpp"

#include <osg/Matrixd>

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

class AVAIAircraft;
class AVAIFlightPlan;
class AVAirportDynamics;

/// A controller's picture of one aircraft.
class AVTrafficRecord
{
public:
    AVTrafficRecord();
    AVTrafficRecord(const AVTrafficRecord&);
    AVTrafficRecord& operator=(const AVTrafficRecord&);
    virtual ~AVTrafficRecord();

    /// Sets the current segment and consumes the first planned segment, or (with an empty
    /// route) plans the route indices of the plan's waypoints 2 .. count-1.
    void setPositionAndIntentions(int position, const AVAIFlightPlan& plan);
    void updatePosition(double lat, double lon, double heading, double speed, double alt);
    void setAircraft(AVAIAircraft* aircraft);
    AVAIAircraft* getAircraft() const;
    void requestSpeed(double speedKt);
    bool isPushbackAllowed() const { return pushbackAllowed; }
    /// Whether the aircraft (not marked for removal) departs before now + margin.
    bool isDueForDeparture(int32_t margin) const;
    /// True when the other is on this one's segment, or its segment lies on this one's
    /// planned route (one-sided).
    bool checkPositionAndIntentions(const AVTrafficRecord& other) const;

    int32_t aircraftId = 0;
    int32_t blockerId = 0;
    int32_t currentSegment = 0;
    int32_t leg = 0;
    int32_t frequencyStep = 0;
    int32_t transmissionState = 0;
    bool transmissionsAllowed = true;
    bool pushbackAllowed = true;
    int32_t priority = 0;
    std::vector<int32_t> plannedRoute;
    AVATCInstruction instruction;
    double latitudeDeg = 0;
    double longitudeDeg = 0;
    double headingDeg = 0;
    double speedKt = 0;
    double altitudeFt = 0;
    double radiusM = 0;
    std::string runway;

private:
    KSSharedPtr<AVAIAircraft> _aircraft;
};

using AVTrafficRecordList = std::vector<AVTrafficRecord>;

/// One runway's departure order, cleared aircraft and arrival time slots.
class AVRunwayQueue
{
public:
    /// Seconds between two arrival slots.
    static constexpr int64_t kSeparationSec = 60;

    explicit AVRunwayQueue(std::string name, int32_t cleared = 0);

    /// The granted slot for an estimated arrival: at least the separation from the stored
    /// slots before and after it. The slot is stored.
    int64_t requestArrivalSlot(int64_t eta);
    /// Inserts the slot in order and drops the slots before the present time.
    void storeArrivalSlot(int64_t slot);
    /// The same with the slot's place known: it goes just before `hint`.
    void storeArrivalSlot(std::multiset<int64_t>::const_iterator hint, int64_t slot);

    std::string runwayName;
    int32_t clearedId = 0;
    double finalApproachDistanceM = 11112.0;
    /// Granted arrival times, ascending.
    std::multiset<int64_t> arrivalSlots;
    /// Aircraft ids waiting to depart, in announce order.
    std::deque<int32_t> departureQueue;
};

enum ATCMessageDirection : int32_t { AircraftToStation = 0, StationToAircraft = 1 };

enum ATCMessageKind : int32_t {
    StartupReady = 0,
    StartupRequest,
    StartupApproval,
    StartupStandby,
    StartupReadback,
    PushbackRequest,
    PushbackApproval,
    PushbackStandby,
    GroundFrequencyReadback,
    ContactInitiation,
    ContactAcknowledgement,
    TaxiReady,
    TaxiClearance,
    TaxiReadback,
    HoldPositionOrder,
    HoldPositionReadback,
    ResumeTaxiOrder,
    ResumeTaxiReadback,
    HoldShortReport,
    HoldShortAcknowledgement,
    TowerFrequencyOrder,
    TowerFrequencyReadback
};

/// One audible transmission as the transcript sees it.
struct AVATCTransmission {
    int64_t time = 0;
    std::string station;
    int frequency = 0;  // 10 kHz units
    std::string text;
    bool delivered = false;  // reached the user's message display
};

/// The base of the four controllers.
class AVATCController : public AVAIController
{
public:
    using Transcript = std::function<void(const AVATCTransmission&)>;

    AVATCController();
    /// Leaves the controller list.
    ~AVATCController() override;
    AVATCController(const AVATCController&) = delete;
    AVATCController& operator=(const AVATCController&) = delete;

    virtual bool hasInstruction(int id) = 0;
    virtual void render(bool visible) = 0;
    virtual std::string getName() const = 0;
    virtual void update(double dt) = 0;

    /// Joins the controller list once.
    void registerWithManager();
    bool isRegistered() const { return registered; }

    /// Composes one message of the exchange and delivers it: offered in the ATC dialog when
    /// not audible, else to the user's display when a comm radio is on the station frequency.
    void transmit(AVTrafficRecord& rec, AVAirportDynamics* dynamics, int kind, ATCMessageDirection direction,
                  bool audible);
    /// One timed step of a scripted exchange; true when the message went out.
    bool runTransmissionStep(int state, int64_t now, int64_t startTime, AVTrafficRecord& rec, int kind,
                             ATCMessageDirection direction);

    /// "121.90" for 12190.
    static std::string formatFrequency(int frequency);
    /// "1200" for VFR; otherwise four octal digits, never an emergency code.
    static std::string makeSquawkCode(const std::string& flightRules);
    /// Whether the aircraft is the AI manager's user aircraft.
    static bool isUserAircraft(const AVAIAircraft* aircraft);
    static std::string getParkingName(const AVAIAircraft* aircraft);
    /// Removes the records whose aircraft is gone or marked for removal; the rest keep order.
    static void dropDeadTraffic(AVTrafficRecordList& records);
    /// The simulated UTC clock in whole seconds.
    static int64_t now();
    /// Where a controller's debug drawing is placed: the local frame at the position (x
    /// south, y east, z up), turned by the heading about its up axis and then by the slope
    /// about its y axis, both acting first in local coordinates (row vectors).
    static osg::Matrixd makePlacementMatrix(double latDeg, double lonDeg, double elevM, double headingDeg,
                                            double slopeDeg);

    /// Where every audible transmission is reported (empty: nowhere).
    static void setTranscript(Transcript sink);

    bool available = true;
    int64_t lastTransmission = 0;

protected:
    bool registered = false;
};

/// Looks a record up by aircraft id; end() when none.
AVTrafficRecordList::iterator avFindRecord(AVTrafficRecordList& records, int id);

class AVStartupController : public AVATCController
{
public:
    explicit AVStartupController(AVAirportDynamics* dynamics);
    ~AVStartupController() override;

    void announcePosition(int id, AVAIFlightPlan* plan, int routeIndex, double lat, double lon, double heading,
                          double speed, double altitude, double radius, int leg, AVAIAircraft* aircraft) override;
    void signoff(int id) override;
    void updateAircraftInformation(int id, double lat, double lon, double heading, double speed, double altitude,
                                   double dt) override;
    bool hasInstruction(int id) override;
    AVATCInstruction getInstruction(int id) override;
    void render(bool visible) override;
    std::string getName() const override;
    void update(double dt) override;

    AVTrafficRecordList& getRecords() { return _records; }
    /// The ground network drawing of the last render; null group when none.
    const AVGroundDrawing& drawing() const { return _drawing; }

private:
    AVTrafficRecordList _records;
    AVGroundDrawing _drawing;
    AVAirportDynamics* _dynamics;
};

class AVTowerController : public AVATCController
{
public:
    explicit AVTowerController(AVAirportDynamics* dynamics);
    ~AVTowerController() override;

    void announcePosition(int id, AVAIFlightPlan* plan, int routeIndex, double lat, double lon, double heading,
                          double speed, double altitude, double radius, int leg, AVAIAircraft* aircraft) override;
    void signoff(int id) override;
    void updateAircraftInformation(int id, double lat, double lon, double heading, double speed, double altitude,
                                   double dt) override;
    bool hasInstruction(int id) override;
    AVATCInstruction getInstruction(int id) override;
    void render(bool visible) override;
    std::string getName() const override;
    void update(double dt) override;

    AVTrafficRecordList& getRecords() { return _records; }
    const std::vector<AVRunwayQueue>& getQueues() const { return _queues; }

private:
    AVRunwayQueue* findQueue(const std::string& runway);
    /// Drops the queue entries whose record went.
    void forgetDeparted();

    AVTrafficRecordList _records;
    std::vector<AVRunwayQueue> _queues;
    AVAirportDynamics* _dynamics;
};

class AVApproachController : public AVATCController
{
public:
    explicit AVApproachController(AVAirportDynamics* dynamics);
    ~AVApproachController() override;

    void announcePosition(int id, AVAIFlightPlan* plan, int routeIndex, double lat, double lon, double heading,
                          double speed, double altitude, double radius, int leg, AVAIAircraft* aircraft) override;
    void signoff(int id) override;
    void updateAircraftInformation(int id, double lat, double lon, double heading, double speed, double altitude,
                                   double dt) override;
    bool hasInstruction(int id) override;
    AVATCInstruction getInstruction(int id) override;
    void render(bool visible) override;
    std::string getName() const override;
    void update(double dt) override;

    /// The queue of that runway (exact name), made when new. Valid until the next new queue.
    AVRunwayQueue& getRunwayQueue(const std::string& name);
    AVTrafficRecordList& getRecords() { return _records; }

private:
    AVTrafficRecordList _records;
    std::vector<AVRunwayQueue> _queues;
    AVAirportDynamics* _dynamics;
};
