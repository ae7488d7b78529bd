// vanesim-terrain --dem FILE --area WEST,SOUTH,EAST,NORTH --out DIR
// Converts an elevation grid GDAL reads into scenery tiles below DIR/Terrain (see
// converter.hpp). Exit status 0 when tiles were written, 1 with a message otherwise, 2 for
// a usage error.

#include "keelson/debug/logstream.hpp"
#include "tools/terrain/converter.hpp"

#include <cstdio>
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
    std::string dem, area, out;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--dem")
            dem = argv[i + 1];
        else if (key == "--area")
            area = argv[i + 1];
        else if (key == "--out")
            out = argv[i + 1];
        else {
            std::cerr << "vanesim-terrain: unknown option " << key << "\n";
            return 2;
        }
    }
    vanesim::terrain::Area box{};
    if (argc % 2 == 0 || dem.empty() || out.empty() || !parseArea(area, box)) {
        std::cerr << "usage: vanesim-terrain --dem FILE --area WEST,SOUTH,EAST,NORTH --out DIR\n";
        return 2;
    }
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    try {
        const vanesim::terrain::DemGrid grid(dem);
        std::string error;
        const int tiles = vanesim::terrain::convertArea(grid, box, out, error);
        if (tiles < 0) {
            std::cerr << "vanesim-terrain: " << dem << ": " << error << "\n";
            ksShutdownLogging();
            return 1;
        }
        std::cout << "vanesim-terrain: " << tiles << " tiles written to " << out << "/Terrain\n";
    } catch (const std::exception& e) {
        std::cerr << "vanesim-terrain: " << e.what() << "\n";
        ksShutdownLogging();
        return 1;
    }
    return 0;
}
