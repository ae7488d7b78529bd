#pragma once
// An antenna's gain by direction, from a table of gain points on a 2-degree grid read from
// "Navaids/Antennas/<name>.txt" in the data folder: a flat sequence of triples (azimuth,
// elevation, gain in dB). The pattern is symmetric about its 0-180 degree axis and covers the
// upper hemisphere; a direction either hits a grid point or gets 0 dB.
//
// Threads: any; the object does not change after construction.

#include "keelson/misc/path.hpp"

#include <memory>
#include <string>
#include <vector>

namespace aerovane {

struct AVAntennaGainPoint {
    double azimuth = 0;    // degrees, as in the file
    double elevation = 0;  // 90 minus the file's absolute elevation, degrees
    double gain = 0;       // dB
};

class AVAntennaPattern
{
public:
    /// Loads "Navaids/Antennas/<name>.txt" below the simulator's data folder.
    explicit AVAntennaPattern(const std::string& name);
    /// Loads "Navaids/Antennas/<name>.txt" below `dataRoot`.
    AVAntennaPattern(const KSPath& dataRoot, const std::string& name);

    /// The gain in dB toward `bearing` (degrees from the antenna's reference direction) at
    /// the path's `elevation` (degrees); 0 off the grid.
    double gainAt(double bearing, double elevation) const;

    const std::vector<std::unique_ptr<AVAntennaGainPoint>>& points() const { return _points; }

private:
    void load(const KSPath& dataRoot, const std::string& name);

    int azimuthFolded = 1;
    int upperHemisphereOnly = 1;
    std::vector<std::unique_ptr<AVAntennaGainPoint>> _points;
};

} // namespace aerovane
