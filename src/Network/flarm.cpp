#include "src/Network/flarm.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/option_services.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;
constexpr double kMetresPerDegreeLatitude = 110946.26070470852;
constexpr double kMetresPerDegreeLongitude = 111319.51343870879;
constexpr double kFeetToMetres = 0.3048;
constexpr double kKnotsToMps = 0.5144444444444445;


// Truncation towards zero held to the range of int, so out-of-range AI values give the
// nearest end instead of undefined behaviour.
int truncated(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

} // namespace

AVFlarm::AVFlarm()
{
    metric = false;
    altitude_sentence = 1;
    reads_per_update = 20;
    allow_bidirectional = true;
    config = avGetNode("/sim/flarm/config", true);
    setDefault("ACFT", 9);
    setDefault("ADDWP", "");
    setDefault("BAUD", 5);
    setDefault("CFLAGS", 0);
    setDefault("COMPID", "");
    setDefault("COMPCLASS", "");
    setDefault("COPIL", "");
    setDefault("GLIDERID", "");
    setDefault("GLIDERTYPE", "");
    setDefault("ID", "0");
    setDefault("LOGINT", 2);
    setDefault("NEWTASK", "");
    setDefault("NMEAOUT", 1);
    setDefault("NOTRACK", 0);
    setDefault("PILOT", "Aerovane Pilot");
    setDefault("PRIV", 0);
    setDefault("RANGE", 25500);
    setDefault("THRE", 2);
    setDefault("UI", 0);
}

AVFlarm::~AVFlarm() = default;

void AVFlarm::setDefault(const char* key, const char* text)
{
    if (!config)
        return;
    KSPropertyNode* child = config->getChild(key, 0, true);
    if (!child->hasValue())
        child->setStringValue(text);
}

void AVFlarm::setDefault(const char* key, int value)
{
    if (!config)
        return;
    KSPropertyNode* child = config->getChild(key, 0, true);
    if (!child->hasValue())
        child->setIntValue(value);
}

void AVFlarm::relativePosition(double ownLatDeg, double ownLonDeg, double latDeg, double lonDeg, double& north,
                               double& east)
{
    north = (latDeg - ownLatDeg) * kMetresPerDegreeLatitude;
    east = std::fabs(std::cos(ownLatDeg * kDegToRad)) * kMetresPerDegreeLongitude * (lonDeg - ownLonDeg);
}

bool AVFlarm::build_message()
{
    AVGarmin::build_message();
    const double since = double(uint32_t(process_count - last_report_count)) / rate_hz();
    if (since < 1)
        return true;
    last_report_count = process_count;
    const double ownLat = fdm_state.get_Latitude_deg();
    const double ownLon = fdm_state.get_Longitude_deg();
    const double ownAlt = fdm_state.get_Altitude();

    unsigned count = 0;
    int nearestLevel = -1;
    int nearestVertical = 0;
    double nearestLat = 0;
    double nearestLon = 0;
    double nearestSquared = 9.9e10;
    char sentence[kSentenceCapacity];

    if (traffic_flags & 2) {
        KSPropertyNode* models = avGetNode("/ai/models", true);
        const int range = config ? config->getIntValue("RANGE", 25500) : 25500;
        const double rangeSquared = double(range) * double(range);
        for (const KSSharedPtr<KSPropertyNode>& ai : models->getChildren("aircraft")) {
            if (ai->nChildren() == 0)
                continue;
            const double tas = ai->getDoubleValue("velocities/true-airspeed-kt", 0.0);
            int level = ai->getIntValue("tcas/threat-level", -99);
            if (level == -99)
                level = tas > 1 ? 0 : -1;
            if (level < 0)
                continue;
            const double lat = ai->getDoubleValue("position/latitude-deg", 0.0);
            const double lon = ai->getDoubleValue("position/longitude-deg", 0.0);
            double north = 0;
            double east = 0;
            relativePosition(ownLat, ownLon, lat, lon, north, east);
            const double squared = north * north + east * east;
            if (!(rangeSquared > squared))
                continue;
            ++count;
            const int vertical = truncated((ai->getDoubleValue("position/altitude-ft", 0.0) - ownAlt) * kFeetToMetres);
            const int track = truncated(ai->getDoubleValue("orientation/true-heading-deg", 0.0));
            const int speed = truncated(tas * kKnotsToMps);
            const int climb = truncated(ai->getDoubleValue("velocities/vertical-speed-fps", 0.0) * kFeetToMetres);
            const unsigned id = unsigned(ai->getIntValue("id", 0)) & 0xFFFFFFu;
            std::snprintf(sentence, sizeof sentence, "$PFLAA,%u,%i,%i,%i,2,%06X,%u,,%i,%i,%u", unsigned(level),
                          truncated(north), truncated(east), vertical, id, unsigned(track), unsigned(speed), climb, 9u);
            append_sentence(sentence, sizeof sentence);
            if (squared < nearestSquared) {
                nearestLevel = level;
                nearestVertical = vertical;
                nearestLat = lat;
                nearestLon = lon;
                nearestSquared = squared;
            }
        }
    }

    if (traffic_flags & 1) {
        if (nearestLevel < 0) {
            std::snprintf(sentence, sizeof sentence, "$PFLAU,%u,1,1,1,0,,0,,", count);
        } else {
            double course = 0;
            double reverse = 0;
            double distance = 0;
            KSGeodesy::inverse(KSGeod::fromDeg(ownLon, ownLat), KSGeod::fromDeg(nearestLon, nearestLat), course, reverse,
                               distance);
            double bearing = course - fdm_state.get_Psi_deg();
            if (!std::isfinite(bearing))
                bearing = 0;
            bearing = std::fmod(bearing, 360.0);
            while (bearing >= 180)
                bearing -= 360;
            while (bearing < -180)
                bearing += 360;
            const unsigned alarmType = nearestLevel >= 2 ? 2u : nearestLevel == 1 ? 1u : 0u;
            std::snprintf(sentence, sizeof sentence, "$PFLAU,%u,1,1,1,%u,%.0f,%u,%i,%u", count, unsigned(nearestLevel),
                          bearing, alarmType, nearestVertical, unsigned(truncated(distance)));
        }
        append_sentence(sentence, sizeof sentence);
    }
    return true;
}

void AVFlarm::reply(const std::string& text)
{
    char sentence[kSentenceCapacity];
    std::snprintf(sentence, sizeof sentence, "%s", text.c_str());
    append_sentence(sentence, sizeof sentence);
}

bool AVFlarm::setOutputMode(const std::string& field)
{
    // The integer part's remainder by 10, sign kept, worked in doubles so that no text
    // can overflow an integer.
    const double mode = std::fmod(std::trunc(std::atof(field.c_str())), 10.0);
    if (mode == 0) {
        altitude_sentence = 0;
        traffic_flags = 0;
        sentence_mask = 0;
    } else if (mode == 1) {
        sentence_mask = 7;
        altitude_sentence = 1;
        traffic_flags = 3;
    } else if (mode == 2) {
        sentence_mask = 7;
        altitude_sentence = 1;
        traffic_flags = 0;
    } else if (mode == 3) {
        altitude_sentence = 1;
        traffic_flags = 3;
        sentence_mask = 0;
    } else {
        return false;
    }
    return true;
}

void AVFlarm::configRequest(const std::vector<std::string>& tokens)
{
    KS_LOG(KS_IO, KS_DEBUG, "  PFLAC config request = " + tokens[1]);
    KS_LOG(KS_IO, KS_DEBUG, "  PFLAC config request = " + tokens[2]);
    const std::string& key = tokens[2];
    KSPropertyNode* child = config && !key.empty() ? config->getChild(key, 0, false) : nullptr;
    if (!child) {
        reply("$PFLAC,A,ERROR");
        return;
    }
    if (tokens[1] == "R") {
        reply("$PFLAC,A," + key + "," + child->getStringValue());
        return;
    }
    if (tokens[1] != "S") {
        reply("$PFLAC,A,ERROR");
        return;
    }
    if (tokens.size() < 4)
        return;
    if (key == "NMEAOUT" && !setOutputMode(tokens[3])) {
        reply("$PFLAC,A,ERROR");
        return;
    }
    child->setStringValue(tokens[3]);
    reply("$PFLAC,A," + key + "," + child->getStringValue());
}

void AVFlarm::parse_sentence(const std::vector<std::string>& tokens)
{
    const std::string& name = tokens[0];
    if (name == "PFLAE") {
        KS_LOG(KS_IO, KS_DEBUG, "  PFLAE request = " + tokens[1]);
        if (tokens[1] == "R") {
            reply("$PFLAE,A,0,0");
            KS_LOG(KS_IO, KS_DEBUG, "  PFLAE reply= " + out_buffer);
        }
    } else if (name == "PFLAV") {
        KS_LOG(KS_IO, KS_DEBUG, "  PFLAV version request = " + tokens[1]);
        if (tokens[1] == "R") {
            reply("$PFLAV,A,2.00,6.00,");
            KS_LOG(KS_IO, KS_DEBUG, "  PFLAV reply= " + out_buffer);
        }
    } else if (name == "PFLAS") {
        KS_LOG(KS_IO, KS_DEBUG, "  PFLAS status/debug request = " + tokens[1]);
        if (tokens[1] == "R") {
            const std::string rule(42, '-');
            const std::string banner = rule + "\r\nAerovane " + avReleaseVersion() + "\r\nRevision   " +
                                       avBuildRevision() + "\r\n" + rule + "\r\n";
            out_buffer += banner;
            KS_LOG(KS_IO, KS_DEBUG, "  PFLAS reply = " + banner);
        }
    } else if (name == "PFLAC") {
        if (tokens.size() >= 3)
            configRequest(tokens);
    } else {
        KS_LOG(KS_IO, KS_DEBUG, "  Unsupported message = " + name);
    }
}
