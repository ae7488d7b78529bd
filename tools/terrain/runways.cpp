/*
 * Turns rows of a runway CSV into sloping runway planes, terrain heights bent to meet them, and
 * airport meshes with paint and lights. readRunways filters the rows, runwayPlanes gives both ends
 * an elevation, and the planes then feed FlattenedField, which reshapes the ground, and
 * meshAirport, which draws on top of it. Both interpolate linearly between the same two end
 * elevations, which is what keeps ground and strip together. The mesh functions append to one
 * shared object, storing points relative to its centre, so the centre has to be set before the
 * first point and the strips have to be built before lights and paint.
 */
#include "tools/terrain/runways.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/landdb/tex_coords.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace vanesim::terrain {

namespace {

// Metres in a foot; the list's widths, elevations and displaced thresholds are in feet.
constexpr double kFeet = 0.3048;
// Longest strip quad along a runway: a flat quad is a chord of the curved earth, and short ones
// keep its sag far below the paint's 3 cm clearance.
constexpr double kMaxQuadM = 100;
// The WGS84 ellipsoid's semi-major axis in metres, and below it the square of its first
// eccentricity.
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84E2 = 6.69437999014e-3;

/// The fields of one CSV line; quoted fields may hold commas and doubled quotes.
std::vector<std::string> csvFields(const std::string& line)
{
    // Starts with one empty field, so a line with n commas outside quotes gives n + 1 fields, and
    // an empty line gives one.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Has to be tested before the closing quote: inside quotes, two in a row stand for one
            // literal quote and the field goes on.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // A trailing comma therefore still yields a last, empty field, which keeps the column
            // numbers aligned with the header.
            fields.emplace_back();
        } else if (c != '\r') {
            // Carriage returns are dropped, or in a file with CRLF line ends the last header name
            // would not match its column.
            fields.back() += c;
        }
    }
    return fields;
}

// Accepts 1 to 16 ASCII letters, digits or hyphens. Dots, slashes and spaces are refused, so an
// accepted ident holds no path separator.
bool goodIdent(const std::string& ident)
{
    if (ident.empty() || ident.size() > 16)
        return false;
    return std::all_of(ident.begin(), ident.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

/// Metres per degree of longitude and of latitude at a latitude (WGS84).
void metresPerDegree(double latDeg, double& perLon, double& perLat)
{
    const double s = std::sin(latDeg * M_PI / 180), c = std::cos(latDeg * M_PI / 180);
    // With w = sqrt(1 - e² sin² lat), the radius of curvature is a / w east to west and a (1 - e²)
    // / w³ north to south. At the equator that gives about 111,319 m per degree of longitude and
    // 110,574 m per degree of latitude; at 60 degrees a degree of longitude is down to about
    // 55,800 m.
    const double w = std::sqrt(1 - kWgs84E2 * s * s);
    perLon = M_PI / 180 * kWgs84A / w * c;
    perLat = M_PI / 180 * kWgs84A * (1 - kWgs84E2) / (w * w * w);
}

} // namespace

// Keeps open land runways whose two ends both lie in the box, borders included; an empty ident
// admits all airports, otherwise the match is exact and case-sensitive. Rows that fail a test are
// skipped silently, and only a file that cannot be opened throws.
std::vector<Runway> readRunways(const std::string& file, double west, double south, double east, double north,
                                const std::string& ident)
{
    ks_gzifstream in{KSPath(file)};
    if (!in.is_open())
        throw std::runtime_error(file + ": cannot read the runway list");
    std::string line;
    // The first line must be the header, as columns are found by name and may stand in any order.
    std::getline(in, line);
    const std::vector<std::string> header = csvFields(line);
    auto column = [&](const char* name) {
        // A name not found gives the header's length, which lies past the end of a row no longer
        // than the header, so field() reads it as empty. Without a "closed" column, for instance,
        // runways count as open.
        return size_t(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const size_t identCol = column("airport_ident"), closedCol = column("closed"), widthCol = column("width_ft"),
                 surfaceCol = column("surface"), lightedCol = column("lighted"), leIdentCol = column("le_ident"),
                 heIdentCol = column("he_ident"), leDisplacedCol = column("le_displaced_threshold_ft"),
                 heDisplacedCol = column("he_displaced_threshold_ft");
    // Latitude, longitude and elevation of the low end, then of the high end; the indices 0 to 5
    // below rely on this order.
    const size_t cols[6] = {column("le_latitude_deg"), column("le_longitude_deg"), column("le_elevation_ft"),
                            column("he_latitude_deg"), column("he_longitude_deg"), column("he_elevation_ft")};
    std::vector<Runway> runways;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = csvFields(line);
        auto field = [&](size_t c) { return c < f.size() ? f[c] : std::string(); };
        auto number = [&](size_t c) -> std::optional<double> {
            const std::string text = field(c);
            if (text.empty())
                return std::nullopt;
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // The whole text must be a number: "12 ft" counts as missing. The finite test is
            // needed since strtod also accepts "inf" and "nan".
            if (!end || *end != '\0' || !std::isfinite(v))
                return std::nullopt;
            return v;
        };
        Runway r;
        r.airport = field(identCol);
        if (!ident.empty() && r.airport != ident)
            continue;
        if (!goodIdent(r.airport) || field(closedCol) == "1")
            continue;
        r.surface = field(surfaceCol);
        r.lighted = field(lightedCol) == "1";
        std::string upper = r.surface;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        // Water runways are left out: a surface starting with WAT in either case, or a lone W.
        // Other names that merely begin with W stay.
        if (upper.rfind("WAT", 0) == 0 || upper == "W")
            continue;
        const std::optional<double> la1 = number(cols[0]), lo1 = number(cols[1]), la2 = number(cols[3]),
                                    lo2 = number(cols[4]);
        // Both ends need usable coordinates, while elevations, width and thresholds may be missing
        // and get substitutes below.
        if (!la1 || !lo1 || !la2 || !lo2 || std::fabs(*la1) > 90 || std::fabs(*la2) > 90 || std::fabs(*lo1) > 180 ||
            std::fabs(*lo2) > 180)
            continue;
        r.leLat = *la1, r.leLon = *lo1, r.heLat = *la2, r.heLon = *lo2;
        // Ends closer than about 0.1 m give no direction, and FlattenedField::flatten divides by
        // the length between them.
        if (std::fabs(r.leLat - r.heLat) + std::fabs(r.leLon - r.heLon) < 1e-6)
            continue;
        auto inside = [&](double lon, double lat) { return lon >= west && lon <= east && lat >= south && lat <= north; };
        if (!inside(r.leLon, r.leLat) || !inside(r.heLon, r.heLat))
            continue;
        // Left unset when missing, so that runwayPlanes can tell "unknown" from an elevation of 0
        // and ask the terrain instead.
        if (const std::optional<double> e = number(cols[2]))
            r.leElevationM = *e * kFeet;
        if (const std::optional<double> e = number(cols[5]))
            r.heElevationM = *e * kFeet;
        // A missing width counts as 100 ft, or 30.48 m. The clamp to 5 to 150 m also catches zero,
        // negative and absurd entries.
        r.widthM = std::clamp(number(widthCol).value_or(100) * kFeet, 5.0, 150.0);
        r.leIdent = field(leIdentCol);
        r.heIdent = field(heIdentCol);
        // Missing and negative displacements become 0, which endMarkings takes as a threshold at
        // the runway's end.
        r.leDisplacedM = std::max(0.0, number(leDisplacedCol).value_or(0) * kFeet);
        r.heDisplacedM = std::max(0.0, number(heDisplacedCol).value_or(0) * kFeet);
        runways.push_back(r);
    }
    return runways;
}

// Matches upper-cased prefixes, so "conc" and "CONCRETE" both give Concrete and a mixed surface
// goes by its first part. What matches nothing, the empty string included, is Asphalt and so gets
// markings too. The result doubles as the triangle group's name in meshAirport.
std::string runwayMaterial(const std::string& surface)
{
    std::string s = surface;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    auto starts = [&](const char* p) { return s.rfind(p, 0) == 0; };
    if (starts("CON") || starts("PEM") || starts("CEM"))
        return "Concrete";
    if (starts("GRASS") || starts("GRS") || starts("GRE") || starts("TURF") || starts("TRF"))
        return "GrassRunway";
    if (starts("GRAV") || starts("GRV") || starts("GVL") || starts("DIRT") || starts("SAND") || starts("CLAY") ||
        starts("SOIL") || starts("COR"))
        return "Sand";
    return "Asphalt";
}

// An end without a listed elevation takes the height of the terrain passed in, or 0 where that has
// none. The terrain should be the unflattened one, since the flattening is built from these
// planes.
std::vector<RunwayPlane> runwayPlanes(const std::vector<Runway>& runways, const HeightField& terrain)
{
    std::vector<RunwayPlane> planes;
    for (const Runway& r : runways) {
        RunwayPlane p;
        p.runway = r;
        p.leElevationM = r.leElevationM ? *r.leElevationM : terrain.height(r.leLon, r.leLat).value_or(0);
        p.heElevationM = r.heElevationM ? *r.heElevationM : terrain.height(r.heLon, r.heLat).value_or(0);
        double back = 0;
        // Runways whose course and length cannot be computed are dropped, so the result can be
        // shorter than the input and indices need not correspond.
        if (!KSGeodesy::inverse(KSGeod::fromDeg(r.leLon, r.leLat), KSGeod::fromDeg(r.heLon, r.heLat), p.courseDeg, back,
                                p.lengthM))
            continue;
        // The plain mean of the ends; the latitude sets the scale of the flattening frame, and
        // meshAirport averages these centres for its own.
        p.centreLon = (r.leLon + r.heLon) / 2;
        p.centreLat = (r.leLat + r.heLat) / 2;
        planes.push_back(p);
    }
    return planes;
}

FlattenedField::FlattenedField(const HeightField& terrain, std::vector<RunwayPlane> runways, double marginM)
    : _terrain(terrain), _runways(std::move(runways)), _marginM(marginM)
{
    // The apron spans a mesh cell's diagonal, so no terrain triangle reaches from the
    // runway to the unflattened ground.
    double perLon = 0, perLat = 0;
    metresPerDegree((terrain.north() + terrain.south()) / 2, perLon, perLat);
    // The wider of the two cell spacings in metres, each capped at 300 m because coarser grids are
    // meshed at that step.
    const double step = std::max(std::min(terrain.cellWidth() * perLon, DemGrid::kRefineStepM),
                                 std::min(terrain.cellHeight() * perLat, DemGrid::kRefineStepM));
    // 1.5 is a little over the square root of 2, the diagonal of a square cell of side 1. A 30 m
    // grid gives an apron of 45 m, and the cap limits it to 450 m.
    _apronM = 1.5 * step;
    for (const RunwayPlane& p : _runways) {
        Frame f{};
        metresPerDegree(p.centreLat, f.perLon, f.perLat);
        // The box in which a runway can matter, a cheap first test for flatten. Adding the full
        // width where half would do makes it slightly too large, which costs a little time but
        // cuts nothing off.
        const double reach = _apronM + _marginM + p.runway.widthM;
        f.west = std::min(p.runway.leLon, p.runway.heLon) - reach / f.perLon;
        f.east = std::max(p.runway.leLon, p.runway.heLon) + reach / f.perLon;
        f.south = std::min(p.runway.leLat, p.runway.heLat) - reach / f.perLat;
        f.north = std::max(p.runway.leLat, p.runway.heLat) + reach / f.perLat;
        // One frame per runway in the same order: flatten uses one index for both vectors.
        _frames.push_back(f);
    }
}

// Finds the runway surface that pulls on a point and how strongly, from just above 0 at the
// margin's outer rim to 1 on runway and apron. Returns false with weight 0 and the height
// untouched when no runway reaches the point.
bool FlattenedField::flatten(double lonDeg, double latDeg, double& weight, double& height) const
{
    bool found = false;
    weight = 0;
    for (size_t k = 0; k < _runways.size(); ++k) {
        const RunwayPlane& p = _runways[k];
        const Frame& f = _frames[k];
        if (lonDeg < f.west || lonDeg > f.east || latDeg < f.south || latDeg > f.north)
            continue;
        const Runway& r = p.runway;
        const double perLon = f.perLon, perLat = f.perLat;
        // The runway's own flat frame: along from the low-numbered end, across to its right.
        const double ex = (r.heLon - r.leLon) * perLon, ey = (r.heLat - r.leLat) * perLat;
        const double length = std::hypot(ex, ey);
        const double px = (lonDeg - r.leLon) * perLon, py = (latDeg - r.leLat) * perLat;
        // The dot product with the runway's direction gives the distance along it, the cross
        // product the distance to its side, positive to the right: for a runway due north, a point
        // 10 m east has across = 10.
        const double along = (px * ex + py * ey) / length, across = (px * ey - py * ex) / length;
        const double outAlong = std::max({0.0, -along, along - length});
        const double outAcross = std::max(0.0, std::fabs(across) - r.widthM / 2);
        // Distance to the runway's rectangle, 0 on it; beyond a corner both parts count, so apron
        // and margin have rounded corners.
        const double d = std::hypot(outAlong, outAcross);
        if (d >= _apronM + _marginM)
            continue;
        // Clamped so that the ground beyond an end stays level at that end's elevation instead of
        // carrying the slope on.
        const double t = std::clamp(along / length, 0.0, 1.0);
        const double plane = p.leElevationM + (p.heElevationM - p.leElevationM) * t;
        // Ground under the runway is lowered by kRunwayAboveTerrainM so the strip, drawn at the
        // plane itself, is not hidden by it. The drop shrinks linearly to nothing at the apron's
        // rim, where the height meets the plane used in the margin without a step.
        double w = 1, h = plane - kRunwayAboveTerrainM * std::max(0.0, 1 - d / _apronM);
        if (d > _apronM) {
            // x falls from 1 to 0 across the margin and the smoothstep has no slope at either end,
            // so no crease shows. A quarter of the way out x is 0.75 and w about 0.84; halfway w
            // is 0.5. A margin of 0 never gets here, so the division holds.
            const double x = 1 - (d - _apronM) / _marginM;
            w = x * x * (3 - 2 * x);
            h = plane;
        }
        // The strongest pull wins; where runways meet, the lower surface.
        if (!found || w > weight + 1e-12 || (std::fabs(w - weight) <= 1e-12 && h < height)) {
            weight = w;
            height = h;
            found = true;
        }
    }
    return found;
}

// Blends the runway's surface into the ground by the weight. Where the terrain has no height the
// plane stands in for it, so a runway over a gap in the survey still gets ground.
std::optional<double> FlattenedField::height(double lonDeg, double latDeg) const
{
    double w = 0, h = 0;
    const std::optional<double> ground = _terrain.height(lonDeg, latDeg);
    if (!flatten(lonDeg, latDeg, w, h))
        return ground;
    return w * h + (1 - w) * ground.value_or(h);
}

// The same blend over the heights without made-up detail: where the weight is 1 it equals
// height(), so both agree on a runway.
std::optional<double> FlattenedField::coarseHeight(double lonDeg, double latDeg) const
{
    double w = 0, h = 0;
    const std::optional<double> ground = _terrain.coarseHeight(lonDeg, latDeg);
    if (!flatten(lonDeg, latDeg, w, h))
        return ground;
    return w * h + (1 - w) * ground.value_or(h);
}

namespace {

/// A designator's glyph cells: one or two digits and an optional "L", "C" or "R"; none when
/// the ident is no runway designator.
bool designatorCells(const std::string& ident, std::vector<int>& digits, int& letter)
{
    // Digits map to atlas cells 0 to 9, L, C and R to 10 to 12: "09L" gives {0, 9} and 10. On
    // failure the outputs may be partly filled and are not to be used.
    digits.clear();
    letter = -1;
    size_t i = 0;
    while (i < ident.size() && ident[i] >= '0' && ident[i] <= '9' && digits.size() < 2)
        digits.push_back(ident[i++] - '0');
    if (digits.empty())
        return false;
    if (i < ident.size()) {
        const char* letters = "LCR";
        const char* at = std::strchr(letters, ident[i]);
        // strchr also finds the string's closing null, hence the second test. A third digit ends
        // here too, as it is none of the letters.
        if (!at || !*at)
            return false;
        letter = 10 + int(at - letters);
        ++i;
    }
    // Leftover characters refuse the ident, so "09LX" gets no designator at all.
    return i == ident.size();
}

/// The markings of one end, in its own frame; `designatorEnd` the distance from the end
/// where its designator (or its stripes) stops.
void endMarkings(const RunwayPlane& plane, bool high, std::vector<Marking>& out, double& designatorEnd)
{
    const Runway& r = plane.runway;
    const double width = r.widthM, half = width / 2;
    // Capped at half the length, so the displaced thresholds of the two ends cannot pass each
    // other.
    const double threshold = std::min(high ? r.heDisplacedM : r.leDisplacedM, plane.lengthM / 2);
    const double landing = plane.lengthM - threshold;
    // s runs from this end into the runway and x to the right of a landing aircraft; meshMarkings
    // turns the high end's marks round.
    auto paint = [&](double s0, double s1, double x0, double x1, int cell = kPaintCell) {
        out.push_back({high, s0, s1, x0, x1, cell});
    };
    if (threshold > 0)
        paint(threshold, threshold + 1.8, -half + 0.5, half - 0.5);

    // Threshold stripes: 1.8 m wide and 1.8 m apart, narrower where the runway is.
    const int stripes = width >= 60 ? 16 : width >= 45 ? 12 : width >= 30 ? 8 : width >= 23 ? 6 : 4;
    // The formula fits the outermost stripes 3 m inside the edges: at 30.48 m wide, 8 stripes get
    // a pitch of 3.26 m and reach 12.24 m from the centreline. It needs a width above 6 m, which
    // runwayMarkings guarantees by refusing less than 10 m.
    const double pitch = std::min(3.6, (width - 6) / (stripes - 0.5));
    const double stripe = pitch / 2;
    for (int k = 0; k < stripes / 2; ++k) {
        const double inner = pitch / 2 + k * pitch; // the central gap is a stripe wide
        paint(threshold + 6, threshold + 36, inner - stripe / 2, inner + stripe / 2);
        paint(threshold + 6, threshold + 36, -inner - stripe / 2, -inner + stripe / 2);
    }
    // Stands when the ident is no designator; otherwise replaced below.
    designatorEnd = threshold + 36;

    // The designator, 12 m past the stripes: its letter first, then its number.
    std::vector<int> digits;
    int letter = -1;
    if (designatorCells(high ? r.heIdent : r.leIdent, digits, letter)) {
        double foot = threshold + 48;
        // The glyph is 3 m by 9 m, but its cell has a border, so the quad is 4 m by 12 m. That
        // matches the cell's 64 by 192 texels, 16 to the metre both ways.
        auto glyph = [&](double left, int cell) { paint(foot - 1.5, foot + 10.5, left - 0.5, left + 3.5, cell); };
        if (letter >= 0) {
            glyph(-1.5, letter);
            foot += 9 + 6;
        }
        // Centres the number: two digits take 7.5 m with their left edges at -3.75 and 0.75 m.
        const double gap = 1.5, total = 3.0 * double(digits.size()) + gap * double(digits.size() - 1);
        for (size_t k = 0; k < digits.size(); ++k)
            glyph(-total / 2 + double(k) * (3 + gap), digits[k]);
        // 57 m past the threshold for a bare number, 72 m with a letter, which adds its own 9 m
        // and a 6 m gap.
        designatorEnd = foot + 9;
    }

    if (width < 23)
        return;
    // The aiming point by the landing distance, then the touchdown zone's pairs.
    struct Aim {
        double from, length, stripe, inner;
    };
    const Aim aim = landing >= 2400 ? Aim{400, 60, 10, 20}
                    : landing >= 1200 ? Aim{300, 45, 6, 18}
                    : landing >= 800  ? Aim{250, 30, 4, 6}
                                      : Aim{150, 30, 4, 6};
    // The table's last entry is the whole gap between the two stripes; here it is narrowed to keep
    // 2 m free at either edge, then halved. At 30.48 m wide with 6 m stripes the gap shrinks from
    // 18 to 14.48 m, so inner is 7.24 m.
    const double inner = std::min(aim.inner, width - 2 * aim.stripe - 4) / 2;
    // Happens when wide stripes meet a narrow runway: 23 m less two 10 m stripes and 4 m is
    // negative, so neither aiming point nor touchdown zone is painted.
    if (inner <= 0)
        return;
    const double aimFrom = threshold + aim.from, aimTo = aimFrom + aim.length;
    paint(aimFrom, aimTo, inner, inner + aim.stripe);
    paint(aimFrom, aimTo, -inner - aim.stripe, -inner);
    if (width < 30)
        return;
    const int pairs = landing >= 2400 ? 6 : landing >= 1500 ? 4 : landing >= 1200 ? 3 : landing >= 900 ? 2 : 1;
    const int bars[6] = {3, 3, 2, 2, 1, 1};
    for (int k = 0; k < pairs; ++k) {
        const double from = threshold + 150.0 * (k + 1), to = from + 22.5;
        // Skips pairs within 50 m of the aiming point. With 2000 m to land on, the aim covers 300
        // to 345 m, so the pair at 300 m goes and those at 150, 450 and 600 m stay with 3, 2 and 2
        // bars; a skipped pair does not shift the counts.
        if (to > aimFrom - 50 && from < aimTo + 50)
            continue; // at the aiming point
        for (int b = 0; b < bars[k]; ++b) {
            const double x = inner + b * 3.3;
            // Bars run outward and stop 1 m short of the edge: at 30.48 m wide with inner at 7.24
            // m, the third would reach 15.64 m and is dropped.
            if (x + 1.8 > half - 1)
                break;
            paint(from, to, x, x + 1.8);
            paint(from, to, -x - 1.8, -x);
        }
    }
}

} // namespace

// Only asphalt and concrete runways at least 10 m wide and 300 m long are painted; others return
// an empty list. Both ends come first because the centreline needs to know where their designators
// stop.
std::vector<Marking> runwayMarkings(const RunwayPlane& plane)
{
    std::vector<Marking> marks;
    const Runway& r = plane.runway;
    const std::string material = runwayMaterial(r.surface);
    if ((material != "Asphalt" && material != "Concrete") || r.widthM < 10 || plane.lengthM < 300)
        return marks;
    double leEnd = 0, heEnd = 0;
    endMarkings(plane, false, marks, leEnd);
    endMarkings(plane, true, marks, heEnd);
    const double length = plane.lengthM;
    std::vector<Marking> lines;
    // The centreline between the designators, 12 m clear of them, as wide as the runway asks.
    const double line = r.widthM >= 45 ? 0.9 : r.widthM >= 30 ? 0.45 : 0.3;
    // Dashes of 30 m with 20 m gaps, counted from the low end. On 1000 m with bare numbers they
    // start at 69 m and the last at 869 m, 17 in all; a dash that would not fit whole is left out.
    for (double s = leEnd + 12; s + 30 <= length - heEnd - 12; s += 50)
        lines.push_back({false, s, s + 30, -line / 2, line / 2, kPaintCell});
    if (r.widthM >= 30)
        for (const double side : {-1.0, 1.0}) {
            // Edge stripes 0.9 m wide, their outer side 0.3 m inside the runway's edge.
            const double x0 = side < 0 ? -r.widthM / 2 + 0.3 : r.widthM / 2 - 1.2;
            lines.push_back({false, 0, length, x0, x0 + 0.9, kPaintCell});
        }
    // Long stripes in pieces of at most 50 m.
    for (const Marking& m : lines) {
        // One quad over a 3 km stripe would sag about 18 cm below the curved surface at its middle
        // and vanish under the strip, as paint lies only 3 cm up. The small subtraction keeps
        // rounding from splitting a stripe of exactly 50 m.
        const int pieces = std::max(1, int(std::ceil((m.s1 - m.s0) / 50 - 1e-9)));
        for (int k = 0; k < pieces; ++k) {
            Marking piece = m;
            piece.s0 = m.s0 + (m.s1 - m.s0) * k / pieces;
            piece.s1 = m.s0 + (m.s1 - m.s0) * (k + 1) / pieces;
            marks.push_back(piece);
        }
    }
    return marks;
}

namespace {

/// The atlas's texture coordinates of a cell's corners: (u0, v0) at the foot's left, (u1,
/// v1) at the head's right. The cells fill the top 192 of the atlas's 256 rows, 64 texels
/// wide; plain paint is taken from inside its cell.
void cellCoords(int cell, float& u0, float& v0, float& u1, float& v1)
{
    // Sixteen cells of 64 texels fill the atlas's 1024 columns.
    u0 = float(cell * 64) / 1024.0f;
    u1 = float((cell + 1) * 64) / 1024.0f;
    v0 = 0.25f;
    v1 = 1.0f;
    if (cell == kPaintCell) {
        // The inset keeps texture filtering from mixing in neighbouring cells at the edges of
        // plain paint.
        u0 += 8 / 1024.0f;
        u1 -= 8 / 1024.0f;
        v0 = 0.3f;
        v1 = 0.95f;
    }
}

/// The markings of one runway as triangles of `list`, their points, normals and texture
/// coordinates added to `out` (positions relative to its gbs_center), in the runway's plane
/// a few centimetres above its surface.
struct Paint {
    // Parallel lists with one entry per triangle corner. They are separate because lights add
    // points and normals but no texture coordinates, after which the three indices of a corner
    // differ.
    int_list vertices, normals, texcoords;
};

// Needs out.gbs_center set, and raises radius to cover the points it adds.
void meshMarkings(const RunwayPlane& p, KSBinObject& out, Paint& paint, double& radius)
{
    const Runway& r = p.runway;
    const KSGeod le = KSGeod::fromDeg(r.leLon, r.leLat);
    double course = 0, back = 0, length = 0;
    KSGeodesy::inverse(le, KSGeod::fromDeg(r.heLon, r.heLat), course, back, length);
    // Adds the point s metres from the low end and x metres right of the centreline, and returns
    // its indices in the three arrays. The course is taken afresh at s, as a geodesic's heading
    // changes along the way.
    auto point = [&](double s, double x, float u, float v) {
        double reverse = 0;
        KSGeod centre;
        KSGeodesy::direct(le, course, s, centre, reverse);
        const KSGeod at = KSGeodesy::direct(centre, reverse + 180 + 90, x);
        const double elevation = p.leElevationM + (p.heElevationM - p.leElevationM) * (s / length) + 0.03;
        const KSVec3<double> c = KSVec3<double>::fromGeod(KSGeod::fromRadM(at.getLongitudeRad(), at.getLatitudeRad(), elevation));
        out.nodes.push_back(c - out.gbs_center);
        radius = std::max(radius, (c - out.gbs_center).length());
        const double cl = std::cos(at.getLatitudeRad());
        // The ellipsoid's upward normal at the point; the runway's slight slope is ignored.
        out.normals.push_back(KSVec3<float>(float(cl * std::cos(at.getLongitudeRad())),
                                            float(cl * std::sin(at.getLongitudeRad())), float(std::sin(at.getLatitudeRad()))));
        out.texcoords.push_back(KSVec2<float>(u, v));
        return std::array<int32_t, 3>{int32_t(out.nodes.size() - 1), int32_t(out.normals.size() - 1),
                                      int32_t(out.texcoords.size() - 1)};
    };
    for (const Marking& m : runwayMarkings(p)) {
        float u0, v0, u1, v1;
        cellCoords(m.cell, u0, v0, u1, v1);
        // In the low end's frame: the high end's marks turn half round.
        auto s = [&](double v) { return m.fromHighEnd ? length - v : v; };
        auto x = [&](double v) { return m.fromHighEnd ? -v : v; };
        const auto footLeft = point(s(m.s0), x(m.x0), u0, v0), footRight = point(s(m.s0), x(m.x1), u1, v0),
                   headRight = point(s(m.s1), x(m.x1), u1, v1), headLeft = point(s(m.s1), x(m.x0), u0, v1);
        // Two triangles sharing the diagonal from foot left to head right, counter-clockwise seen
        // from above.
        for (const auto& corner : {footLeft, footRight, headRight, footLeft, headRight, headLeft}) {
            paint.vertices.push_back(corner[0]);
            paint.normals.push_back(corner[1]);
            paint.texcoords.push_back(corner[2]);
        }
    }
}

} // namespace

// Builds one object for all runways of an airport: strips, then lights, then paint. Without
// runways it returns false and leaves out as it was.
bool meshAirport(const std::vector<RunwayPlane>& runways, KSBinObject& out)
{
    if (runways.empty())
        return false;
    out.clear();
    out.creation_time = 0;
    double lon = 0, lat = 0;
    for (const RunwayPlane& p : runways) {
        lon += p.centreLon;
        lat += p.centreLat;
    }
    lon /= double(runways.size());
    lat /= double(runways.size());
    // Set before anything is added, since stored points are offsets from it; they stay small
    // enough to keep their precision near the airport.
    out.gbs_center = KSVec3<double>::fromGeod(KSGeod::fromDegM(lon, lat, 0));
    // Runways of one material share a group, and the map's sorted names fix the order in which
    // groups are written.
    std::map<std::string, int_list> groups;
    double radius = 0;
    for (const RunwayPlane& p : runways) {
        const Runway& r = p.runway;
        const KSGeod le = KSGeod::fromDeg(r.leLon, r.leLat), he = KSGeod::fromDeg(r.heLon, r.heLat);
        double course = 0, back = 0, length = 0;
        KSGeodesy::inverse(le, he, course, back, length);
        // 2450 m gives 25 quads of 98 m, hence 26 stations and 52 points.
        const int quads = std::max(1, int(std::ceil(length / kMaxQuadM)));
        // Strips add a point, a normal and a texture coordinate together, so one index serves all
        // three arrays. This holds only while nothing else has been added, which is why lights and
        // paint wait until the strips are done.
        const int32_t first = int32_t(out.nodes.size());
        for (int k = 0; k <= quads; ++k) {
            const double s = length * k / quads;
            // A station on the centreline and the course there; the far end is the runway's
            // own end, its course the geodesic's arrival course.
            KSGeod centre = le;
            double heading = course;
            if (k == quads) {
                centre = he;
                heading = back + 180;
            } else if (k > 0) {
                double reverse = 0;
                KSGeodesy::direct(le, course, s, centre, reverse);
                heading = reverse + 180;
            }
            const double elevation = p.leElevationM + (p.heElevationM - p.leElevationM) * (s / length);
            // Left edge first, then right: the index arithmetic below counts on this order.
            for (const double side : {-90.0, 90.0}) {
                const KSGeod edge = KSGeodesy::direct(centre, heading + side, r.widthM / 2);
                const KSVec3<double> at =
                    KSVec3<double>::fromGeod(KSGeod::fromRadM(edge.getLongitudeRad(), edge.getLatitudeRad(), elevation));
                out.nodes.push_back(at - out.gbs_center);
                radius = std::max(radius, (at - out.gbs_center).length());
                const double cl = std::cos(edge.getLatitudeRad());
                out.normals.push_back(KSVec3<float>(float(cl * std::cos(edge.getLongitudeRad())),
                                                    float(cl * std::sin(edge.getLongitudeRad())),
                                                    float(std::sin(edge.getLatitudeRad()))));
                // Kilometres across and along, as the terrain's: the material's size sets
                // how often its texture repeats.
                out.texcoords.push_back(KSVec2<float>(side < 0 ? 0.0f : float(r.widthM / 1000), float(s / 1000)));
            }
        }
        int_list& list = groups[runwayMaterial(r.surface)];
        for (int k = 0; k < quads; ++k) {
            // With first at 0, quad 1 has the corners 2, 3, 4 and 5 and gives the triangles 2, 3,
            // 5 and 2, 5, 4, counter-clockwise from above.
            const int32_t left = first + 2 * k, right = left + 1, nextLeft = left + 2, nextRight = left + 3;
            list.insert(list.end(), {left, right, nextRight, left, nextRight, nextLeft});
        }
    }
    // The lights, then the paint: the points of each come after the strips' own.
    for (const RunwayPlane& p : runways)
        if (p.runway.lighted)
            addRunwayLights(p, out);
    Paint paint;
    for (const RunwayPlane& p : runways)
        meshMarkings(p, out, paint, radius);
    // Taken after the paint, because meshMarkings may still raise the radius.
    out.gbs_radius = float(radius);
    for (const auto& [name, list] : groups) {
        tci_list tex;
        tex[0] = list;
        out.add_triangle_group(name, list, list, {}, tex);
    }
    if (!paint.vertices.empty()) {
        tci_list tex;
        tex[0] = paint.texcoords;
        out.add_triangle_group("RunwayMarkings", paint.vertices, paint.normals, {}, tex);
    }
    return true;
}

namespace {

// Light points of one group: positions and the directions they shine, relative to the
// object's centre.
class LightGroup
{
public:
    // Keeps a reference, so the object must outlive the group. add() puts points into it at once;
    // write() only ties them together under a material.
    LightGroup(KSBinObject& out) : _out(out) {}

    /// A light at `at` (elevation in metres) shining towards `headingDeg`.
    void add(const KSGeod& at, double elevationM, double headingDeg)
    {
        const KSGeod place = KSGeod::fromRadM(at.getLongitudeRad(), at.getLatitudeRad(), elevationM);
        const KSVec3<double> position = KSVec3<double>::fromGeod(place);
        // A point 10 m ahead at the same elevation turns the heading into a level direction in
        // earth-centred coordinates. It is stored in the normals array, where a light's entry
        // tells which way it shines.
        const KSGeod ahead = KSGeodesy::direct(place, headingDeg, 10);
        const KSVec3<double> towards = KSVec3<double>::fromGeod(
            KSGeod::fromRadM(ahead.getLongitudeRad(), ahead.getLatitudeRad(), elevationM));
        const KSVec3<double> direction = normalize(towards - position);
        _vertices.push_back(int(_out.nodes.size()));
        _out.nodes.push_back(position - _out.gbs_center);
        _normals.push_back(int(_out.normals.size()));
        _out.normals.push_back(KSVec3<float>(float(direction.x()), float(direction.y()), float(direction.z())));
    }

    // An empty group writes nothing. The index lists are cleared afterwards, so a second call
    // cannot write the same lights again.
    void write(const std::string& material)
    {
        if (!_vertices.empty())
            _out.add_point_group(material, _vertices, _normals);
        _vertices.clear();
        _normals.clear();
    }

private:
    KSBinObject& _out;
    int_list _vertices, _normals;
};

// Lights stand this far above the runway surface.
constexpr double kLightHeightM = 0.4;

} // namespace

// Appends edge, end and approach slope lights; out.gbs_center must already be set.
void addRunwayLights(const RunwayPlane& plane, KSBinObject& out)
{
    const Runway& r = plane.runway;
    const KSGeod le = KSGeod::fromDeg(r.leLon, r.leLat), he = KSGeod::fromDeg(r.heLon, r.heLat);
    double course = 0, back = 0, length = 0;
    KSGeodesy::inverse(le, he, course, back, length);
    // Written as negations so that NaN is turned away too; the length is a divisor below.
    if (!(length > 1) || !(r.widthM > 0))
        return;
    auto elevationAt = [&](double s) {
        return plane.leElevationM + (plane.heElevationM - plane.leElevationM) * (s / length) +
               FlattenedField::kRunwayAboveTerrainM + kLightHeightM;
    };
    auto station = [&](double s) {
        double reverse = 0;
        KSGeod at;
        KSGeodesy::direct(le, course, s, at, reverse);
        return at;
    };
    const double half = r.widthM / 2;

    LightGroup white(out);
    // Rounding down stretches the gaps rather than squeezing them, so lights stand at both ends
    // exactly; a runway shorter than one spacing has lights at its ends only.
    const int edgeStations = std::max(1, int(std::floor(length / kEdgeLightSpacingM)));
    for (int k = 0; k <= edgeStations; ++k) {
        const double s = length * k / edgeStations;
        const KSGeod centre = station(s);
        for (const double side : {-90.0, 90.0}) {
            const KSGeod edge = KSGeodesy::direct(centre, course + side, half);
            // A light shines one way only, so two share the spot to be seen from both directions.
            white.add(edge, elevationAt(s), course);
            white.add(edge, elevationAt(s), course + 180);
        }
    }
    white.write("RWY_WHITE_LIGHTS");

    // Both ends: s along the runway from the le end, the heading of a landing there.
    struct End {
        double s, landing;
    };
    const End ends[2] = {{0, course}, {length, course + 180}};
    LightGroup green(out), red(out);
    for (const End& end : ends) {
        const KSGeod centre = station(end.s);
        // Gaps of at most 3 m, with lights on both edges: a 45 m runway has 15 gaps and 16 lights.
        const int across = std::max(2, int(std::ceil(r.widthM / 3)));
        for (int i = 0; i <= across; ++i) {
            const KSGeod at = KSGeodesy::direct(centre, end.landing + 90, -half + r.widthM * i / across);
            // Green faces the aircraft approaching this end, red faces along the runway towards
            // one rolling out to it, from the same spot.
            green.add(at, elevationAt(end.s), end.landing + 180);
            red.add(at, elevationAt(end.s), end.landing);
        }
    }
    green.write("RWY_GREEN_LIGHTS");
    red.write("RWY_RED_LIGHTS");

    for (const End& end : ends) {
        // 300 m in from the threshold end, or a third of the length on runways under 900 m: 200 m
        // on a 600 m one.
        const double into = std::min(300.0, length / 3);
        const double s = end.s == 0 ? into : length - into;
        const KSGeod abeam = station(s);
        LightGroup papi(out);
        for (int unit = 0; unit < 4; ++unit) {
            // Left of a landing aircraft, the innermost unit first, 9 m apart.
            const KSGeod at = KSGeodesy::direct(abeam, end.landing - 90, half + 15 + 9 * unit);
            papi.add(at, elevationAt(s), end.landing + 180);
        }
        papi.write("RWY_VASI_LIGHTS");
    }
}

} // namespace vanesim::terrain
