#pragma once
// An airport's ground network: a directed graph of taxi nodes and parking positions joined
// by taxi segments, and the radio frequencies its file lists. AI traffic asks it for the
// nearest node and for taxi routes (parking to runway and back, push-back), the ground
// controllers for segment geometry and time-based blocks, the start position for the
// nearest hold-short node beside a runway, the launcher for a parking by name.
//
// The network is filled by its reader (addParking, addSegment), initialised once (init pairs
// each segment with its reverse and numbers the segments from 1) and from then on only read,
// apart from the segments' blocks. Nodes and parkings are shared objects (a parking
// assignment or an AI plan may keep one beyond the network); segments die with the network.
//
// Route search is Dijkstra's over an adjacency list built on the first search after the
// graph changed; a step into a parking costs 10000 m more and a step onto a runway node
// 1000 m more, so that traffic neither cuts across stands nor taxis along runways. A route's
// distance is its physical length; its cost, the search's, includes those penalties.
//
// Threads: main thread only; nothing is locked.
// Errors: programming errors (null arguments) throw ks_exception; a route that does not
// exist is the empty route.

#include "src/Navaids/positioned.hpp"

#include "keelson/math/geod.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class AVAirport;
class AVRunway;

class AVTaxiNode : public AVPositioned
{
public:
    enum HoldPointType : int32_t { NONE = 0, NORMAL = 1, CAT2_3 = 3, PUSHBACK = 3 };

    AVTaxiNode(Type type, int index, const KSGeod& pos, bool isOnRunway, int holdPointType,
               const std::string& ident = {});
    ~AVTaxiNode() override;

    int getIndex() const { return _index; }
    bool getIsOnRunway() const { return _isOnRunway; }
    int getHoldPointType() const { return _holdPointType; }
    /// Elevation in feet; while the file gave none (exactly 0) the loaded scenery is asked,
    /// and its answer kept. Without an answer 0 ft, asked again on the next call.
    double getElevationFt();
    double getElevationM() { return getElevationFt() * 0.3048; }
    /// The controllers report a node's elevation; the scenery's answer is kept instead.
    void setElevation(double) {}

private:
    int32_t _index;
    bool _isOnRunway;
    int32_t _holdPointType;
};

using AVTaxiNodeRef = KSSharedPtr<AVTaxiNode>;
using AVTaxiNodeList = std::vector<AVTaxiNodeRef>;

class AVParking : public AVTaxiNode
{
public:
    AVParking(int index, const KSGeod& pos, double heading, double radius, const std::string& name,
              const std::string& type, const std::string& airlineCodes);
    ~AVParking() override;

    double getHeading() const { return _heading; }
    double getRadius() const { return _radius; }
    const std::string& getType() const { return _type; }
    /// The airlines the stand serves, as the file wrote them ("ABC,XYZ"); empty: any.
    const std::string& getCodes() const { return _airlineCodes; }
    const std::string& getName() const { return ident(); }
    /// Whether `airline` is one of the comma-separated codes (whole codes, blanks ignored).
    bool servesAirline(const std::string& airline) const;
    /// The node an aircraft is pushed back to; null when the file names none.
    const AVTaxiNodeRef& getPushBackPoint() const { return _pushBackPoint; }
    void setPushBackPoint(const AVTaxiNodeRef& node) { _pushBackPoint = node; }

private:
    double _heading;
    double _radius;
    std::string _type;
    std::string _airlineCodes;
    AVTaxiNodeRef _pushBackPoint;
};

using AVParkingRef = KSSharedPtr<AVParking>;
using AVParkingList = std::vector<AVParkingRef>;

class AVTaxiSegment
{
public:
    /// A reservation of the segment by one traffic from blockTime on (seconds on the
    /// caller's clock); touch is when it was last set or refreshed.
    struct Block {
        int32_t id;
        int64_t blockTime;
        int64_t touch;
    };

    /// Throws ks_exception when either node is null.
    AVTaxiSegment(AVTaxiNode* start, AVTaxiNode* end);

    AVTaxiNodeRef getStart() const { return AVTaxiNodeRef(_start); }
    AVTaxiNodeRef getEnd() const { return AVTaxiNodeRef(_end); }
    AVTaxiNode* start() const { return _start; }
    AVTaxiNode* end() const { return _end; }
    /// 1-based position in the network's list, after init; 0 before.
    int getIndex() const { return _index; }
    AVTaxiSegment* opposite() const { return _opposite; }

    /// Straight-line distance between the ends' cartesian positions, metres.
    double getLength() const;
    /// Initial geodesic course from start to end, degrees.
    double getHeading() const;
    /// The point halfway along the geodesic from start to end.
    KSGeod getCenter() const;

    /// Reserves the segment for `id` from blockTime; a second block of the same id keeps the
    /// earlier time and the later touch. The list stays sorted by block time.
    void block(int id, int64_t blockTime, int64_t now);
    /// Whether some block counts already (its block time lies before now).
    bool hasBlock(int64_t now) const;
    /// Drops the first block when it was not refreshed for more than 30 seconds (at most one
    /// per call).
    void unblock(int64_t now);
    const std::vector<Block>& blocks() const { return _blocks; }

private:
    friend class AVGroundNetwork;
    AVTaxiNode* _start;
    AVTaxiNode* _end;
    std::vector<Block> _blocks;
    int32_t _index = 0;
    AVTaxiSegment* _opposite = nullptr;
};

class AVTaxiRoute
{
public:
    AVTaxiRoute() = default;
    AVTaxiRoute(AVTaxiNodeList nodes, std::vector<int> routes, double distance, double cost);
    AVTaxiRoute(const AVTaxiRoute& other);
    AVTaxiRoute& operator=(const AVTaxiRoute& other);

    /// Steps along the route: the first node comes with its first segment index negated,
    /// every later node with the segment that led to it; false after the last node. Throws
    /// ks_range_exception "Misconfigured taxi route" when the counts disagree (as on the
    /// empty route).
    bool next(AVTaxiNodeRef& node, int& routeIndex);
    /// Number of nodes.
    size_t size() const { return _nodes.size(); }
    bool empty() const { return _nodes.empty(); }
    /// Physical length along the segments, metres.
    double getDistance() const { return _distance; }
    /// The search's cost: the length plus the parking and runway penalties entered.
    double getCost() const { return _cost; }
    const AVTaxiNodeList& nodes() const { return _nodes; }
    const std::vector<int>& routes() const { return _routes; }

private:
    AVTaxiNodeList _nodes;
    std::vector<int> _routes;
    double _distance = 0.0;
    double _cost = 0.0;
    size_t _currNode = 0;
    size_t _currRoute = 0;
};

class AVGroundNetwork
{
public:
    /// Search penalties, metres.
    static constexpr double kParkingPenalty = 10000.0;
    static constexpr double kRunwayPenalty = 1000.0;

    explicit AVGroundNetwork(const AVAirport* airport);
    ~AVGroundNetwork();
    AVGroundNetwork(const AVGroundNetwork&) = delete;
    AVGroundNetwork& operator=(const AVGroundNetwork&) = delete;

    const AVAirport* airport() const { return _airport; }
    void setVersion(int version) { _version = version; }
    int getVersion() const { return _version; }

    void addAwosFreq(int f) { _freqAwos.push_back(f); }
    void addUnicomFreq(int f) { _freqUnicom.push_back(f); }
    void addClearanceFreq(int f) { _freqClearance.push_back(f); }
    void addGroundFreq(int f) { _freqGround.push_back(f); }
    void addTowerFreq(int f) { _freqTower.push_back(f); }
    void addApproachFreq(int f) { _freqApproach.push_back(f); }
    const std::vector<int>& getAwosFrequencies() const { return _freqAwos; }
    const std::vector<int>& getUnicomFrequencies() const { return _freqUnicom; }
    const std::vector<int>& getClearanceFrequencies() const { return _freqClearance; }
    const std::vector<int>& getGroundFrequencies() const { return _freqGround; }
    const std::vector<int>& getTowerFrequencies() const { return _freqTower; }
    const std::vector<int>& getApproachFrequencies() const { return _freqApproach; }

    void addParking(const AVParkingRef& parking);
    /// A directed segment; both nodes join the node list when they are not in it yet.
    void addSegment(const AVTaxiNodeRef& from, const AVTaxiNodeRef& to);
    /// Numbers the segments and pairs each with its reverse; a second call is logged and
    /// changes nothing.
    void init();
    bool exists() const { return _exists; }

    const AVParkingList& allParkings() const { return _parkings; }
    /// Every node a segment uses and every parking, in order of first insertion.
    const AVTaxiNodeList& allNodes() const { return _nodes; }
    size_t numSegments() const { return _segments.size(); }

    AVTaxiNodeRef findNearestNode(const KSGeod& pos) const;
    /// The runway argument is not needed: every on-runway node is considered.
    AVTaxiNodeRef findNearestNodeOnRunway(const KSGeod& pos, const AVRunway* runway = nullptr) const;
    /// The nearest node that is neither a parking nor on a runway and lies at least marginM
    /// from the runway's centreline; null when none.
    AVTaxiNodeRef findNearestNodeOffRunway(const KSGeod& pos, const AVRunway* runway, double marginM) const;

    /// 1-based; null for 0 and past the end.
    AVTaxiSegment* getSegment(unsigned index) const;
    AVTaxiSegment* findOppositeSegment(unsigned index) const;
    /// The first segment from `from` (to `to`, when not null); null when from is null.
    AVTaxiSegment* findSegment(const AVTaxiNode* from, const AVTaxiNode* to) const;
    AVParkingRef findParkingByName(const std::string& name) const;
    /// The end nodes of the segments starting at the node, in segment order.
    AVTaxiNodeList findNeighbours(const AVTaxiNode* node) const;

    /// The cheapest route; the empty route when there is none (logged when `report`). Of
    /// routes of equal cost, the one through the nodes taken first, by their cost so far
    /// plus their straight-line distance to the end, then by the order they joined.
    /// Throws ks_exception for a null start or end.
    AVTaxiRoute findShortestRoute(const AVTaxiNode* start, const AVTaxiNode* end, bool report = true) const;

    /// Blocks every other segment that ends where `segment` ends; throws for a null segment.
    void blockSegmentsEndingAt(const AVTaxiSegment* segment, int id, int64_t blockTime, int64_t now);
    void unblockAllSegments(int64_t now);

private:
    void addNode(AVTaxiNode* node);
    void buildSearchGraph() const;
    std::string airportIdent() const;

    bool _exists = false;
    bool _initialized = false;
    int32_t _version = 0;
    std::vector<std::unique_ptr<AVTaxiSegment>> _segments;
    const AVAirport* _airport;
    AVParkingList _parkings;
    AVTaxiNodeList _nodes;
    std::vector<int> _freqAwos, _freqUnicom, _freqClearance, _freqGround, _freqTower, _freqApproach;

    // Position of each node in _nodes; the membership test of the building steps.
    std::unordered_map<const AVTaxiNode*, int> _slotOf;

    // The search graph: for node slot n, its outgoing steps are arcs[first[n] .. first[n+1]),
    // in segment order. The search reads only a step's cost and end (16 bytes a step);
    // the rest of a step, wanted only to write the route out, is kept beside it at the same
    // position.
    struct Arc {
        double cost;
        int to;
    };
    struct ArcTail {
        int from;
        int segment;  // position in _segments
        double length;
    };
    mutable bool _graphValid = false;
    mutable std::vector<int> _first;
    mutable std::vector<Arc> _arcs;
    mutable std::vector<ArcTail> _arcTails;
    // Scratch of the search, kept between searches; an entry counts only when its stamp is
    // the current search's.
    struct Label {
        double cost;
        int prevArc;
        uint32_t stamp;
    };
    mutable std::vector<Label> _labels;
    // Each node's earth-centred position, by slot: the search's distances to its target.
    mutable std::vector<KSVec3<double>> _carts;
    // The share of the straight-line distance to the target a waiting node is ordered by.
    static constexpr double kStraightShare = 1.0 - 1e-9;
    // That share of each node's distance to the current search's target, valid with its label.
    mutable std::vector<double> _ahead;
    // Each node's place in _heap while it waits there (-2 - its place in _far while it waits
    // there), else -1; apart from the labels, as the heap's moves write it on every step and
    // a dense array keeps it in few lines.
    // Valid for the nodes whose label is the current search's.
    mutable std::vector<int> _heapAt;
    mutable uint32_t _searchStamp = 0;
    // A waiting node's place in the order: its cost so far plus the distance left, as the
    // bits of that double, above its slot. Costs are never negative and never NaN and so
    // order as their bits do, the slot breaks ties (the lower first), and one unsigned
    // comparison of the pair orders two entries without a branch.
    __extension__ typedef unsigned __int128 WaitKey;
    // The nodes waiting to be settled, a 4-ary heap of their keys in which a node appears
    // once and moves up when its cost falls: the heap never holds more than the frontier,
    // and a pop walks half the levels of a binary heap. Sized for every node at the graph's
    // build (a node waits in one place at most), so the search keeps its own counts.
    mutable std::vector<WaitKey> _heap;
    // Entries waiting on at least the search's limit wait outside the heap, unordered, and are
    // brought in when the heap runs dry, the limit then raised a step past the least of them.
    // A penalised step (into a parking, onto a runway) lands far beyond the costs being
    // settled, and left in the heap such entries would deepen every walk down it; the step
    // is the smaller penalty's. Their place is kept in _heapAt as -2 - position. The heap's
    // entries all cost less than the limit and the far ones no less, so the settling order
    // is that of a single heap.
    static constexpr double kFarStep = kRunwayPenalty;
    static int farAt(size_t at) { return -2 - static_cast<int>(at); }
    static size_t farIndex(int waitingAt) { return static_cast<size_t>(-2 - waitingAt); }
    mutable std::vector<WaitKey> _far;
};
