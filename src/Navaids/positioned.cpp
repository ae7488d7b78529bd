/*
 * Turns type codes to names and back, keeps an object's geodetic and cartesian positions in step,
 * and builds the type filters that searches use. A filter spec is split at commas, each piece goes
 * through typeFromName to a code, and addType folds that code into a list, a range and a bit mask.
 * The list decides pass(), while the range and mask summarise it for searches. The range tests
 * rely on the numeric order of the type codes.
 */
#include "src/Navaids/positioned.hpp"
#include "src/Navaids/octree.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <array>
#include <utility>

namespace {

// Names here must be lower case, because typeFromName compares them with lower-cased input.
struct TypeName {
    const char* name;
    AVPositioned::Type type;
};

// Every name typeFromName accepts (after lower-casing).
constexpr std::array kAcceptedNames{
    TypeName{"any", AVPositioned::INVALID},
    TypeName{"all", AVPositioned::INVALID},
    TypeName{"airport", AVPositioned::AIRPORT},
    TypeName{"apt", AVPositioned::AIRPORT},
    TypeName{"arpt", AVPositioned::AIRPORT},
    TypeName{"heliport", AVPositioned::HELIPORT},
    TypeName{"seaport", AVPositioned::SEAPORT},
    TypeName{"runway", AVPositioned::RUNWAY},
    TypeName{"rwy", AVPositioned::RUNWAY},
    TypeName{"helipad", AVPositioned::HELIPAD},
    TypeName{"taxiway", AVPositioned::TAXIWAY},
    TypeName{"pavement", AVPositioned::PAVEMENT},
    TypeName{"wpt", AVPositioned::WAYPOINT},
    TypeName{"waypoint", AVPositioned::WAYPOINT},
    TypeName{"fix", AVPositioned::FIX},
    TypeName{"ndb", AVPositioned::NDB},
    TypeName{"vor", AVPositioned::VOR},
    TypeName{"ils", AVPositioned::ILS},
    TypeName{"loc", AVPositioned::LOCALIZER},
    TypeName{"localizer", AVPositioned::LOCALIZER},
    TypeName{"gs", AVPositioned::GLIDESLOPE},
    TypeName{"om", AVPositioned::OUTER_MARKER},
    TypeName{"outer-marker", AVPositioned::OUTER_MARKER},
    TypeName{"mm", AVPositioned::MIDDLE_MARKER},
    TypeName{"middle-marker", AVPositioned::MIDDLE_MARKER},
    TypeName{"im", AVPositioned::INNER_MARKER},
    TypeName{"inner-marker", AVPositioned::INNER_MARKER},
    TypeName{"dme", AVPositioned::DME},
    TypeName{"tacan", AVPositioned::TACAN},
    TypeName{"mobile-tacan", AVPositioned::MOBILE_TACAN},
    TypeName{"obstacle", AVPositioned::OBSTACLE},
    TypeName{"ground", AVPositioned::GROUND},
    TypeName{"gnd", AVPositioned::GROUND},
    TypeName{"tower", AVPositioned::TOWER},
    TypeName{"twr", AVPositioned::TOWER},
    TypeName{"atis", AVPositioned::ATIS},
    TypeName{"awos", AVPositioned::AWOS},
    TypeName{"approach", AVPositioned::APPROACH_DEPARTURE},
    TypeName{"departure", AVPositioned::APPROACH_DEPARTURE},
    TypeName{"clearance", AVPositioned::CLEARANCE},
    TypeName{"unicom", AVPositioned::UNICOM},
    TypeName{"parking", AVPositioned::PARKING_STAND},
    TypeName{"parking-stand", AVPositioned::PARKING_STAND},
    TypeName{"taxi-node", AVPositioned::TAXI_NODE},
    TypeName{"country", AVPositioned::COUNTRY},
    TypeName{"city", AVPositioned::CITY},
    TypeName{"town", AVPositioned::TOWN},
    TypeName{"village", AVPositioned::VILLAGE},
};

// Display names by code; null where the code has none ("unknown").
constexpr std::array<const char*, AVPositioned::TYPE_COUNT> kDisplayNames{
    nullptr,      "airport", "heliport", "seaport", "runway",       "helipad",      "taxiway",
    "pavement",   "waypoint", "fix",     "NDB",     "VOR",          "ILS",          "localizer",
    "glideslope", "outer-marker", "middle-marker", "inner-marker", "dme", "tacan",  nullptr,
    nullptr,      nullptr,   "ground",   "tower",   "atis",         "awos",         "approach-departure",
    nullptr,      "clearance", "unicom", "parking stand", "taxi-node", "country",   "city",
    "town",       "village",
};

// Longitude and latitude of a cleared position: 999 degrees in radians.
constexpr double kClearedRad = 999.0 * keelson::geo::kDegToRad;

} // namespace

// The cartesian form is worked out here so that cart() is a plain read. Unlike setPosition,
// construction does not notify the octree.
AVPositioned::AVPositioned(PositionedID guid, Type type, const std::string& ident, const KSGeod& pos)
    : _guid(guid), _type(type), _ident(ident), _position(pos), _cart(KSVec3<double>::fromGeod(pos))
{
}

AVPositioned::~AVPositioned() = default;

// Both forms are replaced before the octree is told, so whatever reacts to the note finds them in
// agreement.
void AVPositioned::setPosition(const KSGeod& pos)
{
    _position = pos;
    _cart = KSVec3<double>::fromGeod(pos);
    aerovane::Octree::notePositionChanged();
}

void AVPositioned::clearPosition()
{
    _position = KSGeod::fromRadM(kClearedRad, kClearedRad, 0.0);
    // Set directly, because converting 999 degrees would give an ordinary-looking point on the
    // earth's surface: the trig functions wrap it round.
    _cart = KSVec3<double>(0.0, 0.0, 0.0);
    aerovane::Octree::notePositionChanged();
}

const char* AVPositioned::nameForType(Type type)
{
    // The range test must come before the table lookup. Codes inside the range can still have no
    // name, such as 20 (MOBILE_TACAN) or 28, which has no enumerator.
    if (type < 0 || type >= TYPE_COUNT || !kDisplayNames[type])
        return "unknown";
    return kDisplayNames[type];
}

AVPositioned::Type AVPositioned::typeFromName(const std::string& name)
{
    if (name.empty())
        return INVALID;
    const std::string lower = keelson::strutils::lowercase(name);
    for (const TypeName& entry : kAcceptedNames)
        if (lower == entry.name)
            return entry.type;
    // Only unknown names get here. "any" and "all" are in the table, so they return the same
    // INVALID without a warning.
    KS_LOG(KS_NAVAID, KS_WARN, "AVPositioned::typeFromName: couldn't match:" << name);
    return INVALID;
}

bool AVPositioned::isAirportType(const AVPositioned* pos)
{
    // Holds only while AIRPORT, HELIPORT and SEAPORT stay consecutive (1 to 3).
    return pos && pos->type() >= AIRPORT && pos->type() <= SEAPORT;
}

bool AVPositioned::isNavaidType(const AVPositioned* pos)
{
    if (!pos)
        return false;
    const Type t = pos->type();
    // Codes 10 to 14, 18 and 19 count as navaids; the markers (15 to 17) and MOBILE_TACAN (20) do
    // not.
    return (t >= NDB && t <= GLIDESLOPE) || t == DME || t == TACAN;
}

bool AVPositioned::isRunwayType(const AVPositioned* pos) { return pos && pos->type() == RUNWAY; }

AVPositioned::TypeFilter::TypeFilter(Type type) { addType(type); }

AVPositioned::TypeFilter::TypeFilter(const std::vector<Type>& types)
{
    for (Type t : types)
        addType(t);
}

AVPositioned::TypeFilter::TypeFilter(const std::string& spec)
{
    if (spec.empty())
        throw ks_format_exception("empty filter spec:", spec, "");
    // "vor,ndb" gives the list 11, 10, the range 10 to 11 and the mask 0xC00. In "any,vor" the
    // first name adds nothing, so the filter passes VOR alone.
    for (const std::string& piece : keelson::strutils::split(spec, ","))
        addType(typeFromName(piece));
}

void AVPositioned::TypeFilter::addType(Type type)
{
    if (type == INVALID)
        return;
    _types.push_back(type);
    // A code without a bit in the mask still joins the list, so pass() matches it. The flag is
    // never set back to true.
    if (type < 0 || type >= 64)
        _maskHoldsAll = false;
    else
        _typeMask |= uint64_t(1) << type;
    // The minimum starts at TYPE_COUNT and the maximum at INVALID, so the first type up to VILLAGE
    // sets both.
    if (type < _minType)
        _minType = type;
    if (type > _maxType)
        _maxType = type;
}

// The list is compared, not the range: with AIRPORT and SEAPORT listed, a HELIPORT lies inside the
// range but is refused. The object must not be null.
bool AVPositioned::TypeFilter::pass(AVPositioned* pos) const
{
    if (_types.empty())
        return true;
    for (Type t : _types)
        if (pos->type() == t)
            return true;
    return false;
}

// The constant false becomes the result of checkFilter, which calls this only once its range test
// has failed.
bool rejectInvalidFilter()
{
    KS_LOG(KS_GENERAL, KS_WARN, "invalid positioned filter specified");
    return false;
}
