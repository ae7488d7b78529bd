/*
 * Turns latitude and longitude texts below a map element into screen coordinates, and heading
 * nodes into rotations. Tree events register nodes in _geo_nodes and _hdg_nodes; value changes
 * join two neighbouring geo nodes into one shared GeoNodePair and mark it dirty. Projecting waits
 * for updateImpl, which lists the complete pairs, parses the dirty ones and writes two output
 * nodes beside the sources, while headings are written at once. Changed projection settings set
 * _projection_dirty, so the next update also rewrites clean pairs. Writing an output can re-enter
 * this class, hence _echo and _walking.
 */
#include "keelson/canvas/elements/map.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/startup_tables.hpp"

#include <algorithm>

namespace keelson::canvas {

namespace {

constexpr double degToRad = 3.141592653589793 / 180;

std::string describe(const KSPropertyNode* node)
{
    return std::string(" (") + node->getStringValue() + ", " + node->getPath() + ")";
}

} // namespace

const std::string Map::TYPE_NAME = names::MAP;

// --- the pair ----------------------------------------------------------------------------

void GeoNodePair::setNodeLat(KSPropertyNode* node)
{
    // A node plays one part at a time: if it was the longitude until now, that side becomes
    // missing, so a text that changed kind cannot pair the node with itself.
    latNode = node;
    status &= static_cast<uint8_t>(~LAT_MISSING);
    // The x output is found through the latitude node's parent and index, so the cached one is
    // void once that node changes.
    xTarget = nullptr;
    if (node == lonNode) {
        lonNode = nullptr;
        status |= LON_MISSING;
    }
}

void GeoNodePair::setNodeLon(KSPropertyNode* node)
{
    lonNode = node;
    status &= static_cast<uint8_t>(~LON_MISSING);
    yTarget = nullptr;
    if (node == latNode) {
        latNode = nullptr;
        status |= LAT_MISSING;
    }
}

void GeoNodePair::setTargetName(const std::string& name)
{
    targetName = name;
    // The stripped name can itself be a geo name or the heading name. Writes to such an output
    // must run through valueChanged's checks, so just the other names count as plain and get the
    // _echo shortcut.
    plainTarget = !isGeoName(name) && name != names::HDG;
    xTarget = nullptr;
    yTarget = nullptr;
}

bool GeoNodePair::targets(KSPropertyNode*& x, KSPropertyNode*& y)
{
    // Outputs keep the indices of their sources: with the latitude at index 2 and the longitude at
    // 3, x is targetName[2] and y is targetName[3]. While a source is missing, x and y are left
    // untouched.
    if (!latNode || !lonNode)
        return false;
    if (!xTarget)
        xTarget = latNode->getParent()->getChild(targetName, latNode->getIndex(), true);
    if (!yTarget)
        yTarget = lonNode->getParent()->getChild(targetName, lonNode->getIndex(), true);
    x = xTarget.get();
    y = yTarget.get();
    return true;
}

void GeoNodePair::forget(const KSPropertyNode* node)
{
    // Cached targets may stay behind: targets refuses an incomplete pair, and setNodeLat or
    // setNodeLon drops the old one when a node is taken again.
    if (node == latNode) {
        latNode = nullptr;
        status |= LAT_MISSING;
    }
    if (node == lonNode) {
        lonNode = nullptr;
        status |= LON_MISSING;
    }
}

// --- the map -----------------------------------------------------------------------------

Map::Map(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle, Element* parent)
    : Group(canvas, node, parentStyle, parent)
{
    // Has to come before pairSubtree, whose turn calls read the projection's heading.
    updateProjection(node ? node->getChild(names::PROJECTION) : nullptr);
    if (node) {
        // The whole subtree is registered before pairing starts, because geoNodeChanged looks the
        // partner up in _geo_nodes and a later sibling would not be there yet in a single pass.
        adoptSubtree(node);
        pairSubtree(node);
    }
}

Map::~Map() = default;

void Map::updateProjection(const KSPropertyNode* type)
{
    if (type && type->getStringValue() == names::WEB_MERCATOR)
        _projection = std::make_unique<WebMercatorProjection>();
    else
        _projection = std::make_unique<SansonFlamsteedProjection>();
    // The new object knows none of the settings, so they are read again from the map's properties.
    // Missing reference coordinates count as 0; a missing heading or range leaves the projection's
    // own default.
    const KSPropertyNode* props = _node.get();
    if (props) {
        _projection->setWorldPosition(props->getDoubleValue(names::REF_LAT, 0), props->getDoubleValue(names::REF_LON, 0));
        if (const KSPropertyNode* hdg = props->getChild(names::HDG))
            _projection->setOrientation(hdg->getFloatValue());
        if (const KSPropertyNode* screen = props->getChild(names::SCREEN_RANGE))
            _projection->setScreenRange(screen->getDoubleValue());
        if (const KSPropertyNode* range = props->getChild(names::RANGE))
            setRange(range->getDoubleValue());
    }
    _projection_dirty = true;
}

void Map::setRange(double range)
{
    // The property is not written back, so after a refusal it can differ from the range in use.
    if (!_projection->setRange(range))
        KS_LOG(KS_GENERAL, KS_WARN,
               "canvas::Map: range " << range << " refused, it must be greater than 0; keeping " << _projection->range());
}

void Map::setHeading(float heading)
{
    // Must precede the loop, since turn reads the heading back from the projection.
    _projection->setOrientation(heading);
    for (KSPropertyNode* hdg : _hdg_nodes)
        turn(hdg);
}

void Map::turn(KSPropertyNode* hdg)
{
    // A node heading of 90 under a map heading of 30 gives 60 degrees, stored as about 1.047
    // radians.
    const float rot = (hdg->getFloatValue() - _projection->heading()) * 3.1415927f / 180.0f;
    hdg->getParent()->getChild(names::TF, 0, true)->getChild("rot", 0, true)->setFloatValue(rot);
}

void Map::childChanged(KSPropertyNode* child)
{
    if (child->getParent() != _node.get()) {
        Group::childChanged(child);
        return;
    }
    const std::string& name = child->getNameString();
    if (name == names::REF_LAT || name == names::REF_LON)
        _projection->setWorldPosition(_node->getDoubleValue(names::REF_LAT, 0), _node->getDoubleValue(names::REF_LON, 0));
    else if (name == names::HDG)
        setHeading(child->getFloatValue());
    else if (name == names::RANGE)
        setRange(child->getDoubleValue());
    else if (name == names::SCREEN_RANGE)
        _projection->setScreenRange(child->getDoubleValue());
    else if (name == names::PROJECTION)
        updateProjection(child);
    else {
        // Other names return before the dirty mark and so cause no reprojection.
        Group::childChanged(child);
        return;
    }
    _projection_dirty = true;
}

void Map::addNode(KSPropertyNode* parent, KSPropertyNode* child)
{
    if (isGeoName(child->getNameString())) {
        auto pair = std::make_shared<GeoNodePair>();
        // A geo node starts with a pair of its own; geoNodeChanged later lets two nodes share one.
        pair->order = ++_pairs_made;
        _geo_nodes[child] = std::move(pair);
        _pairs_stale = true;
    } else if (parent != _node.get() && child->getNameString() == names::HDG)
        _hdg_nodes.insert(child);
}

void Map::adoptSubtree(KSPropertyNode* node)
{
    for (int i = 0; i < node->nChildren(); ++i) {
        KSPropertyNode* child = node->getChild(i);
        addNode(node, child);
        adoptSubtree(child);
    }
}

void Map::pairSubtree(KSPropertyNode* node)
{
    for (int i = 0; i < node->nChildren(); ++i) {
        KSPropertyNode* child = node->getChild(i);
        // Nodes without a value are passed over, as geoNodeChanged would log them as invalid. If a
        // latitude's visit already completed the pair, the visit to its longitude just marks it
        // dirty again.
        if (node != _node.get() && isGeoName(child->getNameString()) && child->hasValue())
            geoNodeChanged(child);
        else if (child->getNameString() == names::HDG && _hdg_nodes.count(child))
            turn(child);
        pairSubtree(child);
    }
}

void Map::childAdded(KSPropertyNode* parent, KSPropertyNode* child)
{
    const std::string& name = child->getNameString();
    // A geo or heading node is only registered here; valueChanged pairs or turns it when its value
    // changes.
    if (isGeoName(name) || (parent != _node.get() && name == names::HDG)) {
        addNode(parent, child);
        return;
    }
    Element::childAdded(parent, child);
    // A subtree added at once (a copied element) brings its positions along.
    if (child->nChildren() > 0) {
        adoptSubtree(child);
        pairSubtree(child);
    }
}

void Map::purgeSubtree(KSPropertyNode* node)
{
    auto it = _geo_nodes.find(node);
    if (it != _geo_nodes.end()) {
        // The partner's entry may still hold this pair, so the node is taken out of it; the
        // missing bit also makes an update that is walking the old list skip it.
        it->second->forget(node);
        _geo_nodes.erase(it);
        _pairs_stale = true;
    }
    _hdg_nodes.erase(node);
    for (int i = 0; i < node->nChildren(); ++i)
        purgeSubtree(node->getChild(i));
}

void Map::childRemoved(KSPropertyNode* parent, KSPropertyNode* child)
{
    const std::string& name = child->getNameString();
    if (isGeoName(name)) {
        purgeSubtree(child);
        return;
    }
    if (parent != _node.get() && name == names::HDG) {
        _hdg_nodes.erase(child);
        // Takes back the transform node that turn creates for a heading.
        parent->removeChild(names::TF, 0);
        return;
    }
    // Positions below a removed element go with it.
    purgeSubtree(child);
    Group::childRemoved(parent, child);
}

void Map::valueChanged(KSPropertyNode* node)
{
    KSPropertyNode* parent = node->getParent();
    if (parent == _node.get()) {
        Element::valueChanged(node);
        return;
    }
    // The update's own write of an output: no geo or heading node, so none of their checks.
    if (node == _echo) {
        Element::valueChanged(node);
        return;
    }
    const std::string& name = node->getNameString();
    if (isGeoName(name))
        geoNodeChanged(node);
    else if (name == names::HDG)
        turn(node);
    else
        Element::valueChanged(node);
}

void Map::geoNodeChanged(KSPropertyNode* node)
{
    auto it = _geo_nodes.find(node);
    if (it == _geo_nodes.end()) {
        KS_LOG(KS_GENERAL, KS_WARN, "GeoNode not found!" << describe(node));
        return;
    }
    std::shared_ptr<GeoNodePair> pair = it->second;
    // The state before this change decides. A complete pair needs no more than the dirty mark, as
    // updateImpl parses the texts, so several changes between two updates cost one projection. An
    // incomplete pair goes on to look for its other half.
    const uint8_t before = pair->status;
    pair->status |= GeoNodePair::DIRTY;
    if (!(before & (GeoNodePair::LAT_MISSING | GeoNodePair::LON_MISSING)))
        return;

    const std::optional<GeoCoord> coord = parseGeoCoord(node->getStringValue());
    if (!coord) {
        KS_LOG(KS_GENERAL, KS_WARN, "Invalid geo coord" << describe(node));
        return;
    }
    const bool isLat = coord->kind == GeoCoord::Kind::Latitude;
    _pairs_stale = true;
    if (isLat)
        pair->setNodeLat(node);
    else
        pair->setNodeLon(node);
    // The latitude must directly precede its longitude: a latitude at index 2 looks at 3, a
    // longitude at 3 looks at 2, and a longitude at 0 has no partner.
    const int partnerIndex = node->getIndex() + (isLat ? 1 : -1);
    if (partnerIndex < 0)
        return;
    KSPropertyNode* partner = node->getParent()->getChild(node->getNameString(), partnerIndex);
    if (!partner)
        return;
    // If the partner does not parse yet or is of the same kind, this pair keeps its half, and the
    // partner's own change tries again from the other side.
    const std::optional<GeoCoord> other = parseGeoCoord(partner->getStringValue());
    if (!other || other->kind == coord->kind)
        return;
    auto partnerEntry = _geo_nodes.find(partner);
    if (partnerEntry == _geo_nodes.end()) {
        KS_LOG(KS_GENERAL, KS_WARN, "other geo node not found!" << describe(node));
        return;
    }
    // The partner leaves the pair it was in (its node kind changed since): a pair names only
    // nodes whose entries hold it, so a node's removal finds every pair that knows it.
    if (partnerEntry->second != pair) {
        // If index 0 got its latitude first and index 1 its longitude later, the pair of index 1
        // wins: the pair of index 0 loses its node, and both entries then hold the same pair.
        partnerEntry->second->forget(partner);
        partnerEntry->second = pair;
    }
    if (isLat)
        pair->setNodeLon(partner);
    else
        pair->setNodeLat(partner);
    const std::string& name = node->getNameString();
    pair->setTargetName(name.substr(0, name.size() - names::GEO_SUFFIX.size()));
}

void Map::listPairs()
{
    _pairs.clear();
    for (const auto& [node, pair] : _geo_nodes)
        if (!(pair->status & (GeoNodePair::LAT_MISSING | GeoNodePair::LON_MISSING)))
            _pairs.push_back(pair);
    // Both nodes' entries hold a complete pair: sorted by making, its two copies are adjacent.
    std::sort(_pairs.begin(), _pairs.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
    _pairs.erase(std::unique(_pairs.begin(), _pairs.end()), _pairs.end());
    _pairs_stale = false;
}

void Map::position(GeoNodePair& pair)
{
    KSPropertyNode* x = nullptr;
    KSPropertyNode* y = nullptr;
    if (!pair.targets(x, y))
        return;
    const auto [screenX, screenY] = _projection->worldToScreen(pair.lat, pair.lon);
    // Names the node about to be written, so that valueChanged, called during the write, passes it
    // straight on.
    _echo = pair.plainTarget ? x : nullptr;
    x->setDoubleValue(static_cast<float>(screenX));
    // A listener of x may have changed the pair: take its output anew.
    if (pair.targets(x, y)) {
        _echo = pair.plainTarget ? y : nullptr;
        y->setDoubleValue(static_cast<float>(screenY));
    }
    // Cleared so that a later write to the same node by someone else gets the full checks.
    _echo = nullptr;
}

void Map::updateImpl(double dt)
{
    Group::updateImpl(dt);
    // A listener of an output that updates the map again leaves the walk to this one.
    if (_walking)
        return;
    // Must stay behind the _walking test: a rebuild from a nested update would change the list
    // under the outer loop.
    if (_pairs_stale)
        listPairs();
    struct Walk {
        bool& walking;
        explicit Walk(bool& w) : walking(w) { walking = true; }
        // The destructor resets the flag even if a listener throws; otherwise later updates would
        // skip the walk for good.
        ~Walk() { walking = false; }
    } walk(_walking);
    // Listeners heard on the way may pair, part or drop nodes: the list itself stays as it
    // is until the next update, and each pair's state is looked at when its turn comes.
    for (size_t i = 0; i < _pairs.size(); ++i) {
        // The list shares ownership of its pairs, so this reference stays valid even if a listener
        // removes both nodes.
        GeoNodePair& pair = *_pairs[i];
        if (pair.status & (GeoNodePair::LAT_MISSING | GeoNodePair::LON_MISSING))
            continue;
        if (!(pair.status & GeoNodePair::DIRTY) && !_projection_dirty)
            continue;
        // A clean pair gets here because the projection changed; its stored lat and lon are reused
        // without parsing.
        if (pair.status & GeoNodePair::DIRTY) {
            const std::optional<GeoCoord> lat = parseGeoCoord(pair.latNode->getStringValue());
            const std::optional<GeoCoord> lon = parseGeoCoord(pair.lonNode->getStringValue());
            // A text that is bad or of the wrong kind leaves the outputs as they were and DIRTY
            // set, so the pair is tried again at each update until both texts fit.
            if (!lat || lat->kind != GeoCoord::Kind::Latitude || !lon || lon->kind != GeoCoord::Kind::Longitude)
                continue;
            pair.lat = lat->value;
            pair.lon = lon->value;
        }
        position(pair);
        pair.status &= static_cast<uint8_t>(~GeoNodePair::DIRTY);
    }
    _projection_dirty = false;
}

} // namespace keelson::canvas
