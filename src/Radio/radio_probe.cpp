// radio-probe: one radio link from a transmitting station to a receiver (the user's
// aircraft) over an elevation grid, printed as the link publishes it.
//
//   radio-probe --tx LAT,LON,ELEV_M --rx LAT,LON,ALT_M --freq MHZ [--grid FILE | --no-terrain]
//               [--type N] [--sampling M] [--roll DEG] [--pitch DEG] [--heading DEG]
//               [--set PATH=VALUE]... [--data DIR] [--dump-profile FILE]
//
// --dump-profile writes the elevation profile the terrain model was given, one number a line.

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Radio/elevation_grid.hpp"
#include "src/Radio/radio_link.hpp"

#include "keelson/props/props.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

using aerovane::AVElevationGrid;
using aerovane::AVRadioLink;

namespace {

// Returns 2 so that a caller can end with "return usage()". The exit status is 2 for a bad command
// line or a property that cannot be set, 1 when the grid cannot be used or the profile cannot be
// written, and 0 otherwise.
int usage()
{
    std::cerr << "usage: radio-probe --tx LAT,LON,ELEV_M --rx LAT,LON,ALT_M --freq MHZ [--grid FILE | --no-terrain]\n"
                 "                   [--type N] [--sampling M] [--roll DEG] [--pitch DEG] [--heading DEG]\n"
                 "                   [--set PATH=VALUE]... [--data DIR] [--dump-profile FILE]\n";
    return 2;
}

// Accepts the text only when strtod consumes all of it: "12x" leaves end at the x and is refused.
// Empty text needs its own check, because end then already points at the terminator. The finite
// check refuses "nan", "inf" and overflow such as "1e999". The value is overwritten even on
// failure, so callers must go by the result.
bool parseNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(value);
}

// The fourth read has to fail: "1,2,3,4" puts 4 in rest and is refused. In "1,,3" the middle part
// is empty, which parseNumber refuses.
bool parseTriple(const std::string& text, double& a, double& b, double& c)
{
    std::stringstream in(text);
    std::string pa, pb, pc, rest;
    if (!std::getline(in, pa, ',') || !std::getline(in, pb, ',') || !std::getline(in, pc, ',')
        || std::getline(in, rest, ','))
        return false;
    return parseNumber(pa, a) && parseNumber(pb, b) && parseNumber(pc, c);
}

} // namespace

int main(int argc, char** argv)
{
    double txLat = 0, txLon = 0, txElev = 0, rxLat = 0, rxLon = 0, rxAlt = 0, freq = 0;
    bool haveTx = false, haveRx = false, haveFreq = false, terrain = true;
    std::string grid = VANESIM_DEFAULT_GRID, data = VANESIM_SOURCE_DATA_DIR, dump;
    double type = 1, roll = 0, pitch = 0, heading = 0, sampling = 90;
    std::vector<std::pair<std::string, std::string>> sets;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the option's value, so the loop's own increment then steps past it. The
        // value is taken whatever it looks like, which lets "--roll -5" work.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // Handled before value() is called because this is the one option without a value; below
        // that call it would swallow the next argument.
        if (arg == "--no-terrain") {
            terrain = false;
            continue;
        }
        if (!value(v))
            return usage();
        bool ok = true;
        if (arg == "--tx")
            ok = haveTx = parseTriple(v, txLat, txLon, txElev);
        else if (arg == "--rx")
            ok = haveRx = parseTriple(v, rxLat, rxLon, rxAlt);
        else if (arg == "--freq")
            ok = haveFreq = parseNumber(v, freq);
        else if (arg == "--grid")
            grid = v;
        else if (arg == "--dump-profile")
            dump = v;
        else if (arg == "--data")
            data = v;
        else if (arg == "--type")
            ok = parseNumber(v, type);
        else if (arg == "--sampling")
            ok = parseNumber(v, sampling);
        else if (arg == "--roll")
            ok = parseNumber(v, roll);
        else if (arg == "--pitch")
            ok = parseNumber(v, pitch);
        else if (arg == "--heading")
            ok = parseNumber(v, heading);
        else if (arg == "--set") {
            // Splits at the first equals sign, so "a=b=c" sets a to "b=c". An empty path is
            // refused, an empty value is not.
            const auto eq = v.find('=');
            ok = eq != std::string::npos && eq > 0;
            if (ok)
                sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else
            ok = false;
        // An unknown option that is followed by another argument ends here as well, through the
        // last else above.
        if (!ok) {
            std::cerr << "radio-probe: bad value for " << arg << ": " << v << "\n";
            return usage();
        }
    }
    if (!haveTx || !haveRx || !haveFreq)
        return usage();

    auto globals = std::make_unique<AVGlobals>();
    // A plain pointer to an object that main owns. Each return from here on clears it first, so
    // that it never points at destroyed globals.
    theGlobalState = globals.get();
    int status = 0;
    try {
        avSetDouble("/position/latitude-deg", rxLat);
        avSetDouble("/position/longitude-deg", rxLon);
        // The property is in feet and the option in metres: 304.8 m is stored as 1000 ft.
        avSetDouble("/position/altitude-ft", rxAlt / 0.3048);
        avSetDouble("/orientation/roll-deg", roll);
        avSetDouble("/orientation/pitch-deg", pitch);
        avSetDouble("/orientation/heading-deg", heading);
        avSetDouble("/sim/radio/sampling-distance", sampling);
        // Applied after the dedicated options, so a --set on the same path, such as the roll,
        // replaces what --roll gave.
        for (const auto& [path, text] : sets)
            avSetString(path, text);
    } catch (const std::string& message) {
        std::cerr << "radio-probe: " << message << "\n";
        theGlobalState = nullptr;
        return 2;
    }

    std::unique_ptr<AVElevationGrid> ground;
    if (terrain) {
        ground = std::make_unique<AVElevationGrid>(grid);
        if (!ground->ok()) {
            std::cerr << "radio-probe: " << ground->error() << " (give --grid FILE or --no-terrain)\n";
            theGlobalState = nullptr;
            return 1;
        }
    }
    AVRadioLink link;
    link.setDataRoot(KSPath::fromUtf8(data));
    long queries = 0;
    // Counts a query before it is answered, so points without ground are in the total too. With
    // --no-terrain there is no grid and every query returns false. On false the elevation is left
    // as the link passed it.
    link.setGroundQuery([&](const KSGeod& at, double& elevation, std::string& cover) {
        ++queries;
        cover = "None";
        if (!ground)
            return false;
        const auto h = ground->height(at.getLongitudeDeg(), at.getLatitudeDeg());
        if (!h)
            return false;
        // The sea is ground at sea level.
        elevation = *h < 0 ? 0 : *h;
        return true;
    });
    // Positions are built longitude first, while the options are given latitude first. The type is
    // cut to a whole number, so 3.7 runs as 3. A refused link comes back as -1 and is printed as a
    // margin; it does not change the exit status.
    const double margin =
        link.computeTerrainSignal(KSGeod::fromDegM(txLon, txLat, txElev), freq, static_cast<int>(type));
    KSPropertyNode* station = avGetNode("/sim/radio/station", 0, true);
    std::printf("distance-km %.6f\n", station->getDoubleValue("distance"));
    std::printf("link-budget-db %.2f\n", station->getDoubleValue("link-budget"));
    std::printf("terrain-attenuation-db %.2f\n", station->getDoubleValue("terrain-attenuation"));
    std::printf("prop-mode %s\n", station->getStringValue("prop-mode"));
    std::printf("mode-number %d\n", link.lastModeNumber());
    std::printf("horizons-km %.3f %.3f\n", link.lastHorizons()[0] / 1000.0, link.lastHorizons()[1] / 1000.0);
    std::printf("polarization-attenuation-db %.2f\n", station->getDoubleValue("polarization-attenuation"));
    std::printf("signal-dbm %.2f\n", station->getDoubleValue("signal-dbm"));
    std::printf("field-strength-uV %.4f\n", station->getDoubleValue("field-strength-uV"));
    std::printf("ground-queries %ld\n", queries);
    std::printf("margin-db %.2f\n", margin);
    std::printf("rx-height-m %.6f\n", station->getDoubleValue("rx-height"));
    std::printf("tx-height-m %.6f\n", station->getDoubleValue("tx-height"));
    if (!dump.empty()) {
        std::ofstream out(dump);
        // Seventeen significant digits are enough to read back exactly the same doubles, so a
        // dumped profile can be fed to the model again unchanged.
        out.precision(17);
        for (double v : link.lastProfile())
            out << v << "\n";
        // Writes to a stream that failed to open do nothing, so this one check also catches a path
        // that could not be opened. The report is already printed by then; only the status
        // changes.
        if (!out) {
            std::cerr << "radio-probe: cannot write " << dump << "\n";
            status = 1;
        }
    }
    theGlobalState = nullptr;
    return status;
}
