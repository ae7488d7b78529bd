/*
 * Makes artificial hills around a level area, and looks up an airport's position, elevation and
 * size in the runway list. The relief works in metres east and north of its centre, with scales
 * fixed once at construction. findAirport needs the list's header line, since it finds its columns
 * by name.
 */
#include "tools/terrain/synthetic_relief.hpp"

#include "tools/terrain/value_noise.hpp"

#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace vanesim::terrain {

namespace {

constexpr double kMetresPerDegree = 111319.5;

/// The fields of one CSV line (quotes removed; no field of the runway file holds a comma).
std::vector<std::string> csvFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    // A trailing empty field is not returned: "a,b," gives two fields. Rows can thus be shorter
    // than the header, and readers must check each index.
    while (std::getline(in, field, ',')) {
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
            field = field.substr(1, field.size() - 2);
        fields.push_back(field);
    }
    return fields;
}

} // namespace

SyntheticRelief::SyntheticRelief(double lonDeg, double latDeg, double elevationM, double radiusM, double flatM,
                                 const std::string& seedName)
    : _lon(lonDeg), _lat(latDeg), _elevation(elevationM), _flat(flatM)
{
    _metresPerLat = kMetresPerDegree;
    // The floor of 0.01 takes over beyond about 89.4° latitude and keeps the division for
    // _radiusLon finite.
    _metresPerLon = kMetresPerDegree * std::max(0.01, std::cos(latDeg * M_PI / 180));
    _radiusLon = radiusM / _metresPerLon;
    _radiusLat = radiusM / _metresPerLat;
    _seed = noiseSeed(seedName);
}

double SyntheticRelief::noise(double x, double y, double wavelength, uint32_t salt) const
{
    return valueNoise(x, y, wavelength, _seed, salt);
}

std::optional<double> SyntheticRelief::height(double lonDeg, double latDeg) const
{
    const double x = (lonDeg - _lon) * _metresPerLon, y = (latDeg - _lat) * _metresPerLat;
    const double hills = 100 * noise(x, y, 4000, 1) + 40 * noise(x, y, 1500, 2) + 10 * noise(x, y, 500, 3);
    const double r = std::sqrt(x * x + y * y);
    // With _flat = 3000 the clamped value is 0 up to 3000 m from the centre, 0.5 at 4000 m and 1
    // from 5000 m on.
    const double blend = noiseSmooth(std::clamp((r - _flat) / 2000, 0.0, 1.0));
    return _elevation + blend * hills;
}

bool findAirport(const std::string& runwaysFile, const std::string& ident, double& lonDeg, double& latDeg,
                 double& elevationM, double& halfLengthM)
{
    ks_gzifstream in{KSPath(runwaysFile)};
    if (!in.is_open())
        return false;
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = csvFields(line);
    auto column = [&](const char* name) {
        // A name not found gives the header's size, an index that the length checks below treat as
        // a missing field in rows no longer than the header.
        return int(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const int identCol = column("airport_ident"), lengthCol = column("length_ft"), closedCol = column("closed");
    const int cols[6] = {column("le_latitude_deg"), column("le_longitude_deg"), column("le_elevation_ft"),
                         column("he_latitude_deg"), column("he_longitude_deg"), column("he_elevation_ft")};
    double sumLon = 0, sumLat = 0, sumElev = 0;
    int ends = 0, elevations = 0;
    // Set even if no runway matches; the other three outputs are written only on success.
    halfLengthM = 0;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = csvFields(line);
        if (int(f.size()) <= identCol || f[size_t(identCol)] != ident)
            continue;
        if (closedCol < int(f.size()) && f[size_t(closedCol)] == "1")
            continue;
        // False for a missing or empty field, trailing text ("12ft") or a value that is not
        // finite. `v` may have been overwritten even then, so use it only after true.
        auto number = [&](int c, double& v) {
            if (c >= int(f.size()) || f[size_t(c)].empty())
                return false;
            char* end = nullptr;
            v = std::strtod(f[size_t(c)].c_str(), &end);
            return end && *end == '\0' && std::isfinite(v);
        };
        double la1, lo1, la2, lo2, e;
        // Both ends need a position, or the runway adds nothing to the means.
        if (!number(cols[0], la1) || !number(cols[1], lo1) || !number(cols[3], la2) || !number(cols[4], lo2))
            continue;
        sumLat += la1 + la2;
        sumLon += lo1 + lo2;
        ends += 2;
        // Elevations have their own count, so a blank one does not pull the mean toward 0: 1000 ft
        // at one end and none at the other gives 304.8 m.
        for (int c : {cols[2], cols[5]})
            if (number(c, e)) {
                sumElev += e * 0.3048;
                ++elevations;
            }
        double length = 0;
        if (number(lengthCol, length))
            halfLengthM = std::max(halfLengthM, length * 0.3048 / 2);
    }
    if (ends == 0)
        return false;
    lonDeg = sumLon / ends;
    latDeg = sumLat / ends;
    elevationM = elevations ? sumElev / elevations : 0;
    return true;
}

} // namespace vanesim::terrain
