#include "src/Navaids/route/waypt.hpp"
#include "src/Navaids/route/node_keys.hpp"

#include "src/Navaids/route/airways.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/magvar.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <ctime>
#include <string_view>

namespace aerovane {

namespace {

constexpr double kMatchDistanceM = 100.0;
// Less than the smallest meridional radius of curvature of the ellipsoid (a (1 - e^2), about
// 6,335,439 m, at the equator), with room to spare for the inverse's rounding.
constexpr double kMeridianRadiusBelowM = 6.3e6;

// True when two positions lie further apart than the match distance by their latitudes
// alone: no path between two latitudes is shorter than the meridian arc between them, and
// that arc is at least the smallest meridional radius times the latitudes' difference. The
// fixes a plan compares are mostly that far apart, and the full inverse (some thousands of
// instructions) is then left out. Positions that are not valid (not finite, past a pole, a
// longitude beyond a turn) are left to the inverse, which answers (or fails) for them as it
// always has.
bool apartByLatitude(const KSGeod& a, const KSGeod& b)
{
    if (!a.isValid() || !b.isValid())
        return false;
    return std::fabs(a.getLatitudeRad() - b.getLatitudeRad()) * kMeridianRadiusBelowM > kMatchDistanceM;
}
constexpr double kMagvarUnknown = -1000.0;
constexpr double kRadToDegMagvar = 57.2957763671875;

// The flag bits a node stores, with their keys, in the order they are written.
struct StoredFlag {
    WayptFlag bit;
    std::string_view key;
};
constexpr StoredFlag kWrittenFirst[] = {{WayptFlag::overflight, "overflight"},
                                        {WayptFlag::departure, "departure"},
                                        {WayptFlag::arrival, "arrival"},
                                        {WayptFlag::approach, "approach"}};
constexpr StoredFlag kWrittenAfterAirway[] = {{WayptFlag::miss, "miss"}, {WayptFlag::generated, "generated"}};
constexpr StoredFlag kReadOrder[] = {{WayptFlag::generated, "generated"}, {WayptFlag::overflight, "overflight"},
                                     {WayptFlag::arrival, "arrival"},     {WayptFlag::approach, "approach"},
                                     {WayptFlag::departure, "departure"}, {WayptFlag::miss, "miss"}};

// The Julian date of the simulation clock; the wall clock's when no simulation runs (tools).
double currentJulianDate()
{
    if (theGlobalState)
        if (const KSTime* time = theGlobalState->getTimeOfDay())
            return time->julianDate();
    return static_cast<double>(std::time(nullptr)) / 86400.0 + 2440587.5;
}

} // namespace

RouteRestriction restrictFromString(const std::string& text)
{
    const std::string lower = keelson::strutils::lowercase(text);
    if (lower == "at")
        return RouteRestriction::at;
    if (lower == "above")
        return RouteRestriction::above;
    if (lower == "below")
        return RouteRestriction::below;
    if (lower == "none" || lower.empty())
        return RouteRestriction::none;
    if (lower == "mach")
        return RouteRestriction::mach;
    throw ks_io_exception("unknown restriction specification:" + lower, std::string("Route restrictFromString"));
}

std::string restrictToString(RouteRestriction kind)
{
    switch (kind) {
    case RouteRestriction::none:
        return "none";
    case RouteRestriction::at:
        return "at";
    case RouteRestriction::above:
        return "above";
    case RouteRestriction::below:
        return "below";
    case RouteRestriction::mach:
        return "mach";
    default:
        throw ks_exception("invalid route restriction", "Route restrictToString");
    }
}

double magvarDegAt(const KSGeod& pos) { return ksGetMagVar(pos, currentJulianDate()) * kRadToDegMagvar; }

bool isMachRestrict(RouteRestriction kind)
{
    return kind == RouteRestriction::mach || kind == RouteRestriction::computedMach;
}

Waypt::Waypt(RouteBase* owner) : _owner(owner) {}

Waypt::~Waypt() = default;

AVPositionedRef Waypt::source() const { return {}; }

std::string Waypt::ident() const { return {}; }

double Waypt::magvarDeg() const
{
    if (_magvarDeg == kMagvarUnknown)
        _magvarDeg = magvarDegAt(position());
    return _magvarDeg;
}

void Waypt::setAltitude(double feet, RouteRestriction kind)
{
    _altitudeFt = feet;
    _altRestrict = kind;
    noteChange();
}

void Waypt::setSpeed(double value, RouteRestriction kind)
{
    _speed = value;
    _speedRestrict = kind;
    noteChange();
}

void Waypt::setFlag(uint16_t mask, bool on)
{
    if (mask == 0)
        throw ks_range_exception("invalid waypoint flag set");
    _flags = uint16_t(_flags & ~mask);
    if (on)
        _flags = uint16_t(_flags | mask);
    noteChange();
}

bool Waypt::matches(const KSGeod& pos) const
{
    const KSGeod own = position();
    return !apartByLatitude(own, pos) && KSGeodesy::distanceM(own, pos) < kMatchDistanceM;
}

bool Waypt::matches(const Waypt* other) const
{
    return other && ident() == other->ident() && matches(other->position());
}

bool Waypt::matches(const AVPositioned* pos) const
{
    if (!pos)
        return false;
    if (const AVPositionedRef own = source())
        return own.get() == pos;
    return ident() == pos->ident() && matches(pos->geod());
}

bool Waypt::initFromProperties(const KSPropertyNode* node)
{
    // One pass over the node's keys (a plan file holds thousands of nodes); a key counts when
    // its first child of that name is there.
    noteChange();
    const KSPropertyNode* altRestrict = nullptr;
    const KSPropertyNode* speedRestrict = nullptr;
    for (const KSSharedPtr<KSPropertyNode>& child : node->getChildrenList()) {
        if (child->getIndex() != 0)
            continue;
        // Views: a length test settles most of the comparisons without reading the text.
        const std::string_view name = child->getNameString();
        if (name == "airway") {
            setFlag(WayptFlag::airway);
        } else if (name == "alt-restrict") {
            altRestrict = child.get();
        } else if (name == "speed-restrict") {
            speedRestrict = child.get();
        } else {
            for (const StoredFlag& f : kReadOrder)
                if (name == f.key) {
                    setFlag(f.bit, child->getBoolValue());
                    break;
                }
        }
    }
    if (altRestrict) {
        const double feet = keys::getDouble(node, "altitude-ft");
        if (isRouteAltitudeFt(feet)) {
            _altRestrict = restrictFromString(altRestrict->getStringValue());
            _altitudeFt = feet;
        } else {
            KS_LOG(KS_NAVAID, KS_ALERT, "waypoint " << keys::getString(node, "ident") << ": altitude-ft '"
                                                    << keys::getString(node, "altitude-ft") << "' refused: not a number from "
                                                    << kLowestRouteAltitudeFt << " to " << kHighestRouteAltitudeFt);
        }
    }
    if (speedRestrict) {
        _speedRestrict = restrictFromString(speedRestrict->getStringValue());
        _speed = keys::getDouble(node, "speed");
    }
    return true;
}

void Waypt::writeToProperties(WayptKeys& node) const
{
    for (const StoredFlag& f : kWrittenFirst)
        if (flag(f.bit))
            keys::setBool(node, f.key, true);
    if (flag(WayptFlag::airway) && _owner) {
        keys::setString(node, "airway", _owner->ident());
        // Only airways carry a network level; another owner writes none.
        if (const auto* way = dynamic_cast<const Airway*>(_owner))
            keys::setInt(node, "network", way->network());
    }
    for (const StoredFlag& f : kWrittenAfterAirway)
        if (flag(f.bit))
            keys::setBool(node, f.key, true);
    if (_altRestrict != RouteRestriction::none) {
        keys::setString(node, "alt-restrict", restrictToString(_altRestrict));
        keys::setDouble(node, "altitude-ft", _altitudeFt);
    }
    if (_speedRestrict != RouteRestriction::none) {
        keys::setString(node, "speed-restrict", restrictToString(_speedRestrict));
        keys::setDouble(node, "speed", _speed);
    }
}

void Waypt::saveAsNode(KSPropertyNode* node) const
{
    keys::NodeKeys keys(node);
    saveAsKeys(keys);
}

void Waypt::saveAsKeys(WayptKeys& keys) const
{
    keys.setString("type", type());
    writeToProperties(keys);
}

WayptRef Waypt::createFromProperties(RouteBase* owner, const KSPropertyNode* node)
{
    if (!node || !keys::has(node, "type")) {
        KS_LOG(KS_GENERAL, KS_WARN, "Bad waypoint node: missing type");
        return {};
    }
    const std::string typeName = keys::getString(node, "type");
    // A node that cannot be read (unknown type, bad restriction text, unknown airport) is
    // left out; the caller goes on with the next one.
    try {
        if (keys::has(node, "airway")) {
            KSSharedPtr<Airway> way = Airway::findByIdent(keys::getString(node, "airway"),
                                                          keys::getInt(node, "network", 0));
            if (way)
                owner = way.get();
        }
        WayptRef result = createInstance(owner, typeName);
        if (result->initFromProperties(node))
            return result;
        KS_LOG(KS_GENERAL, KS_WARN, "failed to create waypoint, trying basic");
        WayptRef basic = createInstance(owner, "basic");
        if (basic->initFromProperties(node))
            return basic;
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_WARN, e.getMessage() << " (waypoint node " << node->getPath() << " left out)");
    }
    return {};
}

} // namespace aerovane
