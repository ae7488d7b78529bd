#pragma once
// The ground of an airport where no scenery folder has terrain: the tile reader covers such a
// tile with the generated sea, and each airport the application names for the tile gets a
// flat field of land at its elevation, its runways drawn on it and lit, so that an aircraft
// started there stands on solid ground at the airport's height and sees where it is.
//
//   airport node (osg::MatrixTransform named "generated airport <ident>", the terrain
//   loader's tile of the object below)
//
// The object: a field of "Grass" over the runways' extent and 3 km round it (room for a
// circuit and a landing a little short), 0.2 m below the
// runway surface, its rim sloping down to 5 m below sea level or 6 m below the airport,
// whichever is lower (1 in 5, at least 400 m out);
// each runway a strip in its surface's material at the airport's elevation; a lit runway's
// white edge lights every 60 m, green threshold and red end lights at both ends.
//
// The application names the airports of a tile (setGeneratedAirports, on the thread that owns
// its data) before it asks the pager for the tile; the reader only reads what was kept.
//
// Threads: the registry may be used from any thread (it holds its own lock); the builders
// keep no state.

#include "keelson/bucket/bucket.hpp"
#include "keelson/io/ks_binobj/binobj.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/Node>
#include <osg/ref_ptr>

#include <cstdint>
#include <string>
#include <vector>

namespace keelson {

struct GeneratedRunway {
    double startLonDeg = 0, startLatDeg = 0, endLonDeg = 0, endLatDeg = 0;
    double widthM = 0;
    std::string material = "Asphalt"; // the drawn surface: "Asphalt", "Concrete", "GrassRunway", ...
    bool lighted = false;
};

struct GeneratedAirport {
    std::string ident;
    double elevationM = 0;
    std::vector<GeneratedRunway> runways;
};

/// Sets the airports of the tile `index` (replacing what was set before).
void setGeneratedAirports(int32_t index, std::vector<GeneratedAirport> airports);
/// The airports set for the tile `index` (none when nothing was set).
std::vector<GeneratedAirport> generatedAirports(int32_t index);

/// Where an airport lies below sea level, the generated sea of its tile is lowered to this far
/// below it.
inline constexpr double kGeneratedSeaBelowAirportM = 2;

/// The field, runways and lights of an airport as a terrain object (positions relative to its
/// centre); false when it has no runway of length and width.
bool meshGeneratedAirport(const GeneratedAirport& airport, KSBinObject& out);

/// The airport as a tile node with its collision tree, null without a runway.
osg::ref_ptr<osg::Node> makeGeneratedAirport(const GeneratedAirport& airport, const KSReaderWriterOptions* options);

} // namespace keelson
