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
// Threads: main thread only.

#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/elements/map_projection.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace keelson::canvas {

/// A latitude node and a longitude node that make one point, and where its position goes.
class GeoNodePair
{
public:
    enum Status : uint8_t { LAT_MISSING = 1, LON_MISSING = 2, DIRTY = 4 };

    void setNodeLat(KSPropertyNode* node);
    void setNodeLon(KSPropertyNode* node);
    void setTargetName(const std::string& name);
    void setScreenPos(float x, float y);
    /// Forgets `node` when it is one of the pair's (it is going away).
    void forget(const KSPropertyNode* node);

    uint8_t status = LAT_MISSING | LON_MISSING;
    KSPropertyNode* latNode = nullptr; // not owned: cleared by forget() before the node goes
    KSPropertyNode* lonNode = nullptr;
    std::string targetName;
    KSPropertyNode_ptr xTarget;
    KSPropertyNode_ptr yTarget;
    double lat = 0;
    double lon = 0;
    uint32_t lastUpdate = 0; // the map update that last positioned the pair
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

    std::unordered_map<const KSPropertyNode*, std::shared_ptr<GeoNodePair>> _geo_nodes;
    std::unordered_set<KSPropertyNode*> _hdg_nodes;
    std::unique_ptr<HorizontalProjection> _projection;
    bool _projection_dirty = true;
    uint32_t _update_count = 0;
};

} // namespace keelson::canvas
