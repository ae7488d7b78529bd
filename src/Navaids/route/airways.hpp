#pragma once
// Airways: named chains of enroute fixes and navaids in one of two networks, low (1) and high
// (2). They are read into the navigation cache during its rebuild and loaded from it on
// demand; an airway's points are navaid waypoints owned by the airway, with an empty handle
// where two pieces of the airway do not join. Lookups by ident take level 3 for either
// network (high first).
//
// Each network finds the shortest route along its airways between two waypoints (A* with
// the straight-line distance to the goal). The first search loads the network's segments
// into memory, with their geodesic lengths; later searches use that copy.
//
// Loaded airways and the networks' memos belong to the cache's current database and are
// dropped when another one is opened (a rebuild, a new cache).
//
// Threads: the main thread (the file is read on the rebuild's thread, into the cache only).
// Errors: null waypoints for a route and VIA ends that are not on the airway throw
// ks_exception; "not found" is null, false or an empty list.

#include "src/Navaids/route/waypt.hpp"

#include "keelson/misc/path.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace aerovane {

class Airway;
using AirwayRef = KSSharedPtr<Airway>;

class Airway : public RouteBase
{
public:
    ~Airway() override;

    std::string ident() const override { return _ident; }
    /// 1 low, 2 high.
    int32_t network() const { return _network; }
    int32_t cacheId() const { return _cacheId; }

    /// Reads an airway data file into the cache (the cache rebuild does this).
    static void load(const KSPath& path);
    static AirwayRef loadByCacheId(int32_t cacheId);
    /// Level 1 or 2: that network; 3: either, the high one first.
    static AirwayRef findByIdent(const std::string& ident, int level);
    /// The airway of that ident that has the object on it, the high one first.
    static AirwayRef findByIdentAndNavaid(const std::string& ident, const AVPositionedRef& navaid);
    /// The airway of that ident along which one can fly from one waypoint to the other.
    static AirwayRef findByIdentAndVia(const std::string& ident, const WayptRef& from, const WayptRef& to);

    /// The position of the first element matching the waypoint (a "via" is looked for by
    /// its target); the element count when none does.
    std::size_t findElement(const WayptRef& wpt) const;
    /// Both waypoints are on the airway with no break between them.
    bool canVia(const WayptRef& from, const WayptRef& to) const;
    /// The elements after `from` up to and including `to`, in the direction of flight;
    /// `to` alone when both are the same element. Breaks are left out. Throws ks_exception
    /// "bad VIA transition points" when either is not on the airway.
    WayptVec via(const WayptRef& from, const WayptRef& to) const;
    bool containsNavaid(const AVPositioned* navaid) const;
    /// The first element of that ident; null when none.
    WayptRef findWaypoint(const std::string& ident) const;
    /// Every element in airway order; null handles mark breaks.
    const WayptVec& elements() const;

    class Network
    {
    public:
        explicit Network(int32_t id);
        ~Network();
        Network(const Network&) = delete;
        Network& operator=(const Network&) = delete;

        int32_t id() const { return _id; }
        /// Whether a segment of this network ends at the object (remembered per object).
        bool inNetwork(PositionedID pos) const;
        /// The node of that ident nearest the position; null when none.
        AVPositionedRef findNodeByIdent(const std::string& ident, const KSGeod& pos) const;
        /// The waypoint's own object when it is a node (exact); else the nearest node within
        /// 800 nm, exact when it lies within 100 m. Null when there is none.
        std::pair<AVPositionedRef, bool> findClosestNode(const WayptRef& wpt) const;
        std::pair<AVPositionedRef, bool> findClosestNode(const KSGeod& pos) const;
        /// The shortest route along the network's airways; true with `out` replaced by the
        /// route's waypoints (ends that are the waypoints themselves, or lie behind them,
        /// left out), false with `out` unchanged when no route joins them. Throws
        /// ks_exception for a null waypoint.
        bool route(const WayptRef& from, const WayptRef& to, WayptVec& out);
        /// Stores one segment of an airway, between the objects of those idents nearest the
        /// positions (user waypoints made for unknown idents).
        void addEdge(int32_t airwayCacheId, const KSGeod& startPos, const std::string& startIdent,
                     const KSGeod& endPos, const std::string& endIdent);

        /// Drops what was learnt of the database (memos, the in-memory network).
        void forget();

    private:
        struct Graph;

        bool search(const AVPositionedRef& start, const AVPositionedRef& goal, WayptVec& path);
        void trimEnds(const WayptRef& from, const WayptRef& to, bool exactFrom, bool exactTo, WayptVec& path) const;
        Graph& graph();

        int32_t _id;
        mutable std::map<PositionedID, bool> _nodeMemo;
        std::unique_ptr<Graph> _graph;
    };

    static Network* lowLevel();
    static Network* highLevel();

private:
    Airway(const std::string& ident, int32_t network, int32_t cacheId, int top, int bottom);
    void loadWaypoints() const;

    std::string _ident;
    int32_t _network;
    int32_t _cacheId;
    int _top;
    int _bottom;
    mutable bool _loaded = false;
    mutable WayptVec _elements;
};

/// Passes the nodes of one network (waypoints, fixes, NDBs and VORs).
class InAirwayFilter : public AVPositioned::Filter
{
public:
    explicit InAirwayFilter(const Airway::Network* network) : _network(network) {}
    bool pass(AVPositioned* pos) const override { return _network->inNetwork(pos->guid()); }
    AVPositioned::Type minType() const override { return AVPositioned::WAYPOINT; }
    AVPositioned::Type maxType() const override { return AVPositioned::VOR; }

private:
    const Airway::Network* _network;
};

} // namespace aerovane
