#pragma once
// The editable flight plan: a header (ident, callsign, remarks, aircraft type and category,
// flight rules and type, estimated duration), departure, destination and alternate airports
// with their runways, the selected SID, STAR and approach with their transitions, cruise
// altitude and speed, and the ordered legs, each wrapping one waypoint with its own
// restriction overrides, a hold count and the course and distance of the route path.
//
// Observers attach delegates. A change never calls them directly: it records a pending
// notice, and the pending notices are delivered together, in a fixed order (loaded,
// departure, arrival, cruise, waypoints, current waypoint), when the outermost of a set of
// nested edits ends. Before the waypoints notice the legs' courses and distances are rebuilt
// from a fresh route path. Four events (activated, cleared, sequence, end of flight plan) call
// the delegates at once, inside the operation's own edit. Delegate factories registered once
// per process give every plan made afterwards a delegate of theirs.
//
// The plan never rebuilds procedure legs itself when its airports or procedures change: it
// tells its delegates (departureChanged, arrivalChanged), whose business that is; the only
// rewriting it does on its own is the expansion of airway placeholders (Via) on activation.
//
// Files (flightplan_io.cpp): property-list XML (version 2 written; 1 and 2 read), GPX route
// points and plain text. A save by path goes through the write whitelist (avValidatePath) and
// refuses a place outside it. Route strings (flightplan_text.cpp): one waypoint from text and
// ICAO route strings.
//
// Threads: the main thread only; the lock count is a nesting counter, not a thread lock.
// Errors: index and argument errors throw ks_range_exception / ks_exception and leave the plan
// unchanged; loads and saves report failure by their result and a logged message, and a failed
// load leaves the plan as it was.

#include "src/Navaids/route/procedure.hpp"
#include "src/Navaids/route/waypt.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/threads/referenced.hpp"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class AVAirport;
class AVRunway;
class KSPath;
class KSPropertyNode;

namespace aerovane {

class FlightPlan;
class RoutePath;
using FlightPlanRef = KSSharedPtr<FlightPlan>;

/// What the route manager offers the plans: the one active plan. A plan being activated
/// installs itself on the subsystem registered as "route-manager" when it is one of these.
class FlightPlanHolder
{
public:
    virtual ~FlightPlanHolder() = default;
    virtual FlightPlanRef flightPlan() const = 0;
    virtual void setFlightPlan(const FlightPlanRef& plan) = 0;
};

class FlightPlan : public RouteBase
{
public:
    class Leg;
    using LegRef = KSSharedPtr<Leg>;

    class DelegateFactory;
    using DelegateFactoryRef = KSSharedPtr<DelegateFactory>;

    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void departureChanged() {}
        virtual void arrivalChanged() {}
        virtual void waypointsChanged() {}
        virtual void cruiseChanged() {}
        virtual void cleared() {}
        virtual void activated() {}
        virtual void sequence() {}
        virtual void currentWaypointChanged() {}
        virtual void endOfFlightPlan() {}
        virtual void loaded() {}

        /// The factory that made the delegate; null for one added by hand.
        const DelegateFactoryRef& factory() const { return _factory; }

    private:
        friend class FlightPlan;
        DelegateFactoryRef _factory;
    };

    class DelegateFactory : public KSReferenced
    {
    public:
        virtual ~DelegateFactory() = default;
        /// A new delegate for the plan, or null for none.
        virtual Delegate* createFlightPlanDelegate(FlightPlan* plan) = 0;
        virtual void destroyFlightPlanDelegate(FlightPlan* plan, Delegate* delegate);
    };

    class Leg : public KSReferenced
    {
    public:
        /// Throws ks_exception for a null waypoint.
        Leg(FlightPlan* plan, const WayptRef& waypoint);

        const WayptRef& waypoint() const { return _waypoint; }
        FlightPlan* owner() const { return _parent; }
        int index() const;
        LegRef nextLeg() const;

        /// The leg's own kind and value when it has one, else the waypoint's.
        RouteRestriction altitudeRestriction() const;
        int altitudeFt() const;
        RouteRestriction speedRestriction() const;
        int speed() const;
        /// The Mach number of a Mach kind, 0 otherwise.
        double speedMach() const;
        /// Own overrides; no notice. A Mach value is stored as -(Mach x 100), truncated.
        void setAltitude(RouteRestriction kind, int feet);
        void setSpeed(RouteRestriction kind, double value);

        int holdCount() const { return _holdCount; }
        /// A count other than 0 first turns the waypoint into a hold; false when it cannot be.
        bool setHoldCount(int count);
        bool convertWaypointToHold();
        /// Records waypointsChanged on the plan (a waypoint edited in place).
        void markWaypointDirty();

        double courseDeg() const { return _courseDeg; }
        double distanceNm() const { return _distanceNm; }
        double distanceAlongRoute() const { return _distanceAlongRoute; }

        /// A leg of `plan` on the same waypoint with the same overrides (no hold count, no
        /// path values).
        LegRef cloneFor(FlightPlan* plan) const;
        /// The leg's overrides into its "wp" node (after the waypoint's own keys).
        void writeToProperties(WayptKeys& node) const;

    private:
        friend class FlightPlan;

        FlightPlan* _parent;
        RouteRestriction _speedRestrict = RouteRestriction::none;
        RouteRestriction _altRestrict = RouteRestriction::none;
        int _speed = 0;
        int _altitudeFt = 0;
        int _holdCount = 0;
        WayptRef _waypoint;
        double _distanceNm = -1.0;
        double _courseDeg = -1.0;
        double _distanceAlongRoute = -1.0;
        // The plan's total distance through this leg: a rebuild that keeps the route path's
        // entry of the leg, and the leg at its place, keeps its values (rebuildLegData).
        double _totalThrough = 0.0;
    };

    /// The fixed tables of one-letter names the plan stores as indices.
    enum ICAOFlightRules { VFR = 0, IFR = 1, IFR_VFR = 2, VFR_IFR = 3 };
    enum ICAOFlightType { Scheduled = 0, NonScheduled = 1, GeneralAviation = 2, Military = 3, Other = 4 };

    explicit FlightPlan();
    ~FlightPlan() override;
    FlightPlan(const FlightPlan&) = delete;
    FlightPlan& operator=(const FlightPlan&) = delete;

    std::string ident() const override { return _ident; }
    void setIdent(const std::string& s) { _ident = s; }

    // ---- Delegates (process-wide factory registry; plans keep what they were given) -------
    static void registerDelegateFactory(const DelegateFactoryRef& factory);
    static void unregisterDelegateFactory(const DelegateFactoryRef& factory);
    void addDelegate(Delegate* d);
    void removeDelegate(Delegate* d);

    // ---- Header --------------------------------------------------------------------------
    const std::string& callsign() const { return _callsign; }
    void setCallsign(const std::string& s) { _callsign = s; }
    const std::string& remarks() const { return _remarks; }
    void setRemarks(const std::string& s) { _remarks = s; }
    const std::string& aircraftType() const { return _aircraftType; }
    void setAircraftType(const std::string& s) { _aircraftType = s; }
    int estimatedDurationMinutes() const { return _estimatedDuration; }
    void setEstimatedDurationMinutes(int minutes) { _estimatedDuration = minutes; }
    ICAOFlightRules flightRules() const { return _flightRules; }
    void setFlightRules(ICAOFlightRules rules) { _flightRules = rules; }
    ICAOFlightType flightType() const { return _flightType; }
    void setFlightType(ICAOFlightType type) { _flightType = type; }
    bool followLegTrackToFix() const { return _followLegTrackToFix; }
    void setFollowLegTrackToFix(bool on) { _followLegTrackToFix = on; }
    std::string icaoAircraftCategory() const { return std::string(1, _aircraftCategory); }
    /// 'A' to 'E' (first character); anything else throws ks_range_exception.
    void setIcaoAircraftCategory(const std::string& text);
    /// The letters of the two tables; an index outside its table gives "".
    static std::string flightRulesLetter(int index);
    static std::string flightTypeLetter(int index);
    /// The index of a letter; -1 when the table has none such.
    static int flightRulesFromLetter(const std::string& letter);
    static int flightTypeFromLetter(const std::string& letter);

    // ---- Cruise (each setter zeroes its partner and records cruiseChanged) ----------------
    int cruiseFlightLevel() const { return _cruiseFlightLevel; }
    int cruiseAltitudeFt() const { return _cruiseAltitudeFt; }
    int cruiseSpeedKnots() const { return _cruiseSpeedKnots; }
    double cruiseSpeedMach() const { return _cruiseSpeedMach; }
    void setCruiseFlightLevel(int level);
    void setCruiseAltitudeFt(int feet);
    void setCruiseSpeedKnots(int knots);
    void setCruiseSpeedMach(double mach);
    /// Checks the cruise data only (logs what is missing); the duration stays as stored.
    void computeDurationMinutes();

    // ---- Airports, runways, procedures ----------------------------------------------------
    const KSSharedPtr<AVAirport>& departureAirport() const { return _departure; }
    AVRunway* departureRunway() const { return _departureRunway; }
    void setDeparture(const KSSharedPtr<AVAirport>& airport);
    /// The runway must not be null.
    void setDeparture(AVRunway* runway);
    void clearDeparture();
    const KSSharedPtr<AVAirport>& destinationAirport() const { return _destination; }
    AVRunway* destinationRunway() const { return _destinationRunway; }
    void setDestination(const KSSharedPtr<AVAirport>& airport);
    void setDestination(AVRunway* runway);
    void clearDestination();
    const KSSharedPtr<AVAirport>& alternate() const { return _alternate; }
    void setAlternate(const KSSharedPtr<AVAirport>& airport);

    const SIDRef& sid() const { return _sid; }
    void setSID(const SIDRef& sid, const std::string& transition = {});
    /// Throws ks_exception for a transition that is not a SID's.
    void setSID(Transition* transition);
    void clearSID();
    TransitionRef sidTransition() const;
    const std::string& sidTransitionName() const { return _sidTransition; }

    const STARRef& star() const { return _star; }
    void setSTAR(const STARRef& star, const std::string& transition = {});
    void setSTAR(Transition* transition);
    void clearSTAR();
    TransitionRef starTransition() const;
    const std::string& starTransitionName() const { return _starTransition; }

    const ApproachRef& approach() const { return _approach; }
    void setApproach(const ApproachRef& approach, const std::string& transition = {});
    void setApproach(Transition* transition);
    TransitionRef approachTransition() const;
    const std::string& approachTransitionName() const { return _approachTransition; }

    /// Airports, procedures, alternate and cruise cleared, then `clear`; the header stays.
    void clearAll();

    // ---- Legs -----------------------------------------------------------------------------
    int numLegs() const { return int(_legs.size()); }
    /// Throws ks_range_exception "index out of range" outside 0 to count - 1.
    LegRef legAtIndex(int index) const;
    /// A stamp of the plan's leg list, moved by every change of which waypoint stands at
    /// which leg (unique among all plans).
    uint64_t legsRevision() const { return _legsRevision; }
    /// How many leading legs stand on the same waypoints as when legsRevision() was
    /// `revision`: all for the current stamp; those before the first change since the last
    /// leg-data rebuild for that rebuild's stamp; none, as not known, for any other.
    int legsUnchangedSince(uint64_t revision) const;
    /// The waypoint of the leg at the index, 0 to count - 1 (unchecked).
    const Waypt* waypointAtIndex(int index) const { return _legs[size_t(index)]->waypoint().get(); }
    /// Null for a null waypoint; an index of -1 or past the end appends.
    LegRef insertWayptAtIndex(const WayptRef& waypoint, int index);
    void insertWayptsAtIndex(const WayptVec& waypoints, int index);
    /// A negative index counts from the end; an index outside the legs only logs.
    void removeAtIndex(int index);
    void clear();
    /// Removes every leg whose waypoint has the flag; returns how many.
    int clearWayptsWithFlag(WayptFlag flag);
    int findWayptIndex(const KSGeod& position) const;
    int findWayptIndex(const AVPositionedRef& positioned) const;
    int findLegIndex(const Leg* leg) const;
    int indexOfFirstNonDepartureWaypoint() const;
    int indexOfFirstArrivalWaypoint() const;
    int indexOfFirstApproachWaypoint() const;
    int indexOfDestinationRunwayWaypoint() const;
    bool hasLegWithFlags(uint16_t mask) const;
    void forEachLeg(const std::function<void(Leg*)>& callback) const;
    double totalDistanceNm() const { return _totalDistanceNm; }
    /// The point `offsetNm` nautical miles along the route from leg `index`'s waypoint
    /// (negative: back towards the one before). Throws `ks_range_exception` for an index that
    /// is no leg.
    KSGeod pointAlongRoute(int index, double offsetNm) const;
    /// The point a fraction `norm` of the way along the leg after waypoint `index` (norm >= 0)
    /// or back along the leg before it (norm < 0). A norm outside -1..1 is logged and gives
    /// the waypoint itself, as does a leg without length.
    KSGeod pointAlongRouteNorm(int index, double norm) const;

    // ---- Current leg ----------------------------------------------------------------------
    int currentIndex() const { return _currentIndex; }
    bool isActive() const { return _currentIndex >= 0; }
    LegRef currentLeg() const;
    LegRef nextLeg() const;
    LegRef previousLeg() const;
    /// Throws ks_range_exception "invalid leg index" below -1 or at count and above.
    void setCurrentIndex(int index);
    void activate();
    void sequence();
    void finish();

    /// A new plan with the same airports, procedures, cruise and legs; inactive.
    FlightPlanRef clone(const std::string& newIdent = {}) const;

    // ---- Files (flightplan_io.cpp) --------------------------------------------------------
    bool load(const KSPath& path);
    bool load(std::istream& input);
    /// Refused (false, logged) where the write whitelist does not allow writing.
    bool save(const KSPath& path) const;
    bool save(std::ostream& output) const;
    /// The version 2 document under `root`; throws ks_exception when a restriction has no
    /// text.
    void saveToProperties(KSPropertyNode* root) const;

    // ---- Route strings (flightplan_text.cpp) ----------------------------------------------
    /// One waypoint from text; null when the text gives none. The plan is not changed.
    WayptRef waypointFromString(const std::string& text);
    std::string asICAORoute() const;
    /// Replaces the legs by the route; false (legs unchanged) on the first bad token.
    bool parseICAORouteString(const std::string& text);

private:
    friend class Leg;

    // One edit of the plan for the life of the scope; the outermost one delivers the notices.
    class Edit
    {
    public:
        explicit Edit(FlightPlan* plan) : _plan(plan) { _plan->lockDelegates(); }
        ~Edit() { _plan->unlockDelegates(); }
        Edit(const Edit&) = delete;
        Edit& operator=(const Edit&) = delete;

    private:
        FlightPlan* _plan;
    };

    void lockDelegates();
    void unlockDelegates();
    void notifyNow(void (Delegate::*event)());
    void rebuildLegData();
    void expandVias();
    /// Where lookups of the route's idents start: the last leg, the departure, the aircraft.
    KSGeod searchPosition() const;
    void clearLegs();
    void setNoticesFromFlags();

    /// saveToProperties without the route.
    void saveHeaderToProperties(KSPropertyNode* root) const;
    /// The document saveToProperties and writeProperties give, written from the legs
    /// without building the route's nodes; false where a value is not one the direct
    /// writing takes (text beyond printable ASCII, a key set again with another type).
    bool writeDocument(std::string& text) const;

    bool loadGpxFormat(const KSPath& path);
    bool loadXmlFormat(const KSPath& path);
    bool loadPlainTextFormat(const KSPath& path);
    bool loadVersion1XMLRoute(const KSPropertyNode* root);
    bool loadVersion2XMLRoute(const KSPropertyNode* root);
    void loadXMLRouteHeader(const KSPropertyNode* root);
    WayptRef parseVersion1XMLWaypt(const KSPropertyNode* node);

    int _delegateLockCount = 0;
    bool _arrivalChanged = false;
    bool _departureChanged = false;
    bool _waypointsChanged = false;
    bool _currentWaypointChanged = false;
    bool _cruiseDataChanged = false;
    bool _didLoad = false;

    std::string _ident;
    std::string _callsign;
    std::string _remarks;
    std::string _aircraftType;
    int _currentIndex = -1;
    bool _followLegTrackToFix = true;
    char _aircraftCategory = 'C';
    ICAOFlightType _flightType = Other;
    ICAOFlightRules _flightRules = VFR;
    int _cruiseSpeedKnots = 0;
    double _cruiseSpeedMach = 0.0;
    int _cruiseFlightLevel = 0;
    int _cruiseAltitudeFt = 0;
    int _estimatedDuration = 0;
    KSSharedPtr<AVAirport> _departure;
    KSSharedPtr<AVAirport> _destination;
    KSSharedPtr<AVAirport> _alternate;
    AVRunway* _departureRunway = nullptr;
    AVRunway* _destinationRunway = nullptr;
    SIDRef _sid;
    STARRef _star;
    ApproachRef _approach;
    std::string _sidTransition;
    std::string _starTransition;
    std::string _approachTransition;
    double _totalDistanceNm = 0.0;
    // The path of the last leg data, which the next rebuild builds on.
    std::unique_ptr<RoutePath> _routePath;
    // The leg list's stamp, its stamp at the last rebuild, and the first leg changed since
    // then (legsUnchangedSince); every change of the list goes through legsChangedFrom().
    void legsChangedFrom(int index);
    uint64_t _legsRevision = 0;
    uint64_t _legsRebuiltAt = 0;
    int _legsChangedFrom = 0;
    std::vector<LegRef> _legs;
    std::vector<Delegate*> _delegates;
};

} // namespace aerovane
