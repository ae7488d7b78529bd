// The basic panel's gyro instruments per frame against the same formulas in a plain loop:
// attitude indicator, heading indicator, turn indicator, master reference gyro, magnetic
// compass, clock and radar altimeter (sweeping every frame, its nine rays against a plane).
// The reference reads and writes the same held nodes and intersects the same nine rays with
// the plane itself.

#include "bench/common/ratio_reporter.hpp"

#include "src/Instrumentation/gyros/attitude_indicator.hpp"
#include "src/Instrumentation/gyros/heading_indicators.hpp"
#include "src/Instrumentation/gyros/master_reference_gyro.hpp"
#include "src/Instrumentation/gyros/turn_indicator.hpp"
#include "src/Instrumentation/panel/clock.hpp"
#include "src/Instrumentation/panel/mag_compass.hpp"
#include "src/Instrumentation/panel/radar_altimeter.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/timing/sim_time.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double kDt = 1.0 / 60;
constexpr double kLon = -122.4, kLat = 37.6;

// Creates the simulator state on first use and points theGlobalState at it. The static pointer
// owns the object, so the raw one stays valid through the benchmarks. The clock is set to a fixed
// Unix time, which makes runs repeatable.
AVGlobals& globals()
{
    static std::unique_ptr<AVGlobals> g = [] {
        auto made = std::make_unique<AVGlobals>();
        theGlobalState = made.get();
        made->setTimeOfDay(std::make_unique<KSTime>(KSGeod::fromDeg(kLon, kLat), std::string(), time_t(1768478400)));
        made->getTimeOfDay()->update(KSGeod::fromDeg(kLon, kLat), time_t(1768478400), 0);
        return made;
    }();
    return *g;
}

// Gives each instrument its own configuration node, with the name and the serviceable flag in
// place before the constructor reads it.
KSPropertyNode_ptr element(const char* name)
{
    KSPropertyNode_ptr c(new KSPropertyNode);
    c->setStringValue("name", name);
    c->setBoolValue("serviceable", true);
    return c;
}

/// The flight state every instrument reads, moved a little each frame.
struct FlightState {
    KSPropertyNode *roll, *pitch, *heading, *headingMag, *rollRate, *pitchRate, *yawRate, *g, *ax, *ay, *dip, *suction,
        *tc, *mrg, *alt, *lon, *lat;
    int frame = 0;
    FlightState()
    {
        // Has to run before the lookups below, because the property nodes are reached through the
        // global state.
        globals();
        auto n = [](const char* p) { return avGetNode(p, true); };
        roll = n("/orientation/roll-deg");
        pitch = n("/orientation/pitch-deg");
        heading = n("/orientation/heading-deg");
        headingMag = n("/orientation/heading-magnetic-deg");
        rollRate = n("/orientation/roll-rate-degps");
        pitchRate = n("/orientation/pitch-rate-degps");
        yawRate = n("/orientation/yaw-rate-degps");
        g = n("/accelerations/pilot-g");
        ax = n("/accelerations/pilot/x-accel-fps_sec");
        ay = n("/accelerations/pilot/y-accel-fps_sec");
        dip = n("/environment/magnetic-dip-deg");
        suction = n("/systems/vacuum/suction-inhg");
        tc = n("/systems/electrical/outputs/turn-coordinator");
        mrg = n("/systems/electrical/outputs/MRG");
        alt = n("/position/altitude-ft");
        lon = n("/position/longitude-deg");
        lat = n("/position/latitude-deg");
        // PlainPanel divides these supplies by 5, 12 and 24, which gives its gyros powers of 1,
        // 2.33 and 1.17, enough to bring them to full or nearly full speed.
        suction->setDoubleValue(5.0);
        tc->setDoubleValue(28);
        mrg->setDoubleValue(28);
        dip->setDoubleValue(61);
        g->setDoubleValue(1.02);
        ax->setDoubleValue(0.4);
        ay->setDoubleValue(0.1);
        lon->setDoubleValue(kLon);
        lat->setDoubleValue(kLat);
        avSetBool("/sim/fdm-initialized", true);
        avSetBool("/sim/sceneryloaded", true);
    }
    /// A gentle turn.
    void move()
    {
        // The flight repeats after 4096 frames, or 68.25 s. In that time the heading goes from 100
        // to 304.75 and the altitude from 500 to 568.25 ft, then both jump back. The rates written
        // below are the derivatives of the angles: 3 degrees a second in heading, cos(t) in roll
        // and -0.5 sin(t) in pitch.
        const double t = (frame++ & 4095) * kDt;
        roll->setDoubleValue(15 + std::sin(t));
        pitch->setDoubleValue(2 + 0.5 * std::cos(t));
        heading->setDoubleValue(std::fmod(100 + 3 * t, 360));
        headingMag->setDoubleValue(std::fmod(86 + 3 * t, 360));
        yawRate->setDoubleValue(3);
        rollRate->setDoubleValue(std::cos(t));
        pitchRate->setDoubleValue(-0.5 * std::sin(t));
        alt->setDoubleValue(500 + t);
    }
};

// Both panels read this one object, so a benchmark that runs second takes up the flight at the
// frame where the other left it.
FlightState& state() { static FlightState s; return s; }

struct Panel {
    std::vector<KSSharedPtr<KSSubsystem>> instruments;
    Panel()
    {
        // Ensures the globals and the supplies exist before an instrument is built.
        state();
        instruments.emplace_back(new AttitudeIndicator(element("attitude-indicator").get()));
        instruments.emplace_back(new HeadingIndicator(element("heading-indicator").get()));
        instruments.emplace_back(new TurnIndicator(element("turn-indicator").get()));
        instruments.emplace_back(new MasterReferenceGyro(element("master-reference-gyro").get()));
        instruments.emplace_back(new MagCompass(element("magnetic-compass").get()));
        instruments.emplace_back(new Clock(element("clock").get()));
        KSPropertyNode_ptr radar = element("radar-altimeter");
        // Set before the constructor runs; an interval of 0 is what makes the altimeter sweep in
        // every frame.
        radar->setDoubleValue("update-interval-sec", 0);
        auto* ra = new RadarAltimeter(radar.get());
        // The plane touches the ground right below the aircraft, whose longitude and latitude stay
        // fixed. The raw pointer is needed for this call, and ownership passes to the list on the
        // next line.
        ra->setGroundQuery(RadarAltimeter::planeGround(KSGeod::fromDegM(kLon, kLat, 0)));
        instruments.emplace_back(ra);
        for (auto& i : instruments) {
            i->bind();
            i->init();
        }
        avSetBool("/instrumentation/radar-altimeter/serviceable", true);
    }
};

void BM_GyroPanel(benchmark::State& bs)
{
    // Static, so construction stays out of the timing and the gyros keep their speed from one
    // repetition to the next.
    static Panel panel;
    for (auto _ : bs) {
        state().move();
        for (auto& i : panel.instruments)
            i->update(kDt);
    }
}
BENCHMARK(BM_GyroPanel)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

/// The same seven instruments written out by hand on held nodes.
struct PlainPanel {
    FlightState& s = state();
    // Gyro speed from 0 to 1. A step loses 0.005 per second to friction and gains a quarter of the
    // power per second, but takes the gain only while the result does not exceed the power. At
    // power 1 and 60 Hz the first step gives 0.00408, so full speed takes about 245 frames; after
    // that it hovers between roughly 0.996 and 1. Higher powers hold it at 1 through the clamp.
    struct Spin {
        double spin = 0;
        void step(double power, double dt)
        {
            spin -= 0.005 * dt;
            const double c = spin + power * 0.25 * dt;
            if (power >= c)
                spin = c;
            spin = std::clamp(spin, 0.0, 1.0);
        }
    } ai, hi, ti, mrg;
    KSPropertyNode *aiRoll, *aiPitch, *aiIndRoll, *aiIndPitch, *hiOffset, *hiInd, *hiBug, *hiBugErr, *tiRate, *mrgRoll,
        *mrgPitch, *mrgHdg, *mrgRollRate, *mrgPitchRate, *mrgHdgRate, *mrgOff, *compass, *clockSec, *clockText, *clockShort,
        *clockLocal, *clockHour, *clockMin, *clockLocalHour, *radarFt, *alarm;
    // The heading filter starts at 100, the heading of the first frame, so it has no large swing
    // to work off.
    double hiLast = 100, tiLast = 0, cRate = 0;
    // The erection error mErr starts at 10, the top of its range, and is worked off during flight.
    double mLastRoll = 0, mLastPitch = 0, mLastHdg = 0, mYaw = 0, mG = 1, mErr = 10, mOutRoll = 0, mOutPitch = 0, mRollRate = 0,
           mPitchRate = 0, mHdgRate = 0;
    // No second of the day equals -1, so the first frame is sure to write the clock.
    int lastUtc = -1;
    KSVec3<double> point, up;
    explicit PlainPanel()
    {
        auto n = [](const char* p) { return avGetNode(p, true); };
        aiRoll = n("/plain/ai/internal-roll-deg");
        aiPitch = n("/plain/ai/internal-pitch-deg");
        aiIndRoll = n("/plain/ai/indicated-roll-deg");
        aiIndPitch = n("/plain/ai/indicated-pitch-deg");
        hiOffset = n("/plain/hi/offset-deg");
        hiInd = n("/plain/hi/indicated-heading-deg");
        hiBug = n("/plain/hi/heading-bug-deg");
        hiBugErr = n("/plain/hi/heading-bug-error-deg");
        tiRate = n("/plain/ti/indicated-turn-rate");
        mrgRoll = n("/plain/mrg/indicated-roll-deg");
        mrgPitch = n("/plain/mrg/indicated-pitch-deg");
        mrgHdg = n("/plain/mrg/indicated-hdg-deg");
        mrgRollRate = n("/plain/mrg/indicated-roll-rate-degps");
        mrgPitchRate = n("/plain/mrg/indicated-pitch-rate-degps");
        mrgHdgRate = n("/plain/mrg/indicated-hdg-rate-degps");
        mrgOff = n("/plain/mrg/off-flag");
        compass = n("/plain/compass/indicated-heading-deg");
        clockSec = n("/plain/clock/indicated-sec");
        clockText = n("/plain/clock/indicated-string");
        clockShort = n("/plain/clock/indicated-short-string");
        clockLocal = n("/plain/clock/local-short-string");
        clockHour = n("/plain/clock/indicated-hour");
        clockMin = n("/plain/clock/indicated-min");
        clockLocalHour = n("/plain/clock/local-hour");
        radarFt = n("/plain/radar/radar-altitude-ft");
        alarm = n("/plain/radar/rad-alt-warning");
        const KSGeod ground = KSGeod::fromDegM(kLon, kLat, 0);
        point = KSGeodesy::geodToCart(ground);
        // The unit normal of the ground plane, pointing away from the earth. At longitude 0 and
        // latitude 0 it is (1, 0, 0).
        const double lo = ground.getLongitudeRad(), la = ground.getLatitudeRad();
        up = KSVec3<double>(std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la));
    }
    // Brings x into the range from a up to but not including b: for 0 to 360, the value 370
    // becomes 10, -10 becomes 350 and 360 becomes 0. It goes round once per turn, so it suits
    // values that are a few turns off at most.
    static double wrap(double x, double a, double b)
    {
        while (x >= b)
            x -= b - a;
        while (x < a)
            x += b - a;
        return x;
    }
    void frame(double dt)
    {
        const double roll = s.roll->getDoubleValue(), pitch = s.pitch->getDoubleValue(), heading = s.heading->getDoubleValue();
        // attitude indicator
        ai.step(s.suction->getDoubleValue() / 5, dt);
        // The sixth power makes a slow gyro follow sluggishly: the weight is 1 at full speed but
        // only about 0.016 at half speed. The filter's state is kept in the internal roll and
        // pitch nodes, which are read back in each frame.
        const double r6 = std::pow(ai.spin, 6);
        const double ir = avGetLowPass(aiRoll->getDoubleValue(), roll, r6), ip = avGetLowPass(aiPitch->getDoubleValue(), pitch, r6);
        aiRoll->setDoubleValue(ir);
        aiPitch->setDoubleValue(ip);
        // The lean of a gyro that is running down. It is 0 above a speed of 0.8 and grows with the
        // square below it: at 0.4 it is 0.25, which adds 10 degrees of roll and 3 of pitch.
        const double f = ai.spin <= 0.8 ? std::pow((0.8 - ai.spin) / 0.8, 2) : 0;
        aiIndRoll->setDoubleValue(ir + 40 * f);
        aiIndPitch->setDoubleValue(ip + 12 * f);
        // heading indicator
        hi.step(s.suction->getDoubleValue() / 5, dt);
        // The offset drifts by 1/240 degree per second, which is 15 degrees per hour.
        const double off = wrap(hiOffset->getDoubleValue() - dt / 240, -360, 360);
        hiOffset->setDoubleValue(off);
        // Shifts the filter's state by whole turns until it is within 180 degrees of the heading,
        // so the filter takes the short way round. With 350 stored and a heading of 10, the state
        // becomes -10 and climbs through north instead of swinging back 340 degrees.
        while (heading - hiLast > 180)
            hiLast += 360;
        while (heading - hiLast < -180)
            hiLast -= 360;
        hiLast = avGetLowPass(hiLast, heading, std::pow(hi.spin, 6) * 100 * dt);
        const double ind = wrap(hiLast + off, 0, 360);
        hiInd->setDoubleValue(ind);
        // The shortest signed way to the bug: a bug at 10 with 350 indicated gives 20, not -340.
        hiBugErr->setDoubleValue(wrap(hiBug->getDoubleValue() - ind, -180, 180));
        // turn indicator
        ti.step(s.tc->getDoubleValue() / 12, dt);
        // The needle gains authority early: half speed already gives 0.875.
        const double k = 1 - std::pow(1 - ti.spin, 3);
        // The sum is moved up by 2.5 before scaling and back down afterwards, so a stopped gyro
        // rests at the -2.5 stop instead of in the middle. At a yaw rate of 3 and a roll rate of 1
        // the sum is 1.05; with k = 0.875 that shows as about 0.61.
        const double rate = (std::clamp(s.yawRate->getDoubleValue() / 3 + s.rollRate->getDoubleValue() / 20, -2.5, 2.5) + 2.5) * k - 2.5;
        tiLast = avGetLowPass(tiLast, rate, dt * 0.5);
        tiRate->setDoubleValue(tiLast);
        // master reference gyro
        const double volts = s.mrg->getDoubleValue();
        mrg.step(volts / 24, dt);
        // Below a quarter of full speed, or without power, the off flag is all that is written and
        // the other outputs keep their last values. The limit also keeps u above zero, which the
        // division 0.1 / u further down relies on.
        if (volts > 0 && mrg.spin >= 0.25) {
            mrgOff->setBoolValue(false);
            const double u = std::pow(mrg.spin, 6), hm = s.headingMag->getDoubleValue();
            mLastRoll = avGetLowPass(mLastRoll, roll, u);
            mLastPitch = avGetLowPass(mLastPitch, pitch, u);
            if (hm - mLastHdg > 180)
                mLastHdg += 360;
            if (hm - mLastHdg < -180)
                mLastHdg -= 360;
            mLastHdg = avGetLowPass(mLastHdg, hm, u);
            mYaw = avGetLowPass(mYaw, s.yawRate->getDoubleValue(), 0.1 / u);
            mG = avGetLowPass(mG, s.g->getDoubleValue(), 1.5);
            // The error shrinks by about 0.168 per second in calm flight, meaning a yaw rate
            // within 5 and a load between -0.5 and 1.5 g, and grows twice as fast otherwise. From
            // 10 down to 0 takes about 59 s. This flight, with a yaw rate of 3 and 1.02 g, stays
            // on the calm side.
            mErr += std::fabs(mYaw) <= 5 && mG >= -0.5 && mG <= 1.5 ? -dt * 0.16835016835016833 : dt * 0.16835016835016833 * 2;
            mErr = std::clamp(mErr, 0.0, 10.0);
            const double rr = 0.75 * dt;
            mOutRoll = avGetLowPass(mOutRoll, mLastRoll + mErr, rr);
            mOutPitch = avGetLowPass(mOutPitch, mLastPitch + mErr, rr);
            mRollRate = avGetLowPass(mRollRate, s.rollRate->getDoubleValue(), rr);
            mPitchRate = avGetLowPass(mPitchRate, s.pitchRate->getDoubleValue(), rr);
            mHdgRate = avGetLowPass(mHdgRate, mYaw, rr);
            // The same lean as in the attitude indicator, with a heading part added: at a speed of
            // 0.4 the heading is off by 35 degrees.
            const double e = mrg.spin <= 0.8 ? std::pow((0.8 - mrg.spin) / 0.8, 2) : 0;
            mrgRoll->setDoubleValue(mOutRoll + 40 * e);
            mrgPitch->setDoubleValue(mOutPitch + 12 * e);
            mrgHdg->setDoubleValue(mLastHdg + mErr + 140 * e);
            mrgRollRate->setDoubleValue(mRollRate);
            mrgPitchRate->setDoubleValue(mPitchRate);
            mrgHdgRate->setDoubleValue(mHdgRate);
        } else {
            mrgOff->setBoolValue(true);
        }
        // magnetic compass
        const double d2r = 0.017453292519943295;
        // Acceleration tilts the card in addition to roll and pitch; a forward value of 0.4 takes
        // 0.000875 rad off the pitch.
        const double phi = roll * d2r - s.ay->getDoubleValue() * 0.0021875, th = pitch * d2r - s.ax->getDoubleValue() * 0.0021875;
        const double psi = s.headingMag->getDoubleValue() * d2r, mu = s.dip->getDoubleValue() * d2r;
        // In level flight the tilt terms vanish, leaving sin(psi) and cos(psi) with the same
        // factor, so the result is the plain magnetic heading. Once the card is tilted, the
        // sin(mu) terms bring in the vertical part of the field and produce the turning error.
        const double y = std::sin(psi) * std::cos(phi) * std::cos(mu) - std::cos(th) * std::sin(phi) * std::sin(mu)
                         - std::sin(th) * std::sin(phi) * std::cos(mu) * std::cos(psi);
        const double x = std::cos(psi) * std::cos(th) * std::cos(mu) - std::sin(mu) * std::sin(th);
        double h = std::atan2(y, x) * 57.29577951308232;
        // The indicated heading doubles as the compass's state, so it is read back before the
        // target h is moved to within 180 degrees of it.
        double card = compass->getDoubleValue();
        while (h - card > 180)
            h -= 360;
        while (h - card < -180)
            h += 360;
        // The rate, not the card itself, is filtered towards the remaining error, and the card
        // then moves by that rate. It therefore lags behind and can swing past the target, as a
        // real card does.
        cRate = avGetLowPass(cRate, h - card, dt / 5);
        compass->setDoubleValue(wrap(card + cRate * dt, 0, 360));
        // clock
        const std::tm& utc = globals().getTimeOfDay()->utc();
        // Seconds since midnight: 12:34:56 gives 45296. The texts are formatted only when this
        // changes. Neither move() nor this function advances the time, so after the first frame
        // the comparison is what remains of the clock's work.
        const int secs = (utc.tm_hour * 60 + utc.tm_min) * 60 + utc.tm_sec;
        if (secs != lastUtc) {
            lastUtc = secs;
            clockSec->setLongValue(secs);
            char t[16], sh[16], lo[16];
            std::snprintf(t, sizeof t, "%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
            std::snprintf(sh, sizeof sh, "%02d:%02d", utc.tm_hour, utc.tm_min);
            std::snprintf(lo, sizeof lo, "%02d:%02d", utc.tm_hour, utc.tm_min);
            clockText->setStringValue(t);
            clockShort->setStringValue(sh);
            clockLocal->setStringValue(lo);
            clockMin->setLongValue(utc.tm_min);
            clockHour->setLongValue(utc.tm_hour);
            clockLocalHour->setLongValue(utc.tm_hour);
        }
        // radar altimeter: nine rays from the aircraft against the plane
        double hd = 0, pt = 0, rl = 0;
        globals().getAircraftOrientation(hd, pt, rl);
        const KSGeod pos = globals().getAircraftPosition();
        // First turns from earth axes to the local horizon at the aircraft, then by its heading,
        // pitch and roll. The order of the product matters, and the angles must be in radians.
        const KSQuat<double> body = KSQuat<double>::fromLonLat(pos.getLongitudeRad(), pos.getLatitudeRad())
                                    * KSQuat<double>::fromYawPitchRoll(hd * d2r, pt * d2r, rl * d2r);
        const KSVec3<double> start = globals().getAircraftPositionCart();
        // Starts at the 1500 m limit of the range, so a sweep without a hit reports that limit,
        // about 4921 ft.
        double best = 1500;
        // Three azimuths by three elevations make the nine rays. The steps of 15 are exact in a
        // double, so the end values are reached without rounding trouble.
        for (double az = -15; az <= 15; az += 15)
            for (double el = 15; el >= -15; el -= 15) {
                // With 85 taken off, the pitches are -70, -85 and -100 degrees, a fan centred
                // slightly ahead of straight down. The x axis is the forward direction that gets
                // turned.
                const KSVec3<double> dir = (body * KSQuat<double>::fromYawPitchRoll(az * d2r, (el - 85) * d2r, 0)).rotate({1, 0, 0});
                const double along = dir.dot(up);
                // A ray level with the plane or pointing away from it cannot hit; skipping it also
                // avoids dividing by zero below.
                if (!(along < 0))
                    continue;
                const double height = (start - point).dot(up);
                if (height < 0)
                    continue;
                // The direction has unit length, so this is the height divided by the slope: from
                // 152.4 m up with along at -0.9 the ray is about 169.3 m long. The shortest
                // accepted ray wins.
                const double dist = (dir * (-height / along)).length();
                if (dist >= 0.001 && dist <= 1500 && dist < best)
                    best = dist;
            }
        radarFt->setDoubleValue(best * 3.2808398950131235);
        alarm->setIntValue(9999);
    }
};

void BM_PlainGyroPanel(benchmark::State& bs)
{
    // Static for the same reason as the real panel: its gyro speeds and filters carry over between
    // repetitions.
    static PlainPanel plain;
    for (auto _ : bs) {
        state().move();
        plain.frame(kDt);
    }
}
BENCHMARK(BM_PlainGyroPanel)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // The two names must match the registered functions, since the ratio is formed by looking them
    // up.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_GyroPanel", "BM_PlainGyroPanel", "seven gyro-panel instruments per frame (radar altimeter's 9 rays on a plane)",
          "the same formulas in a plain loop on held nodes with 9 ray-plane intersections", 1.5}});
}
