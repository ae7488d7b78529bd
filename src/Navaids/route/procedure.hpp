#pragma once
// Terminal procedures of an airport: departures (SID), arrivals (STAR), approaches and the
// transitions leading into or out of them. Each is a route owning its waypoints; asked for a
// runway and a transition, it appends the waypoints to fly, in flying order, to a caller's
// list and sets nothing else. On failure the list is left as it was.
//
// Storage order: a STAR and approach transitions keep their waypoints in flying order; a SID
// keeps its common route and its transitions in reverse flying order (from the enroute end
// back towards the runway), so that for both kinds a transition's first stored waypoint is
// its enroute end. Transitions are keyed by that first waypoint.
//
// Threads: the main thread. Errors: a runway transition for a runway the procedure does not
// serve throws ks_io_exception; route failures give false with the reason logged.

#include "src/Navaids/route/waypt.hpp"
#include "src/Airports/runways.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class AVAirport;

namespace aerovane {

/// Plain integers, shared with flight plans and scripts; written ProcedureType::Sid etc.
enum ProcedureType : int32_t {
    InvalidProcedure = 0,
    ApproachILS = 1,
    ApproachVOR = 2,
    ApproachNDB = 3,
    ApproachRNAV = 4,
    Sid = 5,
    Star = 6,
    EnrouteTransition = 7,
    RunwayTransition = 8,
};

using RunwayRef = KSSharedPtr<AVRunway>;
using RunwayVec = std::vector<RunwayRef>;

class Procedure : public RouteBase
{
public:
    ~Procedure() override;
    std::string ident() const override { return _ident; }
    virtual ProcedureType type() const = 0;
    virtual AVAirport* airport() const = 0;
    virtual RunwayVec runways() const { return {}; }

protected:
    explicit Procedure(const std::string& ident) : _ident(ident) {}

private:
    std::string _ident;
};

class Transition : public Procedure
{
public:
    Transition(const std::string& ident, ProcedureType type, Procedure* parent);
    ~Transition() override;

    ProcedureType type() const override { return _type; }
    AVAirport* airport() const override;
    Procedure* parent() const { return _parent; }
    /// The first stored waypoint: where the transition meets the enroute part.
    WayptRef enroute() const;
    /// Replaces the waypoints (stored order) and marks the first `transitionStart`.
    void setPrimary(const WayptVec& waypoints);
    const WayptVec& route() const { return _primary; }

private:
    ProcedureType _type;
    Procedure* _parent;
    WayptVec _primary;
};
using TransitionRef = KSSharedPtr<Transition>;

class Approach : public Procedure
{
public:
    Approach(const std::string& ident, ProcedureType type);
    ~Approach() override;

    /// Codes 1 to 4.
    static bool isApproach(ProcedureType type) { return type > 0 && type <= ProcedureType::ApproachRNAV; }
    /// An RNAV approach to the runway flying the waypoints, with no missed approach.
    static KSSharedPtr<Approach> makeGenerated(const std::string& ident, const RunwayRef& runway,
                                               const WayptVec& waypoints);

    ProcedureType type() const override { return _type; }
    AVAirport* airport() const override;
    RunwayVec runways() const override;
    const RunwayRef& runway() const { return _runway; }
    void setRunway(const RunwayRef& runway) { _runway = runway; }
    /// Stores the transition under its entry waypoint; its waypoints are marked `approach`.
    void addTransition(const TransitionRef& transition);
    void setPrimaryAndMissed(const WayptVec& primary, const WayptVec& missed);
    const WayptVec& primary() const { return _primary; }
    const WayptVec& missed() const { return _missed; }

    /// Joined at `joining` (may be null): a transition starting there, the core route.
    bool route(const WayptRef& joining, WayptVec& out) const;
    bool routeWithTransition(const TransitionRef& transition, WayptVec& out) const;
    TransitionRef findTransitionByName(const std::string& name) const;
    std::vector<std::string> transitionIdents() const;

private:
    /// The primary route, the runway, the missed approach.
    void coreRoute(WayptVec& out) const;

    RunwayRef _runway;
    ProcedureType _type;
    std::map<Waypt*, TransitionRef> _transitions;
    WayptVec _primary;
    WayptVec _missed;
};
using ApproachRef = KSSharedPtr<Approach>;

class ArrivalDeparture : public Procedure
{
public:
    ~ArrivalDeparture() override;

    AVAirport* airport() const override { return _airport; }
    RunwayVec runways() const override;
    /// True for a null runway and for one the procedure serves.
    bool isForRunway(const AVRunway* runway) const;
    /// Appends the waypoints for the runway (may be null) and enroute transition (may be
    /// null), in flying order.
    virtual bool route(const RunwayRef& runway, const TransitionRef& transition, WayptVec& out) const = 0;

    void addRunway(const RunwayRef& runway);
    void setCommon(const WayptVec& waypoints);
    void addTransition(const TransitionRef& transition);
    /// Throws ks_io_exception when the procedure does not serve the runway.
    void addRunwayTransition(const RunwayRef& runway, const TransitionRef& transition);

    TransitionRef findTransitionByName(const std::string& name) const;
    /// The enroute transition whose entry waypoint stands on the object; null when none.
    TransitionRef findTransitionByEnroute(const AVPositioned* enroute) const;
    std::vector<std::string> transitionIdents() const;
    const WayptVec& common() const { return _common; }

protected:
    ArrivalDeparture(const std::string& ident, AVAirport* airport);
    /// The flag the kind's waypoints carry (departure or arrival).
    virtual WayptFlag wayptFlag() const = 0;
    /// Transition, common route, runway transition, each as stored.
    void commonRoute(const TransitionRef& transition, WayptVec& out, const RunwayRef& runway) const;

private:
    AVAirport* _airport;
    std::map<AVRunway*, std::pair<RunwayRef, TransitionRef>> _runways;
    WayptVec _common;
    std::map<Waypt*, TransitionRef> _enrouteTransitions;
};

class SID : public ArrivalDeparture
{
public:
    SID(const std::string& ident, AVAirport* airport);
    /// A departure from the runway flying the waypoints (in flying order).
    static KSSharedPtr<SID> makeGenerated(const std::string& ident, const RunwayRef& runway,
                                          const WayptVec& waypoints);
    ProcedureType type() const override { return ProcedureType::Sid; }
    bool route(const RunwayRef& runway, const TransitionRef& transition, WayptVec& out) const override;

protected:
    WayptFlag wayptFlag() const override { return WayptFlag::departure; }
};

class STAR : public ArrivalDeparture
{
public:
    STAR(const std::string& ident, AVAirport* airport);
    ProcedureType type() const override { return ProcedureType::Star; }
    bool route(const RunwayRef& runway, const TransitionRef& transition, WayptVec& out) const override;

protected:
    WayptFlag wayptFlag() const override { return WayptFlag::arrival; }
};

using SIDRef = KSSharedPtr<SID>;
using STARRef = KSSharedPtr<STAR>;

} // namespace aerovane
