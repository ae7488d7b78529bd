/*
 * Fills a table of gain points once, in the constructors, and answers lookups from it. Points
 * outside the stored half circle and hemisphere are left out, and gainAt() folds a query into the
 * same range and rounds it to even degrees before looking for an equal point. A missing file
 * leaves the table empty, so that lookups give 0 dB.
 */
#include "src/Radio/antenna_pattern.hpp"

#include "src/Main/globals.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

namespace aerovane {

namespace {

// The number must use up the token: "12.5" read as an int stops at the point and fails.
template <typename T>
bool parseWhole(const std::string& token, T& value)
{
    const char* end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    return ec == std::errc() && ptr == end;
}

/// Moves an odd whole number one step away from zero.
int evenGrid(double value)
{
    // 3.7 floors to 3 and becomes 4; -2.5 floors to -3, whose remainder is -1, and becomes -4.
    const int v = static_cast<int>(std::floor(value));
    return v + v % 2;
}

} // namespace

AVAntennaPattern::AVAntennaPattern(const std::string& name)
{
    if (theGlobalState)
        load(theGlobalState->getDataRoot(), name);
}

AVAntennaPattern::AVAntennaPattern(const KSPath& dataRoot, const std::string& name) { load(dataRoot, name); }

void AVAntennaPattern::load(const KSPath& dataRoot, const std::string& name)
{
    KSPath path = dataRoot / "Navaids/Antennas" / (name + ".txt");
    std::ifstream in(path.utf8Str());
    if (!in)
        return;
    // Triples until the end of the file; a token that is not the number its place asks for
    // ends the reading, keeping the points before it.
    std::string azText, elText, gainText;
    while (in >> azText >> elText >> gainText) {
        int azimuth = 0, elevation = 0;
        double gain = 0;
        if (!parseWhole(azText, azimuth) || !parseWhole(elText, elevation) || !parseWhole(gainText, gain))
            break;
        if ((azimuthFolded == 1 && azimuth > 180) || (upperHemisphereOnly == 1 && elevation < 0))
            continue;
        auto point = std::make_unique<AVAntennaGainPoint>();
        point->azimuth = azimuth;
        // A file elevation of 30 or -30 is stored as 60.
        point->elevation = 90 - std::abs(elevation);
        point->gain = gain;
        _points.push_back(std::move(point));
    }
}

double AVAntennaPattern::gainAt(double bearing, double elevation) const
{
    // Folds by symmetry: 270 becomes 90.
    double b = std::abs(bearing);
    if (b > 180)
        b = 360 - b;
    // Must precede evenGrid(), where converting a huge or non-finite value to int is undefined.
    if (!std::isfinite(b) || !std::isfinite(elevation) || std::abs(b) > 1e6 || std::abs(elevation) > 1e6)
        return 0;
    const int a = evenGrid(b);
    const int e = evenGrid(elevation);
    for (const auto& point : _points)
        if (point->azimuth == a && point->elevation == e)
            return point->gain;
    return 0;
}

} // namespace aerovane
