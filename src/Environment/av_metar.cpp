#include "src/Environment/av_metar.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/timing/sim_time.hpp"

namespace {

constexpr double kStandardPressurePa = 101591.65921023;  // 30.00 inHg

// A visibility's distance after completion: 10 km when unknown, and 15 km more when the
// report only said "at least" (9999 means 10 km or more: 25 km).
double completedDistance(const KSVisibilityGroup& v)
{
    double d = v.getVisibility_m() == KSMetarNaN ? 10000.0 : v.getVisibility_m();
    if (v.getModifier() == KSVisibilityGroup::GREATER_THAN)
        d += 15000.0;
    return d;
}

} // namespace

AVMetar::AVMetar(const std::string& text, const std::string& source) : KSMetar(text)
{
    complete();
    // Reports come from outside: control characters and escape sequences never reach the log raw.
    KS_LOG(KS_ENVIRONMENT, KS_INFO, keelson::strutils::escape(getData()));
    for (const std::string& group : getDroppedGroups())
        KS_LOG(KS_ENVIRONMENT, KS_WARN,
               "METAR " << keelson::strutils::escape(getId()) << ": group '" << keelson::strutils::escape(group)
                        << "' dropped as unreadable: it holds a value no weather has");
    KS_LOG(KS_ENVIRONMENT, KS_INFO, "METAR from " << (source.empty() ? std::string("a written report") : source));
}

long AVMetar::getAge_min() const
{
    return long((std::time(nullptr) - _time) / 60);
}

void AVMetar::complete()
{
    // The base class keeps the groups it read; the completion works on its records.
    if (getCAVOK()) {
        if (_min_visibility.getVisibility_m() == KSMetarNaN)
            _min_visibility.set(9999.0);
        if (_max_visibility.getVisibility_m() == KSMetarNaN)
            _max_visibility.set(9999.0);
        if (_clouds.empty()) {
            KSCloudGroup cl;
            cl.set(5500 * 0.3048, KSCloudGroup::COVERAGE_SCATTERED);
            _clouds.push_back(cl);
        }
    }
    const double prevailing = completedDistance(_min_visibility);
    _min_visibility.set(prevailing);
    if (_max_visibility.getVisibility_m() == KSMetarNaN)
        _max_visibility.set(prevailing);
    // CAVOK is ten kilometres or more: both bounds are "greater than" their distance.
    if (getCAVOK()) {
        _min_visibility.set(_min_visibility.getVisibility_m(), -1, KSVisibilityGroup::GREATER_THAN);
        _max_visibility.set(_max_visibility.getVisibility_m(), -1, KSVisibilityGroup::GREATER_THAN);
    }
    for (int i = 0; i < 8; ++i)
        dirVisibility(i).set(completedDistance(dirVisibility(i)));

    if (_wind_dir == -1) {
        if (_wind_range_from == -1) {
            _wind_dir = 0;
            _wind_range_from = 0;
            _wind_range_to = 359;
        } else if (_wind_range_to == -1) {
            _wind_dir = _wind_range_from;
        } else {
            // The middle of the sector on the circle: 350 to 030 is centred on 010.
            const int width = ((_wind_range_to - _wind_range_from) % 360 + 360) % 360;
            _wind_dir = (_wind_range_from + width / 2) % 360;
        }
    } else if (_wind_range_from == -1) {
        _wind_range_from = _wind_range_to = _wind_dir;
    }
    if (_wind_speed == KSMetarNaN)
        _wind_speed = 0.0;
    if (_gust_speed == KSMetarNaN)
        _gust_speed = 0.0;
    if (_temp == KSMetarNaN)
        _temp = 15.0;
    if (_dewp == KSMetarNaN)
        _dewp = 0.0;
    if (_pressure == KSMetarNaN)
        _pressure = kStandardPressurePa;

    for (const auto& [id, runway] : getRunways())
        if (runway.getDepositCode() >= 3)
            _snow_cover = true;
    if (!_snow_cover && _temp < 5.0 && KSMetar::getSnow() != 0)
        _snow_cover = true;
    if (!_snow_cover && _temp < 1.0 && getRelHumidity() > 80.0)
        _snow_cover = true;

    _time = ksTimeGetGMT(getYear() - 1900, getMonth() - 1, getDay(), getHour(), getMinute(), 0);
}
