/*
 * Turns the body directions under /ephemeris into points on the earth and angles of the sun from
 * the zenith. The sidereal time rotates a direction into earth-fixed longitude, and the angle is
 * then taken between that point and the observer, both as vectors from the earth's centre. The
 * time search repeats this over a day of samples with one fixed sun direction.
 */
#include "src/Time/body_positions.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr double kHourToRad = 0.2617993877991494; // π / 12
constexpr double kRadToDegFloat = 57.2957763671875;

// Into [-π, π): π itself becomes -π.
double wrapPi(double value)
{
    // fmod keeps the sign of its first argument, so the half turn is added with the value's own
    // sign: 4 gives fmod(7.14, 6.28) - 3.14 = -2.28, and -4 gives 2.28.
    const double c = value < 0 ? -M_PI : M_PI;
    return std::fmod(c + value, 2.0 * M_PI) - c;
}

struct Direction {
    double x, y, z;
};

Direction sunDirection()
{
    return {avGetDouble("/ephemeris/sun/xs"), avGetDouble("/ephemeris/sun/ye"), avGetDouble("/ephemeris/sun/ze")};
}

// Lengths cancel in the cosine, so the location may lie at any height; one at the earth's centre
// gives cosine 0, thus 90 degrees. The time serves only the debug log, and null turns that off for
// the search. The clamp keeps rounding from handing acos a value beyond 1, which would be NaN.
double sunAngle(const Direction& sun, double gst, const KSVec3<double>& location, const KSTime* t)
{
    double lon = 0, lat = 0;
    subBodyPoint(sun.x, sun.y, sun.z, gst, lon, lat);
    const KSVec3<double> below = KSGeodesy::geocToCart(KSGeoc::fromRadM(lon, lat, 6378137.0));
    const double lengths = below.length() * location.length();
    const double cosine = lengths > 0 ? below.dot(location) / lengths : 0.0;
    const double angle = wrapPi(std::acos(std::clamp(cosine, -1.0, 1.0))) * kRadToDegFloat;
    if (t && ksLogStream().wouldLog(KS_EVENT, KS_DEBUG)) {
        KS_LOG(KS_EVENT, KS_DEBUG, "  Updating " << "sun" << " position");
        KS_LOG(KS_EVENT, KS_DEBUG, "  Gst = " << gst);
        KS_LOG(KS_EVENT, KS_DEBUG, "    t.cur_time = " << t->currentTime());
        KS_LOG(KS_EVENT, KS_DEBUG, "    " << "sun" << " geocentric lat = " << lat);
        KS_LOG(KS_EVENT, KS_DEBUG, "sun" << " angle relative to current location = " << angle);
    }
    return angle;
}

} // namespace

void subBodyPoint(double x, double y, double z, double gst, double& lon, double& lat)
{
    // The vector need not have unit length, as both angles come from ratios. A right ascension of
    // 90 degrees at 3 h sidereal time (45 degrees) gives longitude 45 degrees east.
    const double rightAscension = std::atan2(y, x);
    const double declination = std::atan2(z, std::sqrt(x * x + y * y));
    lon = wrapPi(rightAscension - gst * kHourToRad);
    lat = declination;
}

void subBodyPoint(double gst, double& lon, double& lat, bool sun)
{
    const char* base = sun ? "/ephemeris/sun/" : "/ephemeris/moon/";
    const std::string b(base);
    // The x component has a different property name for each body; y and z share theirs.
    const double x = avGetDouble(b + (sun ? "xs" : "xg"));
    subBodyPoint(x, avGetDouble(b + "ye"), avGetDouble(b + "ze"), gst, lon, lat);
}

double sunAngleAtLocation(const KSTime& t, const KSVec3<double>& location)
{
    return sunAngle(sunDirection(), t.greenwichSiderealTime(), location, &t);
}

int64_t secondsUntilSunAngle(time_t time, const KSGeod& position, double angleDeg, bool rising)
{
    // Only the sidereal time changes between samples: the sun's direction is read once.
    const Direction sun = sunDirection();
    KSTime t(position, std::string(), 0);
    const KSVec3<double> location = KSVec3<double>::fromGeod(position);
    double bestDistance = 180.0;
    time_t bestTime = time;
    double previous = -99999.0;
    // 1440 samples, one a minute, the last at 12 h less a minute. Only a strictly smaller distance
    // replaces the best, so the earlier of two equal samples stays.
    for (time_t s = time - 43200; s < time + 43200; s += 60) {
        t.update(position, s, 0);
        const double angle = sunAngle(sun, t.greenwichSiderealTime(), location, nullptr);
        const double distance = std::fabs(angle - angleDeg);
        // The angle is measured from the zenith, so it shrinks while the sun climbs: 90.1 followed
        // by 89.9 counts as rising.
        const bool direction = rising ? previous > angle : previous < angle;
        if (distance < bestDistance && previous <= 180.0 && direction) {
            bestDistance = distance;
            bestTime = s;
        }
        previous = angle;
    }
    // Negative when the best sample lies in the past: two hours earlier gives -7200.
    return int64_t(bestTime) - int64_t(time);
}
