#pragma once
// The map element: a group whose descendants may give positions as geographic coordinates.
// A property named "NAME-geo" holding a latitude ("N47.5") at index i and a longitude
// ("E11.25") at index i + 1 of the same parent forms a point; at each update the map projects
// it around "ref-lat"/"ref-lon", scales it by "screen-range" over "range" and turns it by
// "hdg", and writes x to "NAME" at index i and y to "NAME" at index i + 1. An "hdg" below a
// child of the map turns its element relative to the map heading ("tf[0]/rot").
//
// Nodes already below the map when it is made count as added then.
//
// Hot path: after a range, position or heading change the update positions every pair. It
// walks a list holding each pair once, in the order the pairs were made (so the outputs of
// a path are made in index order too), rebuilt only when a geo node comes, goes or pairs
// anew; the map hears its own writes of the outputs back and knows them, so their echo
// skips the name checks a geo or heading node needs.
//
// Threads: main thread only.

#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/elements/map_projection.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace keelson::canvas {

/// A latitude node and a longitude node that make one point, and where its position goes.
class GeoNodePair
{
public:
    enum Status : uint8_t { LAT_MISSING = 1, LON_MISSING = 2, DIRTY = 4 };

    void setNodeLat(KSPropertyNode* node);
    void setNodeLon(KSPropertyNode* node);
    void setTargetName(const std::string& name);
    /// The output nodes, made when first needed; false while a node of the pair is missing.
    bool targets(KSPropertyNode*& x, KSPropertyNode*& y);
    /// Forgets `node` when it is one of the pair's (it is going away).
    void forget(const KSPropertyNode* node);

    uint8_t status = LAT_MISSING | LON_MISSING;
    KSPropertyNode* latNode = nullptr; // not owned: cleared by forget() before the node goes
    KSPropertyNode* lonNode = nullptr;
    std::string targetName;
    bool plainTarget = true; // the output name is neither a geo name nor "hdg"
    uint64_t order = 0;      // when the pair was made: the update list's order
    KSPropertyNode_ptr xTarget;
    KSPropertyNode_ptr yTarget;
    double lat = 0;
    double lon = 0;
};

class Map : public Group
{
public:
    static const std::string TYPE_NAME;

    Map(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle = {}, Element* parent = nullptr);
    ~Map() override;

    void childAdded(KSPropertyNode* parent, KSPropertyNode* child) override;
    void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) override;
    void valueChanged(KSPropertyNode* node) override;

    const HorizontalProjection& projection() const { return *_projection; }

protected:
    using Group::childAdded;
    using Group::childRemoved;
    void childChanged(KSPropertyNode* child) override;
    void updateImpl(double dt) override;

private:
    void updateProjection(const KSPropertyNode* type);
    void setRange(double range);
    void setHeading(float heading);
    void turn(KSPropertyNode* hdg);
    void geoNodeChanged(KSPropertyNode* node);
    /// Takes in the "-geo" and "hdg" nodes of a subtree added at once (or present at start).
    void adoptSubtree(KSPropertyNode* node);
    void pairSubtree(KSPropertyNode* node);
    /// Drops every table entry of `node` and the nodes below it.
    void purgeSubtree(KSPropertyNode* node);
    void addNode(KSPropertyNode* parent, KSPropertyNode* child);
    /// The pairs the table's entries hold, each once, in the order they were made.
    void listPairs();
    void position(GeoNodePair& pair);

    std::unordered_map<const KSPropertyNode*, std::shared_ptr<GeoNodePair>> _geo_nodes;
    std::unordered_set<KSPropertyNode*> _hdg_nodes;
    std::vector<std::shared_ptr<GeoNodePair>> _pairs; // listPairs(): valid while !_pairs_stale
    bool _pairs_stale = true;
    uint64_t _pairs_made = 0;
    KSPropertyNode* _echo = nullptr; // the output being written by the update, heard back
    std::unique_ptr<HorizontalProjection> _projection;
    bool _projection_dirty = true;
    bool _walking = false; // the update walks _pairs
};

} // namespace keelson::canvas
