/*
 * Answers an ATIS broadcast's questions from property nodes, in two ways. The report provider
 * reads named children of its subtree and converts units where needed. The live provider goes
 * through value(), which finds its node with ATISKeptNodes and tries a second path when the first
 * holds no value. ATISKeptNodes saves repeated path look-ups: find() tries the entry expected
 * next, while findKept() walks the entries or searches the tree and records the outcome. Nodes are
 * kept between calls, but their values are read afresh each time.
 */
#include "src/ATC/atis/atis_providers.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include <cstring>

namespace {

constexpr double kInhgToHpa = 3386.388640341 / 100.0;

int truncated(double v) { return static_cast<int>(v); }
/// Plus 0.5, truncated toward zero (-3.7 gives -3).
int roundedUp(double v) { return static_cast<int>(v + 0.5); }

} // namespace

// Must have returned true before the getters below that read the report are called: they use _root
// without testing it, while this one and stationId() accept a null subtree.
bool MetarPropertiesATISInformationProvider::hasData() const { return _root && _root->getBoolValue("valid", false); }
std::string MetarPropertiesATISInformationProvider::stationId() const
{
    return _root ? _root->getStringValue("station-id", "xxxx") : "xxxx";
}
int MetarPropertiesATISInformationProvider::issueTime() const
{
    // The remainders keep the result a clock time: hour 24 becomes 0 and minute 60 becomes 0, so
    // 14 and 5 give 1405.
    return (_root->getIntValue("hour", 0) % 24) * 100 + _root->getIntValue("minute", 0) % 60;
}
int MetarPropertiesATISInformationProvider::windDirectionDeg() const { return _root->getIntValue("base-wind-dir-deg", 0); }
int MetarPropertiesATISInformationProvider::windRangeFromDeg() const { return _root->getIntValue("base-wind-range-from", 0); }
int MetarPropertiesATISInformationProvider::windRangeToDeg() const { return _root->getIntValue("base-wind-range-to", 0); }
int MetarPropertiesATISInformationProvider::windSpeedKt() const { return _root->getIntValue("base-wind-speed-kt", 0); }
int MetarPropertiesATISInformationProvider::gustSpeedKt() const { return _root->getIntValue("gust-wind-speed-kt", 0); }
int MetarPropertiesATISInformationProvider::qnhHectopascal() const
{
    // Cut, not rounded: 29.94 inHg is 1013.88 hPa and gives 1013, where the live provider gives
    // 1014.
    return truncated(_root->getDoubleValue("pressure-inhg", 0) * kInhgToHpa);
}
double MetarPropertiesATISInformationProvider::qnhInchesHg() const { return _root->getDoubleValue("pressure-inhg", 0); }
bool MetarPropertiesATISInformationProvider::reportsCavok() const { return _root->getBoolValue("cavok", false); }
int MetarPropertiesATISInformationProvider::visibilityMetres() const { return _root->getIntValue("min-visibility-m", 0); }
std::string MetarPropertiesATISInformationProvider::phenomenaText() const { return _root->getStringValue("decoded", ""); }
int MetarPropertiesATISInformationProvider::temperatureDegC() const { return _root->getIntValue("temperature-degc", 0); }
int MetarPropertiesATISInformationProvider::dewpointDegC() const { return _root->getIntValue("dewpoint-degc", 0); }

std::map<int, std::string> MetarPropertiesATISInformationProvider::cloudLayers() const
{
    std::map<int, std::string> layers;
    // Made when missing, so the loop always has a node to list; a report without clouds then gives
    // an empty map.
    KSPropertyNode* clouds = _root->getNode("clouds", true);
    for (const KSPropertyNode_ptr& layer : clouds->getChildren("layer")) {
        const double base = layer->getDoubleValue("elevation-ft", -9999);
        // Drops layers at or below zero, including those without an elevation, which read -9999.
        // Layers covered "clear" stay in, unlike in the live provider.
        if (base > 0)
            layers[truncated(base)] = layer->getStringValue("coverage", "clear");
    }
    return layers;
}

CurrentWeatherATISInformationProvider::CurrentWeatherATISInformationProvider(const std::string& stationId)
    : _stationId(stationId), _environment(avGetNode("/environment"))
{
}

namespace {

// True for the base itself as well. A null node, or one whose parents no longer lead to the base,
// gives false, which makes the callers look its path up again.
bool hangsBelow(const KSPropertyNode* node, const KSPropertyNode* base)
{
    for (const KSPropertyNode* up = node; up; up = up->getParent())
        if (up == base)
            return true;
    return false;
}

} // namespace

KSPropertyNode* ATISKeptNodes::find(KSPropertyNode* base, const char* path, bool create)
{
    // The path asked next in the usual order, or the one asked last asked again: still below
    // the base and found, or not found with its way as it was. What nearly every call finds,
    // decided before the walk and the look-ups below are set up.
    const auto keptAt = [&](size_t at) { return at < _kept.size() && _kept[at].path == path ? &_kept[at] : nullptr; };
    const Kept* kept = keptAt(_next);
    // _next already points past the last hit, so a path asked twice running sits one entry before
    // it.
    if (!kept && _next > 0)
        kept = keptAt(_next - 1);
    if (kept && hangsBelow(kept->node.get(), base)) {
        const size_t next = size_t(kept - _kept.data()) + 1;
        if (kept->found) {
            _next = next;
            return kept->node.get();
        }
        // Only a plain look-up may trust a kept miss; with `create` the node has to be made, so
        // the call goes on to findKept().
        if (!create && kept->node->textChanges() == kept->changes) {
            _next = next;
            return nullptr;
        }
    }
    return findKept(base, path, create);
}

KSPropertyNode* ATISKeptNodes::findKept(KSPropertyNode* base, const char* path, bool create)
{
    Kept* kept = nullptr;
    if (_next < _kept.size() && _kept[_next].path == path)
        kept = &_kept[_next];
    else
        for (Kept& k : _kept)
            if (k.path == path) {
                kept = &k;
                break;
            }
    // A newly added path leaves _next alone: after a first round of new paths it is still 0, so
    // the second round starts in step with the first entry.
    if (kept)
        _next = size_t(kept - _kept.data()) + 1;
    if (kept && hangsBelow(kept->node.get(), base)) {
        if (kept->found)
            return kept->node.get();
        if (!create && kept->node->textChanges() == kept->changes)
            return nullptr;
    }
    if (!kept) {
        _kept.push_back({path, nullptr, 0, false});
        // Taken after the push, because growing the vector may move its entries.
        kept = &_kept.back();
    }
    // A stale entry is overwritten in place, so each path address keeps a single entry.
    if (KSPropertyNode* node = base->getNode(path, create)) {
        *kept = {path, node, 0, true};
        return node;
    }
    // The deepest node of the way that is there, whose children must change for the path to
    // lead somewhere.
    const std::string_view way(path);
    KSPropertyNode* deepest = nullptr;
    // Shortens the path one name at a time: "/sim/time/utc/hour" tries "/sim/time/utc",
    // "/sim/time", then "/sim". The leading slash at position 0 ends the loop.
    for (size_t slash = way.rfind('/'); !deepest && slash != std::string_view::npos && slash > 0;
         slash = way.rfind('/', slash - 1))
        deepest = base->getNode(way.substr(0, slash));
    if (!deepest)
        deepest = base;  // the path's first name is not there (the base of an absolute path is the root)
    *kept = {path, deepest, deepest->textChanges(), false};
    return nullptr;
}

// Needs a non-null _environment, which value() and cloudLayers() test before calling.
KSPropertyNode* CurrentWeatherATISInformationProvider::nodeAt(const char* path, bool create) const
{
    return _nodes.find(_environment.get(), path, create);
}

KSPropertyNode* CurrentWeatherATISInformationProvider::globalNodeAt(const char* path) const
{
    // The root is fetched on each call; should it be another node than before, the kept nodes fail
    // hangsBelow() and are looked up anew.
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    return root ? _globalNodes.find(root, path, false) : nullptr;
}

double CurrentWeatherATISInformationProvider::value(const char* path, const char* fallback) const
{
    if (!_environment)
        return 0.0;
    KSPropertyNode* node = nodeAt(path, false);
    // The fallback counts only if it holds a value itself; otherwise the first path is read after
    // all.
    if (!(node && node->hasValue()) && fallback)
        if (KSPropertyNode* other = nodeAt(fallback, false); other && other->hasValue())
            return other->getDoubleValue();
    // Making the node also turns its kept miss into a kept find, so later calls return it
    // directly.
    node = node ? node : nodeAt(path, true);
    return node ? node->getDoubleValue() : 0.0;
}

int CurrentWeatherATISInformationProvider::rounded(const char* path, const char* fallback) const
{
    return roundedUp(value(path, fallback));
}

int CurrentWeatherATISInformationProvider::issueTime() const
{
    // Issued at twenty past the hour, and at the half hour again.
    const KSPropertyNode* minute = globalNodeAt("/sim/time/utc/minute");
    const KSPropertyNode* hour = globalNodeAt("/sim/time/utc/hour");
    // The integer division gives 0 or 1 half hours: 14:10 gives 1420 and 14:47 gives 1450. Without
    // an hour node 12 is used.
    return (hour ? hour->getIntValue() : 12) * 100 + 20 + ((minute ? minute->getIntValue() : 0) / 30) * 30;
}

int CurrentWeatherATISInformationProvider::windDirectionDeg() const
{
    const int r = rounded("config/boundary/entry[0]/wind-from-heading-deg", "wind-from-heading-deg");
    // To the nearest ten degrees, halves upward: 234 gives 230 and 235 gives 240. North can come
    // out as 0 (from 4) or as 360 (from 357).
    return (r + 5) / 10 * 10;
}

int CurrentWeatherATISInformationProvider::windSpeedKt() const { return rounded("config/boundary/entry[0]/wind-speed-kt", "wind-speed-kt"); }
int CurrentWeatherATISInformationProvider::qnhHectopascal() const
{
    return roundedUp(value("pressure-sea-level-inhg") * kInhgToHpa);
}
double CurrentWeatherATISInformationProvider::qnhInchesHg() const { return value("pressure-sea-level-inhg"); }
int CurrentWeatherATISInformationProvider::visibilityMetres() const { return rounded("ground-visibility-m", "visibility-m"); }
int CurrentWeatherATISInformationProvider::temperatureDegC() const { return rounded("temperature-sea-level-degc"); }
int CurrentWeatherATISInformationProvider::dewpointDegC() const { return rounded("dewpoint-sea-level-degc"); }

std::map<int, std::string> CurrentWeatherATISInformationProvider::cloudLayers() const
{
    std::map<int, std::string> layers;
    if (!_environment)
        return layers;
    // Made when missing, so the child count below has a node to ask.
    KSPropertyNode* clouds = nodeAt("clouds", true);
    // The layers in their order among the children, as getChildren("layer") lists them (a
    // later layer of the same height wins), without a list made and counted each time.
    for (int i = 0, count = clouds->nChildren(); i < count; ++i) {
        const KSPropertyNode* layer = clouds->getChild(i);
        if (layer->getNameString() != "layer")
            continue;
        // The layer's own children by name, without a path to parse for each.
        const KSPropertyNode* coverageNode = layer->getChild("coverage");
        const char* coverage = coverageNode ? coverageNode->getStringValue() : "clear";
        // A layer without a coverage node counts as clear and is skipped too.
        if (std::strcmp(coverage, "clear") == 0)
            continue;
        const KSPropertyNode* baseNode = layer->getChild("elevation-ft");
        const double base = baseNode ? baseNode->getDoubleValue() : -9999;
        // Cuts the base down to whole hundreds of feet by integer division: 2570 becomes 25705,
        // then 25, then 2500. A base of 99 gives 0 and a missing one a negative key, and both are
        // dropped below. Layers at 2510 and 2590 share the key 2500.
        const int key = static_cast<int>((base + 0.5) * 10) / 1000 * 100;
        if (key > 0)
            layers[key] = coverage;
    }
    return layers;
}
