/*
 * Holds the geometry and links of runways, helipads, taxiways and pavements. Points along or
 * beside a runway are computed on demand from its position and heading, so they follow
 * updateThreshold without further work. Links to the airport, the reciprocal runway and the ILS
 * are kept as row ids and loaded when asked for, while the glideslope is searched in the
 * navigation cache. Two free-standing calculations, the opposite ident and the signed heading
 * difference, need no cache.
 */
#include "src/Airports/runways.hpp"

#include "src/Airports/airport.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/math/geodesy.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

AVRunwayBase::AVRunwayBase(PositionedID guid, Type type, const std::string& ident, const KSGeod& pos,
                           double heading, double length, double width, int surfaceCode)
    : AVPositioned(guid, type, ident, pos), _heading(heading), _length(length), _width(width),
      _surfaceCode(surfaceCode)
{
}

const char* AVRunwayBase::surfaceName(int surfaceCode)
{
    switch (surfaceCode) {
    case 1: return "asphalt";
    case 2: return "concrete";
    case 3: return "turf";
    case 4: return "dirt";
    case 5: return "gravel";
    case 6: return "asphalt helipad";
    case 7: return "concrete helipad";
    case 8: return "turf helipad";
    case 9: return "dirt helipad";
    case 12: return "lakebed";
    default: return "unknown";
    }
}

// The helipad codes 6 and 7 do not count as hard here, although their names say asphalt and
// concrete.
bool AVRunwayBase::isHardSurface() const { return _surfaceCode == 1 || _surfaceCode == 2; }

KSGeod AVRunwayBase::pointOnCenterline(double offsetM) const
{
    const KSGeod& start = geod();
    KSGeod point = KSGeodesy::direct(start, _heading, offsetM);
    // The point takes the elevation of the runway's own position at any offset, so the centreline
    // is treated as level.
    point.setElevationM(start.getElevationM());
    return point;
}

// Goes along the centreline first and then at right angles to it; a positive lateral distance lies
// to the right of the heading.
KSGeod AVRunwayBase::pointOffCenterline(double offsetM, double lateralM) const
{
    const KSGeod centre = pointOnCenterline(offsetM);
    double course = _heading + 90.0;
    // Brings the course into 0 to 360: heading 300 gives 390, then 30.
    course -= 360.0 * std::floor(course / 360.0);
    // Rounding can turn a tiny negative course into exactly 360, which is the same direction as 0.
    if (course <= 0.0 || course >= 360.0)
        course = 0.0;
    return KSGeodesy::direct(centre, course, lateralM);
}

// The RUNWAY type given to the base is what the helpers in registrations.cpp test before they cast
// to AVRunway. The reciprocal and ILS ids are set after construction, when the row has them.
AVRunway::AVRunway(PositionedID guid, PositionedID airport, const std::string& ident, const KSGeod& pos,
                   double heading, double length, double width, double displacedThreshold, double stopway,
                   int surfaceCode)
    : AVRunwayBase(guid, RUNWAY, ident, pos, heading, length, width, surfaceCode), _airport(airport),
      _displacedThreshold(displacedThreshold), _stopway(stopway)
{
}

KSSharedPtr<AVAirport> AVRunway::airport() const { return loadById<AVAirport>(_airport); }

// Holding an id instead of a pointer means that two opposite runways do not keep each other alive.
KSSharedPtr<AVRunway> AVRunway::reciprocalRunway() const { return loadById<AVRunway>(_reciprocal); }

KSSharedPtr<AVNavRecord> AVRunway::ils() const { return loadById<AVNavRecord>(_ils); }

KSSharedPtr<AVNavRecord> AVRunway::glideslope() const
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return {};
    return loadById<AVNavRecord>(cache->findNavaidForRunway(guid(), GLIDESLOPE));
}

// A weighted sum for comparing runways. Length 3000, width 45, asphalt and an ILS with weights 1,
// 10, 100 and 1000 give 3000 + 450 + 300 + 1000 = 4750. The tiny addend keeps the score above zero
// when all weights are zero.
double AVRunway::score(double lengthWeight, double widthWeight, double surfaceWeight, double ilsWeight) const
{
    int surface = 1;
    if (_surfaceCode == 1 || _surfaceCode == 2)
        surface = 3;
    else if (_surfaceCode == 5 || _surfaceCode == 12)
        surface = 2;
    const int hasIls = _ils != 0 ? 1 : 0;
    return lengthWeight * _length + widthWeight * _width + surface * surfaceWeight + hasIls * ilsWeight + 1e-20;
}

std::string AVRunway::reciprocalIdent(const std::string& ident)
{
    if (!ident.empty() && (ident[0] == 'H' || ident[0] == 'h' || ident[0] == 'x'))
        return ident;

    // A one-digit designator is the two-digit one without its leading zero ("4L" is "04L").
    std::string canonical = ident;
    // The added zero also moves a side letter to the third place, where it is looked for below.
    if (canonical.size() == 1 || (canonical.size() >= 2 && !std::isdigit(static_cast<unsigned char>(canonical[1]))))
        canonical.insert(canonical.begin(), '0');

    int number = 0;
    for (std::size_t i = 0; i < 2 && i < canonical.size() && std::isdigit(static_cast<unsigned char>(canonical[i])); ++i)
        number = number * 10 + (canonical[i] - '0');
    int opposite = number + 18;
    // 27 becomes 45 and wraps to 44 % 36 + 1 = 9, so "27L" gives "09R". 18 becomes 36 and stays,
    // as there is no runway 00.
    if (opposite > 36)
        opposite = ((opposite - 1) % 36) + 1;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02i", opposite);
    std::string result = digits;
    // Left and right change places when seen from the other end; another letter, such as C, is
    // kept in upper case.
    if (canonical.size() == 3) {
        char side = static_cast<char>(std::toupper(static_cast<unsigned char>(canonical[2])));
        if (side == 'L')
            side = 'R';
        else if (side == 'R')
            side = 'L';
        result.push_back(side);
    }
    return result;
}

// Length, width and surface stay as constructed.
void AVRunway::updateThreshold(const KSGeod& pos, double heading, double displacedThreshold, double stopway)
{
    modifyPosition(pos);
    _heading = heading;
    _displacedThreshold = displacedThreshold;
    _stopway = stopway;
}

AVHelipad::AVHelipad(PositionedID guid, const std::string& ident, const KSGeod& pos, double heading, double length,
                     double width, int surfaceCode)
    : AVRunwayBase(guid, HELIPAD, ident, pos, heading, length, width, surfaceCode)
{
}

AVTaxiway::AVTaxiway(PositionedID guid, const std::string& ident, const KSGeod& pos, double heading, double length,
                     double width, int surfaceCode)
    : AVRunwayBase(guid, TAXIWAY, ident, pos, heading, length, width, surfaceCode)
{
}

AVPavement::AVPavement(PositionedID guid, const std::string& ident, const KSGeod& pos)
    : AVPositioned(guid, PAVEMENT, ident, pos)
{
}

void AVPavement::appendNode(const KSGeod& pos, bool close) { _nodes.push_back(new SimpleNode(pos, close)); }

void AVPavement::appendBezierNode(const KSGeod& pos, const KSGeod& control, bool close)
{
    // Both kinds of node share one list in the order of the calls, so they must be appended in
    // sequence.
    _nodes.push_back(new BezierNode(pos, control, close));
}

// The result lies from -180 up to but not including 180: 350 and 10 give 340, then -20, and an
// exact 180 becomes -180.
double headingDifferenceDeg(double a, double b)
{
    double d = a - b;
    while (d >= 180.0)
        d -= 360.0;
    while (d < -180.0)
        d += 360.0;
    return d;
}
