// vanesim-terrain --dem FILE --area WEST,SOUTH,EAST,NORTH [--runways FILE] [--shoreline FILE] --out DIR
// vanesim-terrain --synthetic --around IDENT --radius-km R [--runways FILE] --out DIR
// Converts an elevation grid GDAL reads, or makes synthetic relief around an airport of
// OurAirports' runway list, into scenery tiles below DIR/Terrain, the list's open runways
// in the area flattened in and drawn in their airports' files (see converter.hpp,
// runways.hpp and synthetic_relief.hpp). With a shoreline (GSHHG's binned file, see
// shoreline.hpp) land and sea follow its shore. Exit status 0 when tiles were written, 1 with a
// message otherwise, 2 for a usage error.

#include "keelson/debug/logstream.hpp"
#include "tools/terrain/converter.hpp"
#include "tools/terrain/synthetic_relief.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

bool parseArea(const std::string& text, vanesim::terrain::Area& area)
{
    std::istringstream in(text);
    char c1, c2, c3;
    return bool(in >> area.west >> c1 >> area.south >> c2 >> area.east >> c3 >> area.north) && c1 == ',' &&
           c2 == ',' && c3 == ',' && (in >> std::ws).eof();
}

} // namespace

int main(int argc, char** argv)
{
    std::string dem, area, out, around, radius, shoreline, runways = KS_OURAIRPORTS_RUNWAYS;
    bool synthetic = false, usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--synthetic") {
            synthetic = true;
            continue;
        }
        if (i + 1 >= argc) {
            usage = true;
            break;
        }
        const std::string value = argv[++i];
        if (key == "--dem")
            dem = value;
        else if (key == "--area")
            area = value;
        else if (key == "--out")
            out = value;
        else if (key == "--around")
            around = value;
        else if (key == "--radius-km")
            radius = value;
        else if (key == "--runways")
            runways = value;
        else if (key == "--shoreline")
            shoreline = value;
        else {
            std::cerr << "vanesim-terrain: unknown option " << key << "\n";
            return 2;
        }
    }
    vanesim::terrain::Area box{};
    char* end = nullptr;
    const double radiusKm = std::strtod(radius.c_str(), &end);
    const bool syntheticOk = synthetic && !around.empty() && end && *end == '\0' && radiusKm > 0 && radiusKm <= 200;
    const bool demOk = !synthetic && !dem.empty() && parseArea(area, box);
    if (usage || out.empty() || !(syntheticOk || demOk)) {
        std::cerr << "usage: vanesim-terrain --dem FILE --area WEST,SOUTH,EAST,NORTH [--runways FILE] [--shoreline FILE] "
                     "--out DIR\n"
                     "       vanesim-terrain --synthetic --around IDENT --radius-km R [--runways FILE] --out DIR\n";
        return 2;
    }
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    try {
        std::unique_ptr<vanesim::terrain::HeightField> heights;
        std::vector<vanesim::terrain::Runway> runwayList;
        if (synthetic) {
            double lon = 0, lat = 0, elevation = 0, halfLength = 0;
            if (!vanesim::terrain::findAirport(runways, around, lon, lat, elevation, halfLength)) {
                std::cerr << "vanesim-terrain: " << runways << ": no runway of " << around << "\n";
                ksShutdownLogging();
                return 1;
            }
            heights = std::make_unique<vanesim::terrain::SyntheticRelief>(lon, lat, elevation, radiusKm * 1000,
                                                                          halfLength + 500, around);
            box = {heights->west(), heights->south(), heights->east(), heights->north()};
            dem = around;
            runwayList = vanesim::terrain::readRunways(runways, box.west, box.south, box.east, box.north, around);
        } else {
            heights = std::make_unique<vanesim::terrain::DemGrid>(dem);
            runwayList = vanesim::terrain::readRunways(runways, box.west, box.south, box.east, box.north);
        }
        // The shore of the tiles the area touches and their neighbours' nearest points.
        std::unique_ptr<vanesim::terrain::Shoreline> shore;
        if (!shoreline.empty())
            shore = std::make_unique<vanesim::terrain::Shoreline>(shoreline, box.west - 0.5, box.south - 0.5,
                                                                  box.east + 0.5, box.north + 0.5);
        const std::vector<vanesim::terrain::RunwayPlane> planes = vanesim::terrain::runwayPlanes(runwayList, *heights);
        const vanesim::terrain::FlattenedField flattened(*heights, planes);
        std::string error;
        vanesim::terrain::MeshStats stats;
        const int tiles = vanesim::terrain::convertArea(flattened, box, out, error, planes, shore.get(), &stats);
        if (tiles < 0) {
            std::cerr << "vanesim-terrain: " << dem << ": " << error << "\n";
            ksShutdownLogging();
            return 1;
        }
        std::cout << "vanesim-terrain: " << tiles << " tiles written to " << out << "/Terrain, " << planes.size()
                  << " runways";
        if (shore)
            std::cout << ", " << stats.cutTriangles << " triangles cut along the shore (" << stats.failedCuts
                      << " left whole)";
        std::cout << "\n";
    } catch (const std::exception& e) {
        std::cerr << "vanesim-terrain: " << e.what() << "\n";
        ksShutdownLogging();
        return 1;
    }
    return 0;
}
