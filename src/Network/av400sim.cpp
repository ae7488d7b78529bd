/*
 * Writes one frame of flight state per update and turns the unit's answers into GPS instrument
 * properties. The shared sendFrameAndReadBack drives both halves: it calls build_message, writes
 * the frame, then calls parse_message for each line it reads. Both directions use the one buffer
 * and its length, so a frame must be written before the next line is read over it.
 */
#include "src/Network/av400sim.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kFpsToKnots = 0.5924838012958963;

} // namespace

bool AVAV400Sim::build_message()
{
    using avav400::finite;
    const double latitude = finite(fdm_state.get_Latitude_deg());
    const double longitude = finite(fdm_state.get_Longitude_deg());
    const double altitude = finite(fdm_state.get_Altitude());
    const double east = finite(avGetDouble("/velocities/speed-east-fps")) * kFpsToKnots;
    const double north = finite(avGetDouble("/velocities/speed-north-fps")) * kFpsToKnots;
    const double climb = finite(avGetDouble("/velocities/vertical-speed-fps")) * 60.0;
    const double radial = finite(avGetDouble("/instrumentation/nav[0]/radials/selected-deg")) * 10.0;
    const double fuel = finite(avGetDouble("/consumables/fuel/total-fuel-gals"));
    double flow = 0;
    for (const char* path : {"/engines/engine[0]/fuel-flow-gph", "/engines/engine[1]/fuel-flow-gph",
                             "/engines/engine[2]/fuel-flow-gph", "/engines/engine[3]/fuel-flow-gph"})
        flow += avGetDouble(path);
    // Tested after the sum, so one engine with a NaN or infinite flow makes the whole total 0.
    flow = finite(flow);
    const double pressureAltitude = finite(avGetDouble("/instrumentation/pressure-alt-ft"));

    beginFrame();
    int degrees;
    double hundredths;
    // The sign travels as a letter, so only the magnitude is split: latitude -33.5125 gives 33
    // degrees and 3075 hundredths of a minute, sent as "aS 033 3075".
    avav400::degreesAndHundredths(std::fabs(latitude), degrees, hundredths);
    record("a%c %03d %04.0f\r\n", latitude < 0 ? 'S' : 'N', degrees, hundredths);
    avav400::degreesAndHundredths(std::fabs(longitude), degrees, hundredths);
    record("b%c %03d %04.0f\r\n", longitude < 0 ? 'W' : 'E', degrees, hundredths);
    // A printf width pads but does not cut, so the cap is what keeps a large value within its five
    // digits.
    record("c%05.0f\r\n", std::min(altitude, 99999.0));
    record("d%c%03.0f\r\n", east < 0 ? 'W' : 'E', std::min(std::fabs(east), 999.0));
    record("e%c%03.0f\r\n", north < 0 ? 'S' : 'N', std::min(std::fabs(north), 999.0));
    record("f%c%04.0f\r\n", climb < 0 ? 'D' : 'U', std::min(std::fabs(climb), 9999.0));
    record("h%04d\r\n", int(avav400::truncated(radial)));
    // Capped before scaling to tenths, so the largest value is 9999 and fits four digits; 42.5
    // gallons go out as "i0425".
    record("i%04.0f\r\n", std::min(fuel, 999.9) * 10.0);
    record("j%04.0f\r\n", std::min(flow, 999.9) * 10.0);
    record("k%04d%02d%02d%02d%02d%02d\r\n", avGetInt("/sim/time/utc/year"), avGetInt("/sim/time/utc/month"),
           avGetInt("/sim/time/utc/day"), avGetInt("/sim/time/utc/hour"), avGetInt("/sim/time/utc/minute"),
           avGetInt("/sim/time/utc/second"));
    record("l%05.0f\r\n", std::min(pressureAltitude, 99999.0));
    record("rA\r\n");
    record("w01%c\r\n", 'A');
    endFrame();
    return true;
}

bool AVAV400Sim::process() { return sendFrameAndReadBack(); }

bool AVAV400Sim::parse_message()
{
    KS_LOG(KS_IO, KS_DEBUG, "parse AV400Sim message");
    const std::string line = receivedText();
    KS_LOG(KS_IO, KS_DEBUG, "entire message = " << line);
    // An empty line yields NUL here and ends in the default case.
    switch (avav400::at(line, 0)) {
    case 'i':
        if (const std::optional<int> n = avav400::deviation(line, 'L')) {
            // One count is 0.125 and left is negative: "iL010" gives -1.25.
            avSetDouble("/instrumentation/gps/cdi-deflection", *n * 0.125);
            avSetBool("/instrumentation/gps/has-gs", false);
        } else {
            // A dash centres the deviation but leaves has-gs as it was.
            avSetDouble("/instrumentation/gps/cdi-deflection", 0.0);
        }
        break;
    case 'k':
        avav400::setToFrom(line, "/instrumentation/gps");
        break;
    default:
        KS_LOG(KS_IO, KS_DEBUG, get_name() << ": ignored an unknown record: " << line);
        break;
    }
    return true;
}
