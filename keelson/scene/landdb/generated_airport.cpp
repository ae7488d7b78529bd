/*
 * Turns an airport's runways into a terrain object and then a scene node, and keeps the airports
 * set for each tile index behind a lock. makeGeneratedAirport calls meshGeneratedAirport, which
 * boxes the usable runways, fixes the object's centre, then sends field, runway strips and lights
 * through one ObjectWriter. That order matters: triangles use one index for position, normal and
 * texture coordinate, while a light adds no texture coordinate, so lights must come last. The
 * registry and the mesh builders share no state.
 */
#include "keelson/scene/landdb/generated_airport.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/scene/landdb/rvx_loader.hpp"
#include "keelson/scene/landdb/tex_coords.hpp"
#include "keelson/scene/model/bvh_build_visitor.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace keelson {

namespace {

// The registry, made on first use: the application may fill it from a static object of its
// own, before this file's statics would be made.
struct Registry {
    // Guards `airports`; both registry functions hold it for their whole access to the map.
    std::mutex mutex;
    std::map<int32_t, std::vector<GeneratedAirport>> airports;
};
Registry& registry()
{
    static Registry r;
    return r;
}

constexpr double kFieldMarginM = 3000;   // land beyond the runways' extent: room for a circuit
// Keeps the grass under the runway surface, so that the two do not lie in one plane and flicker.
constexpr double kFieldBelowRunwayM = 0.2;
constexpr double kFieldStepM = 250;      // at most between the field's points
constexpr int kMaxFieldPoints = 60;      // per side
constexpr double kRimFootM = -5;         // where the rim's slope ends, below sea level
constexpr double kStripQuadM = 100;      // a runway strip's quads at most this long
constexpr double kEdgeLightSpacingM = 60;
constexpr double kLightHeightM = 0.4;

/// Metres per degree of longitude and of latitude at a latitude, measured on the ellipsoid.
void metresPerDegree(double latDeg, double& perLon, double& perLat)
{
    // Measures a geodesic 0.01 degrees long, centred on the point, in each direction; the factor
    // 100 below scales it to a whole degree.
    double course = 0, back = 0;
    KSGeodesy::inverse(KSGeod::fromDeg(0, latDeg - 0.005), KSGeod::fromDeg(0, latDeg + 0.005), course, back, perLat);
    KSGeodesy::inverse(KSGeod::fromDeg(-0.005, latDeg), KSGeod::fromDeg(0.005, latDeg), course, back, perLon);
    perLat *= 100;
    perLon *= 100;
}

// The ellipsoid's normal in earth-centred axes, from latitude and longitude alone; the elevation
// of `at` plays no part.
KSVec3<float> upAt(const KSGeod& at)
{
    const double cl = std::cos(at.getLatitudeRad());
    return KSVec3<float>(float(cl * std::cos(at.getLongitudeRad())), float(cl * std::sin(at.getLongitudeRad())),
                         float(std::sin(at.getLatitudeRad())));
}

/// Writes positions relative to the object's centre, keeping its radius.
class ObjectWriter
{
public:
    // Keeps a reference to `out`, whose gbs_center must be final before the first point is
    // written, since positions are stored as offsets from it.
    explicit ObjectWriter(KSBinObject& out) : _out(out) {}

    // Appends to the three arrays in step and returns the node's index. The triangle groups use
    // that index for normals and texture coordinates too, which holds only while no light has been
    // added.
    int32_t vertex(const KSGeod& at, double elevationM, const KSVec3<float>& normal, const KSVec2<float>& tex)
    {
        const KSVec3<double> p =
            KSVec3<double>::fromGeod(KSGeod::fromRadM(at.getLongitudeRad(), at.getLatitudeRad(), elevationM));
        _out.nodes.push_back(p - _out.gbs_center);
        _out.normals.push_back(normal);
        _out.texcoords.push_back(tex);
        _out.gbs_radius = std::max(_out.gbs_radius, float((p - _out.gbs_center).length()));
        return int32_t(_out.nodes.size() - 1);
    }

    /// A light at `at` shining towards `headingDeg`, in the group being filled.
    void light(const KSGeod& at, double elevationM, double headingDeg)
    {
        const KSGeod place = KSGeod::fromRadM(at.getLongitudeRad(), at.getLatitudeRad(), elevationM);
        const KSVec3<double> p = KSVec3<double>::fromGeod(place);
        // The direction is the line to a point 10 m ahead at the same elevation, so the light
        // shines level. It is stored as the light's normal.
        const KSGeod ahead = KSGeodesy::direct(place, headingDeg, 10);
        const KSVec3<double> d = normalize(
            KSVec3<double>::fromGeod(KSGeod::fromRadM(ahead.getLongitudeRad(), ahead.getLatitudeRad(), elevationM)) - p);
        // Nodes and normals are indexed separately here, and no texture coordinate is added; a
        // vertex() call after this would return an index that no longer fits texcoords.
        _lights.push_back(int32_t(_out.nodes.size()));
        _lightNormals.push_back(int32_t(_out.normals.size()));
        _out.nodes.push_back(p - _out.gbs_center);
        _out.normals.push_back(KSVec3<float>(float(d.x()), float(d.y()), float(d.z())));
    }
    void writeLights(const std::string& material)
    {
        // Lights gathered since the last call become one group under `material`; clearing the
        // lists afterwards starts the next group empty. With no lights gathered, no group is made.
        if (!_lights.empty())
            _out.add_point_group(material, _lights, _lightNormals);
        _lights.clear();
        _lightNormals.clear();
    }

private:
    KSBinObject& _out;
    int_list _lights, _lightNormals;
};

// A runway's centreline as a geodesic: its two ends, the course in degrees at the start, and the
// length in metres.
struct Strip {
    KSGeod start, end;
    double course = 0, length = 0;
};

// Fills `s` and tells whether the runway can be drawn. A width of zero or less, a failed geodesic
// or a length of 1 m or less gives false, so later divisions by width and length are sound.
bool stripOf(const GeneratedRunway& r, Strip& s)
{
    s.start = KSGeod::fromDeg(r.startLonDeg, r.startLatDeg);
    s.end = KSGeod::fromDeg(r.endLonDeg, r.endLatDeg);
    double back = 0;
    return r.widthM > 0 && KSGeodesy::inverse(s.start, s.end, s.course, back, s.length) && s.length > 1;
}

/// The field: a grid over the box (degrees) at `elevationM`, its outer ring the foot of the
/// rim `rimM` further out.
void addField(ObjectWriter& writer, KSBinObject& out, double west, double south, double east, double north,
              double elevationM, double rimM)
{
    const double lat0 = (south + north) / 2;
    double perLon = 0, perLat = 0;
    metresPerDegree(lat0, perLon, perLat);
    // A side of 9000 m gives 36 steps and so 37 points. At least 2 points keep the divisions by
    // cols - 1 and rows - 1 from being by zero; the upper limit wins over the step, so beyond
    // 14750 m the cells grow longer than 250 m.
    const int cols = std::clamp(int(std::ceil((east - west) * perLon / kFieldStepM)) + 1, 2, kMaxFieldPoints);
    const int rows = std::clamp(int(std::ceil((north - south) * perLat / kFieldStepM)) + 1, 2, kMaxFieldPoints);
    // Points of the grid with one ring more, the rim's foot, all round.
    const int C = cols + 2, R = rows + 2;
    std::vector<KSGeod> geods;
    std::vector<double> heights;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            // A ring point first takes the place of the nearest grid point and is then pushed
            // outwards by the rim's width below; a corner is pushed along both axes.
            const int gc = std::clamp(c - 1, 0, cols - 1), gr = std::clamp(r - 1, 0, rows - 1);
            double lon = west + (east - west) * gc / (cols - 1), lat = south + (north - south) * gr / (rows - 1);
            const bool rim = c == 0 || r == 0 || c == C - 1 || r == R - 1;
            if (c == 0)
                lon -= rimM / perLon;
            if (c == C - 1)
                lon += rimM / perLon;
            if (r == 0)
                lat -= rimM / perLat;
            if (r == R - 1)
                lat += rimM / perLat;
            geods.push_back(KSGeod::fromDeg(lon, lat));
            // The foot lies at -5 m for an airport at 100 m, but at -9 m for one at -3 m, so the
            // rim slopes down even where the land is below sea level.
            heights.push_back(rim ? std::min(kRimFootM, elevationM + kRimFootM - 1) : elevationM - kFieldBelowRunwayM);
        }
    std::vector<int32_t> indices(geods.size());
    for (size_t k = 0; k < indices.size(); ++k)
        indices[k] = int32_t(k);
    const std::vector<KSVec2<float>> tex = ksCalcTexCoords(lat0, geods, indices, 1.0);
    // Taken before the points are written, so that the indices below stay right if the object
    // already holds nodes.
    const int32_t first = int32_t(out.nodes.size());
    for (size_t k = 0; k < geods.size(); ++k)
        writer.vertex(geods[k], heights[k], upAt(geods[k]), tex[k]);
    int_list list;
    for (int r = 0; r + 1 < R; ++r)
        for (int c = 0; c + 1 < C; ++c) {
            // Rows run north and columns east, so a, b, d, e are the south-west, south-east,
            // north-east and north-west corners, and both triangles run counter-clockwise seen
            // from above.
            const int32_t a = first + r * C + c, b = a + 1, d = a + C + 1, e = a + C;
            list.insert(list.end(), {a, b, d, a, d, e});
        }
    tci_list t;
    t[0] = list;
    out.add_triangle_group("Grass", list, list, {}, t);
}

// Appends the runway's triangles to `list`, which may already hold other runways of the same
// material.
void addStrip(ObjectWriter& writer, const Strip& s, double widthM, double elevationM, int_list& list)
{
    // Rounding up keeps each quad within 100 m: 2450 m gives 25 quads of 98 m. Short quads let the
    // flat pieces follow the earth's curve.
    const int quads = std::max(1, int(std::ceil(s.length / kStripQuadM)));
    int32_t previous = -1;
    for (int k = 0; k <= quads; ++k) {
        const double along = s.length * k / quads;
        double reverse = 0;
        KSGeod centre;
        KSGeodesy::direct(s.start, s.course, along, centre, reverse);
        // A geodesic's course changes along its way, so the heading is taken anew at each station
        // from the reverse course; at the start nothing has been travelled and the strip's own
        // course serves.
        const double heading = k == 0 ? s.course : reverse + 180;
        int32_t left = -1;
        for (const double side : {-90.0, 90.0}) {
            const KSGeod edge = KSGeodesy::direct(centre, heading + side, widthM / 2);
            // The texture spans the width once from left to right and advances by one for each
            // runway width along the strip, so it keeps its proportions.
            const int32_t v =
                writer.vertex(edge, elevationM, upAt(edge), KSVec2<float>(side < 0 ? 0.0f : 1.0f, float(along / widthM)));
            if (left < 0)
                left = v;
        }
        // The right vertex is written directly after the left one, hence the + 1. The order
        // previous left, previous right, new right is counter-clockwise from above.
        if (previous >= 0)
            list.insert(list.end(), {previous, previous + 1, left + 1, previous, left + 1, left});
        previous = left;
    }
}

void addLights(ObjectWriter& writer, const Strip& s, double widthM, double elevationM)
{
    const double height = elevationM + kLightHeightM;
    // The point on the centreline `along` metres from the strip's start.
    auto station = [&](double along) {
        double reverse = 0;
        KSGeod at;
        KSGeodesy::direct(s.start, s.course, along, at, reverse);
        return at;
    };
    // Rounding down makes the spacing 60 m or a little more: 2450 m gives 40 gaps of 61.25 m. A
    // runway under 60 m still gets lights at both ends.
    const int stations = std::max(1, int(std::floor(s.length / kEdgeLightSpacingM)));
    for (int k = 0; k <= stations; ++k) {
        const KSGeod centre = station(s.length * k / stations);
        for (const double side : {-90.0, 90.0}) {
            const KSGeod edge = KSGeodesy::direct(centre, s.course + side, widthM / 2);
            // Each place holds two lights, one shining each way along the runway, so the edge
            // shows from both directions.
            writer.light(edge, height, s.course);
            writer.light(edge, height, s.course + 180);
        }
    }
    writer.writeLights("RWY_WHITE_LIGHTS");
    // At each end: green towards the approach, red towards the runway.
    for (const bool red : {false, true}) {
        for (const double along : {0.0, s.length}) {
            // The course of an aircraft landing over this end: the strip's own at the start, the
            // opposite at the far end.
            const double landing = along == 0 ? s.course : s.course + 180;
            const KSGeod centre = station(along);
            // Gaps of at most 3 m: a width of 45 m gives 15 gaps and 16 lights, from -22.5 m to
            // 22.5 m. A negative distance runs the other way from the centre.
            const int across = std::max(2, int(std::ceil(widthM / 3)));
            for (int i = 0; i <= across; ++i)
                writer.light(KSGeodesy::direct(centre, landing + 90, -widthM / 2 + widthM * i / across), height,
                             red ? landing : landing + 180);
        }
        // Both ends are gathered before writing, so each colour makes one group per runway.
        writer.writeLights(red ? "RWY_RED_LIGHTS" : "RWY_GREEN_LIGHTS");
    }
}

} // namespace

// An empty list also replaces the earlier one, after which the tile has no airports.
void setGeneratedAirports(int32_t index, std::vector<GeneratedAirport> airports)
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.airports[index] = std::move(airports);
}

std::vector<GeneratedAirport> generatedAirports(int32_t index)
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.airports.find(index);
    // Returns a copy made under the lock, so the caller may use it while another thread sets the
    // same tile.
    return found == r.airports.end() ? std::vector<GeneratedAirport>{} : found->second;
}

bool meshGeneratedAirport(const GeneratedAirport& airport, KSBinObject& out)
{
    // The pointers refer to airport.runways and are used only during this call.
    std::vector<std::pair<Strip, const GeneratedRunway*>> strips;
    // Starts as an inverted box, so the first usable runway sets all four sides; runways that
    // stripOf rejects do not widen it.
    double west = 180, east = -180, south = 90, north = -90;
    for (const GeneratedRunway& r : airport.runways) {
        Strip s;
        if (!stripOf(r, s))
            continue;
        strips.emplace_back(s, &r);
        west = std::min({west, r.startLonDeg, r.endLonDeg});
        east = std::max({east, r.startLonDeg, r.endLonDeg});
        south = std::min({south, r.startLatDeg, r.endLatDeg});
        north = std::max({north, r.startLatDeg, r.endLatDeg});
    }
    // Leaves before `out` is touched, so a failed call keeps its former contents.
    if (strips.empty())
        return false;
    out.clear();
    out.creation_time = 0;
    double perLon = 0, perLat = 0;
    metresPerDegree((south + north) / 2, perLon, perLat);
    west -= kFieldMarginM / perLon;
    east += kFieldMarginM / perLon;
    south -= kFieldMarginM / perLat;
    north += kFieldMarginM / perLat;
    // Must be set before the writer stores its first position.
    out.gbs_center = KSVec3<double>::fromGeod(KSGeod::fromDegM((west + east) / 2, (south + north) / 2, airport.elevationM));
    ObjectWriter writer(out);
    // The rim slopes 1 in 5 down to its foot below sea level, at least 400 m wide.
    const double rim = std::clamp(5 * (airport.elevationM - std::min(kRimFootM, airport.elevationM + kRimFootM - 1)),
                                  400.0, 10000.0);
    // At 100 m the foot is 105 m lower and the rim 525 m wide. Up to 75 m the 400 m minimum
    // applies; above 1995 m the 10000 m limit makes the slope steeper than 1 in 5.
    addField(writer, out, west, south, east, north, airport.elevationM, rim);
    // Runways of one material share an index list and so become one triangle group.
    std::map<std::string, int_list> groups;
    for (const auto& [strip, runway] : strips)
        addStrip(writer, strip, runway->widthM, airport.elevationM, groups[runway->material]);
    for (const auto& [name, list] : groups) {
        tci_list t;
        t[0] = list;
        out.add_triangle_group(name, list, list, {}, t);
    }
    // A second pass over the strips, because all triangle vertices must be written before the
    // first light.
    for (const auto& [strip, runway] : strips)
        if (runway->lighted)
            addLights(writer, strip, runway->widthM, airport.elevationM);
    return true;
}

osg::ref_ptr<osg::Node> makeGeneratedAirport(const GeneratedAirport& airport, const KSReaderWriterOptions* options)
{
    KSBinObject obj;
    if (!meshGeneratedAirport(airport, obj))
        return nullptr;
    osg::ref_ptr<osg::Node> node = ksTileFromObject(obj, "generated airport " + airport.ident, options);
    // The loader's result is checked before the collision tree is built on it; a null node is
    // passed on to the caller.
    if (node)
        buildBoundingVolumes(*node, false);
    return node;
}

} // namespace keelson
