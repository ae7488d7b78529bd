#pragma once
// Runways of OurAirports' runway list (runways.csv, plain or gzip) in the converter: each
// open runway is flattened into the terrain and drawn as its own surface in its airport's
// terrain file.
//
// Flattening: the ground over a runway becomes the plane of its ends (their elevations from
// the list, else the terrain's at each end): a strip of the runway's width along the
// geodesic between the ends, constant across and linear along. Around it a flat apron one
// and a half mesh steps wide holds the terrain a little below the runway surface (so the
// terrain never shows through it), and beyond that a margin blends into the terrain.
//
// Drawing: the runway is a strip of quads along the centreline, at most 100 m long, its
// corners at half the width to either side of the ends (on the geodesic normal to the
// centreline), in the material of its surface ("Asphalt", "Concrete", "GrassRunway",
// "Sand"), and its paint lies on it in "RunwayMarkings" (see runwayMarkings). Closed
// runways, water runways and runways without both ends are left out.
//
// Threads: read once, then used from any thread.

#include "keelson/io/ks_binobj/binobj.hpp"
#include "tools/terrain/dem_grid.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vanesim::terrain {

struct Runway {
    std::string airport, leIdent, heIdent, surface;
    double leLon = 0, leLat = 0, heLon = 0, heLat = 0;
    std::optional<double> leElevationM, heElevationM;
    double widthM = 0;
    double leDisplacedM = 0, heDisplacedM = 0; // each threshold's distance in from its end
    bool lighted = false;  // the list's "lighted" flag
};

/// The open runways of the list whose two ends lie inside the box (degrees), in the list's
/// order; with `ident`, only that airport's. An airport ident other than letters, digits and
/// "-" is skipped (it names a file). Throws std::runtime_error when the file cannot be read.
std::vector<Runway> readRunways(const std::string& file, double west, double south, double east, double north,
                                const std::string& ident = {});

/// The drawn material of a runway surface code ("ASP", "CON", "TURF", ...).
std::string runwayMaterial(const std::string& surface);

/// A runway ready to flatten and draw: its ends' elevations resolved and its geodesic.
struct RunwayPlane {
    Runway runway;
    double leElevationM = 0, heElevationM = 0;
    double lengthM = 0, courseDeg = 0;
    double centreLon = 0, centreLat = 0;
};

/// The planes of the runways, ends without an elevation taking the terrain's (0 where the
/// terrain has none either).
std::vector<RunwayPlane> runwayPlanes(const std::vector<Runway>& runways, const HeightField& terrain);

/// The terrain with its runways flattened in.
class FlattenedField : public HeightField
{
public:
    /// `marginM`: the blend beyond the flat apron.
    FlattenedField(const HeightField& terrain, std::vector<RunwayPlane> runways, double marginM = 300);

    std::optional<double> height(double lonDeg, double latDeg) const override;
    /// The runways count as land.
    std::optional<double> coarseHeight(double lonDeg, double latDeg) const override;
    bool hasDetail() const override { return _terrain.hasDetail() || !_runways.empty(); }
    bool hasData() const override { return _terrain.hasData(); }
    double west() const override { return _terrain.west(); }
    double north() const override { return _terrain.north(); }
    double east() const override { return _terrain.east(); }
    double south() const override { return _terrain.south(); }
    double cellWidth() const override { return _terrain.cellWidth(); }
    double cellHeight() const override { return _terrain.cellHeight(); }
    bool gridLines(double& lon0, double& dLon, double& lat0, double& dLat) const override
    {
        return _terrain.gridLines(lon0, dLon, lat0, dLat);
    }

    /// How far the runway surface lies above the flattened terrain under it, metres.
    static constexpr double kRunwayAboveTerrainM = 0.25;

private:
    /// The blend weight (1 on the runway and its apron) and the flattened height there.
    bool flatten(double lonDeg, double latDeg, double& weight, double& height) const;

    /// A runway's flat frame and the box (degrees) beyond which it pulls nothing.
    struct Frame {
        double perLon, perLat, west, south, east, north;
    };

    const HeightField& _terrain;
    std::vector<RunwayPlane> _runways;
    std::vector<Frame> _frames;
    double _apronM, _marginM;
};

/// One painted rectangle of a runway's markings, in the frame of the end it belongs to:
/// `s0`..`s1` metres along the runway from that end in the landing direction, `x0`..`x1`
/// metres across from the centreline, to the right of a landing aircraft. `cell` is its cell
/// of the paint atlas (Textures/Terrain/runway-markings.png, written by
/// tools/make_textures.py): 0 to 9 the digits, 10 to 12 "L", "C" and "R", 13 plain paint.
/// A glyph's rectangle is its whole cell, 4 m x 12 m, the glyph's foot toward the end.
struct Marking {
    bool fromHighEnd = false;
    double s0 = 0, s1 = 0, x0 = 0, x1 = 0;
    int cell = 0;
};

inline constexpr int kPaintCell = 13;

/// The markings of a paved runway (asphalt or concrete, 10 m wide and 300 m long or more;
/// none for others), at each end: a transverse bar at a displaced threshold, the threshold's
/// stripes (4 to 16 by the width, 30 m long from 6 m in), the designator 12 m beyond them
/// (its letter nearer the threshold, 9 m glyphs), and by the landing distance the aiming
/// point and the touchdown zone's pairs at 150 m steps (runways 23 m and 30 m wide or more);
/// along the runway a centreline of 30 m stripes 20 m apart between the designators and,
/// from 30 m wide, side stripes. Stripes longer than 50 m are cut into pieces, so that they
/// follow the curve of the earth as the runway's own quads do.
std::vector<Marking> runwayMarkings(const RunwayPlane& plane);

/// The terrain object of one airport's runways (positions relative to its centre), false
/// when it has none. Lighted runways also get their lights as point groups (see
/// addRunwayLights).
bool meshAirport(const std::vector<RunwayPlane>& runways, KSBinObject& out);

/// Spacing of a lighted runway's edge lights, metres.
inline constexpr double kEdgeLightSpacingM = 60;

/// The lights of one lighted runway as point groups of `out` (positions relative to its
/// gbs_center): white edge lights every 60 m along both edges, shining both ways
/// ("RWY_WHITE_LIGHTS"); at each end green threshold lights facing the approach
/// ("RWY_GREEN_LIGHTS") and red end lights facing the runway ("RWY_RED_LIGHTS"); and a
/// 4-unit PAPI 15 m left of each end's edge, 300 m past the threshold, innermost unit first
/// ("RWY_VASI_LIGHTS", one group per end), aimed along the approach for a 3 degree path.
void addRunwayLights(const RunwayPlane& plane, KSBinObject& out);

} // namespace vanesim::terrain
