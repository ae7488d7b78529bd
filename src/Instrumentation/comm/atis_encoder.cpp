/*
 * Builds the spoken wording of an airport's weather broadcast, sentence by sentence, from one
 * observation record. A provider fills the record from the live environment properties or from the
 * children of a report node; encodeATIS checks the provider, looks up the airport by the record's
 * ident and passes both to the static encode. Numbers are spelt by digits, so padding and the
 * minus sign are handled in one place. Nothing is kept between calls.
 */
#include "src/Instrumentation/comm/atis_encoder.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace Instrumentation {

namespace {

const char* const kPhonetic[] = {"Alpha",   "Bravo",   "Charlie", "Delta",  "Echo",    "Foxtrot", "Golf",
                                 "Hotel",   "India",   "Juliett", "Kilo",   "Lima",    "Mike",    "November",
                                 "Oscar",   "Papa",    "Quebec",  "Romeo",  "Sierra",  "Tango",   "Uniform",
                                 "Victor",  "Whiskey", "X-ray",   "Yankee", "Zulu"};
const char* const kDigits[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "niner"};

// Tests just the first character and compares capitals only, so "KSFO" gives inches and "EGLL"
// hectopascals; an empty id counts as hectopascals.
bool readsAltimeter(const std::string& id)
{
    return !id.empty() && (id[0] == 'K' || id[0] == 'C' || id[0] == 'P');
}

/// 3500 → "three thousand five hundred"; heights are read by thousands and hundreds.
std::string height(double feet)
{
    // Works in whole hundreds, rounded, with negative heights taken as 0: 12000 gives 120 hundreds
    // and reads "one two thousand", 950 rounds up to "one thousand", and 40 reads "zero hundred"
    // rather than nothing.
    const long hundreds = std::lround(std::max(0.0, feet) / 100.0);
    const long thousands = hundreds / 10, rest = hundreds % 10;
    std::string text;
    if (thousands > 0)
        text = ATISEncoder::digits(thousands) + " thousand";
    if (rest > 0 || thousands == 0)
        text += (text.empty() ? "" : " ") + ATISEncoder::digits(rest) + " hundred";
    return text;
}

// Three bands with different rounding: from 9999 m a fixed phrase, from 5000 m whole kilometres
// cut off (7800 reads "seven kilometres"), below that metres to the nearest hundred (1840 reads
// "one eight zero zero metres").
std::string visibility(double metres)
{
    if (metres >= 9999)
        return "one zero kilometres or more";
    if (metres >= 5000)
        return ATISEncoder::digits(long(metres / 1000)) + " kilometres";
    return ATISEncoder::digits(std::lround(std::max(0.0, metres) / 100.0) * 100) + " metres";
}

// Moves one letter on per hour and runs on across midnight: day 10, hour 5 gives 245 % 26 = 11,
// "Lima". Adding 26 keeps the index within 0 to 25 for a negative day too.
int letterForTime(int day, int hour) { return ((day * 24 + hour) % 26 + 26) % 26; }

} // namespace

const char* ATISEncoder::phonetic(int letter) { return kPhonetic[((letter % 26) + 26) % 26]; }

std::string ATISEncoder::digits(long value, int minDigits)
{
    // The sign is dropped here and spoken as a word below, so the padding counts digits only: 5
    // with two digits gives "zero five", -3 gives "minus three".
    std::string number = std::to_string(std::labs(value));
    while (int(number.size()) < minDigits)
        number.insert(number.begin(), '0');
    std::string text = value < 0 ? "minus" : "";
    for (char c : number)
        text += (text.empty() ? "" : " ") + std::string(kDigits[c - '0']);
    return text;
}

std::string ATISEncoder::encode(const ATISInformation& info, const std::string& airportName)
{
    std::ostringstream out;
    const char* letter = phonetic(info.letter);
    out << airportName << " information " << letter << ". ";
    out << "Time " << digits(info.hour, 2) << " " << digits(info.minute, 2) << " zulu. ";
    // Calm is decided on the rounded speed, so 0.4 kt is calm and 0.5 kt reads as one; gusts are
    // not mentioned in a calm.
    const long speed = std::lround(info.windSpeedKt);
    if (speed < 1) {
        out << "Wind calm. ";
    } else {
        // Rounds to ten degrees and reads north as 360, never 000: 357 becomes 360, wraps to 0 and
        // is lifted back to 360; -20 becomes 340.
        long dir = std::lround(info.windDirDeg / 10.0) * 10 % 360;
        if (dir <= 0)
            dir += 360;
        out << "Wind " << digits(dir, 3) << " degrees, " << digits(speed) << " knots";
        if (info.gustKt > info.windSpeedKt + 0.5)
            out << ", gusting " << digits(std::lround(info.gustKt));
        out << ". ";
    }
    if (info.cavok) {
        out << "Cavok. ";
    } else {
        out << "Visibility " << visibility(info.visibilityM) << ". ";
        bool any = false;
        for (const ATISInformation::Cloud& c : info.clouds) {
            if (c.coverage.empty() || c.coverage == "clear")
                continue;
            out << (any ? ", " : "") << c.coverage << " " << height(c.baseFt);
            any = true;
        }
        out << (any ? ". " : "Sky clear. ");
    }
    out << "Temperature " << digits(std::lround(info.temperatureC)) << ", dew point "
        << digits(std::lround(info.dewpointC)) << ". ";
    // 29.92 inHg reads "two niner niner two" as an altimeter setting; as QNH it is 1013.2, cut
    // down rather than rounded, and reads "one zero one three".
    if (readsAltimeter(info.airportId))
        out << "Altimeter " << digits(std::lround(info.qnhInhg * 100), 4) << ". ";
    else
        out << "QNH " << digits(long(std::floor(info.qnhInhg * 33.8638864)), 4) << " hectopascals. ";
    out << "Advise on initial contact you have information " << letter << ".";
    return out.str();
}

std::string ATISEncoder::encodeATIS(const ATISInformationProvider& provider) const
{
    // Must come first: the report provider's information() uses its node unchecked, and isValid()
    // is what rules out a missing one.
    if (!provider.isValid())
        return {};
    const ATISInformation info = provider.information();
    KSSharedPtr<AVAirport> airport = info.airportId.empty() ? nullptr : AVAirport::findByIdent(info.airportId);
    if (!airport) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "ATISEncoder: unknown airport id " << info.airportId);
        return {};
    }
    return encode(info, airport->name());
}

ATISInformation CurrentWeatherATISInformationProvider::information() const
{
    ATISInformation info;
    info.airportId = _id;
    // Without a clock the time stays 00:00 and the letter stays 0, "Alpha".
    if (const KSTime* time = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr) {
        info.hour = time->utc().tm_hour;
        info.minute = time->utc().tm_min;
        info.letter = letterForTime(time->utc().tm_yday, info.hour);
    }
    info.windDirDeg = avGetDouble("/environment/wind-from-heading-deg", 0);
    info.windSpeedKt = avGetDouble("/environment/wind-speed-kt", 0);
    info.visibilityM = avGetDouble("/environment/visibility-m", 10000);
    info.temperatureC = avGetDouble("/environment/temperature-degc", 15);
    info.dewpointC = avGetDouble("/environment/dewpoint-degc", 5);
    info.qnhInhg = avGetDouble("/environment/pressure-sea-level-inhg", 29.92);
    // The node is not created when absent; the list then stays empty and encode says "Sky clear".
    if (KSPropertyNode* clouds = avGetNode("/environment/clouds"))
        for (const KSPropertyNode_ptr& layer : clouds->getChildren("layer"))
            info.clouds.push_back({layer->getStringValue("coverage", ""), layer->getDoubleValue("elevation-ft", 0)});
    return info;
}

bool MetarPropertiesATISInformationProvider::isValid() const
{
    return _metar && _metar->getBoolValue("valid", false);
}

ATISInformation MetarPropertiesATISInformationProvider::information() const
{
    ATISInformation info;
    KSPropertyNode* m = _metar.get();
    info.airportId = keelson::strutils::uppercase(m->getStringValue("station-id", ""));
    info.hour = m->getIntValue("hour", 0);
    info.minute = m->getIntValue("minute", 0);
    info.letter = letterForTime(m->getIntValue("day", 0), info.hour);
    info.windDirDeg = m->getDoubleValue("base-wind-dir-deg", 0);
    info.windSpeedKt = m->getDoubleValue("base-wind-speed-kt", 0);
    info.gustKt = m->getDoubleValue("gust-wind-speed-kt", 0);
    info.visibilityM = m->getDoubleValue("max-visibility-m", 10000);
    info.cavok = m->getBoolValue("cavok", false);
    info.temperatureC = m->getDoubleValue("temperature-degc", 15);
    info.dewpointC = m->getDoubleValue("dewpoint-degc", 5);
    info.qnhInhg = m->getDoubleValue("pressure-sea-level-inhg", 29.92);
    if (KSPropertyNode* clouds = m->getNode("clouds"))
        for (const KSPropertyNode_ptr& layer : clouds->getChildren("layer"))
            info.clouds.push_back({layer->getStringValue("coverage", ""), layer->getDoubleValue("elevation-ft", 0)});
    return info;
}

} // namespace Instrumentation
