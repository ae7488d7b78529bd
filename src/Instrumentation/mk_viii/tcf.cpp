// The terrain clearance floor. Every 3 s the handler looks for the nearest airport within
// 30 nm with a hard runway long enough for the aircraft type, and the runway of it the
// aircraft is lined up with best. The floor under the radio altitude then falls from 700 ft
// far away to 400 ft within 12 nm and to 100 ft per nm close to the runway; a second floor,
// on the height above the airport, guards the last miles. Breaking either raises "too low
// terrain", repeated as the aircraft sinks another fifth below the height it was raised at.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/line_segment.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFtPerM = 3.2808398950131235;
constexpr double kNmPerM = 0.0005399568034557235;

} // namespace

class MK_VIII::TCFHandler::AirportFilter : public AVAirport::AirportFilter
{
public:
    explicit AirportFilter(MK_VIII* device) : mk(device) {}
    bool passAirport(AVAirport* airport) const override
    {
        return airport->hasHardRunwayOfLengthFt(mk->tcf_handler.runway_min_length);
    }

private:
    MK_VIII* mk;
};

KSGeod MK_VIII::TCFHandler::aircraft_position() const
{
    const IOHandler::Data& d = mk->io_handler.data;
    return KSGeod::fromDegM(d.gps_longitude.value, d.gps_latitude.value, runway.elevation * 0.3048);
}

void MK_VIII::TCFHandler::select_runway()
{
    has_runway = false;
    const IOHandler::Data& d = mk->io_handler.data;
    if (d.gps_latitude.ncd || d.gps_longitude.ncd || !NavDataCache::instance())
        return;
    const KSGeod pos = KSGeod::fromDeg(d.gps_longitude.value, d.gps_latitude.value);
    try {
        AirportFilter filter(mk);
        KSSharedPtr<AVAirport> airport = AVAirport::findClosest(pos, 30, &filter);
        if (!airport)
            return;
        AVRunwayRef r = airport->findBestRunwayForPos(pos);
        if (!r)
            return;
        has_runway = true;
        runway.center = r->pointOnCenterline(r->length() / 2);
        runway.elevation = airport->elevationM() * kFtPerM;
        runway.half_width_m = r->width() / 2;
        runway.half_length = r->length() * kNmPerM / 2;
        runway.heading = r->heading();
        runway.start = r->beginPosition();
        runway.cart = r->cart();
        KSSharedPtr<AVRunway> reciprocal = r->reciprocalRunway();
        // A runway without its other end reaches as far as its own end.
        runway.reciprocal_cart = reciprocal ? reciprocal->cart() : KSVec3<double>::fromGeod(r->endPosition());
    } catch (const ks_exception& e) {
        has_runway = false;
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "MK VIII EGPWS runway search failed: " << e.getFormattedMessage());
    }
}

bool MK_VIII::TCFHandler::is_on_approach_side() const
{
    const IOHandler::Data& d = mk->io_handler.data;
    double course = 0, reverse = 0, distance = 0;
    if (!KSGeodesy::inverse(KSGeod::fromDeg(d.gps_longitude.value, d.gps_latitude.value), runway.start, course, reverse,
                            distance))
        return false;
    double diff = course - runway.heading;
    while (diff < -180)
        diff += 360;
    while (diff > 180)
        diff -= 360;
    return std::fabs(diff) <= 45;
}

bool MK_VIII::TCFHandler::is_inside_runway_area() const
{
    const KSVec3<double> here = KSVec3<double>::fromGeod(aircraft_position());
    const KSLineSegment<double> centreline(runway.cart, runway.reciprocal_cart);
    return std::sqrt(centreline.sqrDistance(here)) < runway.half_width_m + 463;
}

namespace {

/// The distance in nm from the aircraft to the runway's centre less half its length; false
/// when it cannot be worked.
bool distanceFromRunway(const KSGeod& aircraft, const KSGeod& center, double halfLengthNm, double* d)
{
    double course = 0, reverse = 0, distance = 0;
    if (!KSGeodesy::inverse(aircraft, center, course, reverse, distance))
        return false;
    *d = distance * kNmPerM - halfLengthNm;
    return true;
}

} // namespace

bool MK_VIII::TCFHandler::is_tcf() const
{
    const double h = mk->io_handler.data.radio_altitude.value;
    if (!(h > 10))
        return false;
    double floor = 700;
    double d = 0;
    if (has_runway && distanceFromRunway(aircraft_position(), runway.center, runway.half_length, &d)) {
        d -= 0.25;
        if (d > 15)
            floor = 700;
        else if (d > 12)
            floor = 100 * d - 800;
        else if (d > 4)
            floor = 400;
        else if (d > 2.45)
            floor = 100 * d;
        else if (is_on_approach_side() && d > 0.01)
            floor = 100 * d;
        else if (is_inside_runway_area())
            return false;
        else
            floor = 245;
    }
    return h < floor;
}

bool MK_VIII::TCFHandler::is_rfcf() const
{
    if (!has_runway)
        return false;
    const IOHandler::Data& data = mk->io_handler.data;
    double d = 0;
    if (!distanceFromRunway(aircraft_position(), runway.center, runway.half_length, &d) || !(d < 5))
        return false;
    const double dd = d - (data.gps_vertical_figure_of_merit.value / 200 + 0.25);
    double floor;
    if (dd > 1.5)
        floor = 300;
    else if (dd > 0)
        floor = 200 * dd;
    else
        return false;
    return data.geometric_altitude.value - runway.elevation < floor;
}

void MK_VIII::TCFHandler::update()
{
    if (!mk->conf_ok() || !enabled)
        return;
    const double t = now();
    if (!search_started || t - search_time >= 3) {
        search_started = true;
        search_time = t;
        select_runway();
    }

    const IOHandler& io = mk->io_handler;
    const IOHandler::Data& d = io.data;
    AlertHandler& alerts = mk->alert_handler;
    if (io.discrete_inputs[IOHandler::DI_TA_TCF_INHIBIT] || mk->state_handler.ground || d.gps_latitude.ncd ||
        d.gps_longitude.ncd || d.radio_altitude.ncd || d.geometric_altitude.ncd || d.gps_vertical_figure_of_merit.ncd) {
        alerts.unset_alerts(ALERT_TCF_TOO_LOW_TERRAIN);
        return;
    }

    Source found;
    if (is_tcf())
        found = SOURCE_RADIO_ALTITUDE;
    else if (is_rfcf())
        found = SOURCE_GEOMETRIC_ALTITUDE;
    else {
        alerts.unset_alerts(ALERT_TCF_TOO_LOW_TERRAIN);
        return;
    }

    if (!alerts.has_alerts(ALERT_TCF_TOO_LOW_TERRAIN)) {
        source = found;
        bias = 0.2;
        reference = source == SOURCE_RADIO_ALTITUDE ? d.radio_altitude.value : d.geometric_altitude.value;
        alerts.set_alerts(ALERT_TCF_TOO_LOW_TERRAIN);
        return;
    }
    double b = bias;
    if (d.radio_altitude.value > 30) {
        const double value = source == SOURCE_RADIO_ALTITUDE ? d.radio_altitude.value : d.geometric_altitude.value;
        b = std::max(0.0, bias);
        while (reference - reference * b > value && b < 1)
            b += 0.2;
    }
    if (b > bias) {
        bias = b;
        alerts.set_alerts(ALERT_TCF_TOO_LOW_TERRAIN, ALERT_FLAG_REPEAT);
    }
}
