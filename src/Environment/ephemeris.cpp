/*
 * Runs the sun, moon and star calculator and shows its results as properties. init ties nodes
 * straight to getters on the calculator's bodies, so a later update only has to advance the
 * calculator and write the moonlight value. The ties refer into the calculator, so init, shutdown
 * and the destructor untie before it is replaced or freed.
 */
#include "src/Environment/ephemeris.hpp"

#include "src/Main/av_props.hpp"
#include "src/Environment/slow_interval.hpp"
#include "src/Main/globals.hpp"

#include "keelson/timing/sim_time.hpp"

namespace {

// Read-only ties of the sun's and the moon's values, in publication order.
struct SunValue {
    const char* path;
    double (Star::*get)() const;
};
struct MoonValue {
    const char* path;
    double (MoonPos::*get)() const;
};

const SunValue kSunValues[] = {
    {"/ephemeris/sun/xs", &Star::xs},
    {"/ephemeris/sun/ys", &Star::ys},
    {"/ephemeris/sun/ze", &Star::ze},
    {"/ephemeris/sun/ye", &Star::ye},
    {"/ephemeris/sun/lat-deg", &OrbitalBody::latEcl}, // radians, as the calculator keeps it
};
const MoonValue kMoonValues[] = {
    {"/ephemeris/moon/xg", &MoonPos::xg},
    {"/ephemeris/moon/yg", &MoonPos::yg},
    {"/ephemeris/moon/ze", &MoonPos::ze},
    {"/ephemeris/moon/ye", &MoonPos::ye},
    {"/ephemeris/moon/lat-deg", &OrbitalBody::latEcl},
    {"/ephemeris/moon/age", &MoonPos::age},
    {"/ephemeris/moon/phase", &MoonPos::phase},
};

} // namespace

Ephemeris::Ephemeris() = default;

Ephemeris::~Ephemeris()
{
    _tiedProperties.Untie();
}

void Ephemeris::init()
{
    // On a second init the nodes still point into the old calculator, which the assignment to
    // _impl destroys.
    _tiedProperties.Untie();
    const KSPath astro = theGlobalState->getDataRoot() / "Astro";
    _impl = std::make_unique<KSEphemeris>(astro.utf8Str());

    // The ties read the calculator's bodies directly: they live as long as the calculator.
    _tiedProperties.setRoot(avGetNode("/", true));
    // The ties take a mutable object, but only a getter is passed, so a write to the property
    // cannot change the body.
    Star& sun = const_cast<Star&>(_impl->sun());
    MoonPos& moon = const_cast<MoonPos&>(_impl->moon());
    for (const SunValue& v : kSunValues)
        _tiedProperties.Tie(avGetNode(v.path, true), KSRawValueMethods<Star, double>(sun, v.get), false);
    for (const MoonValue& v : kMoonValues)
        _tiedProperties.Tie(avGetNode(v.path, true), KSRawValueMethods<MoonPos, double>(moon, v.get),
                            false);
    _latitudeDeg = avGetNode("/position/latitude-deg", true);
    _moonlight = avGetNode("/environment/moonlight", true);
    _interval = avGetNode(KSSlowUpdate::kIntervalProperty, true);
    // Forgets the last computed time and place, so the update below computes now instead of
    // waiting out an interval.
    _schedule.invalidate();
    update(0.0);
}

void Ephemeris::shutdown()
{
    _tiedProperties.Untie();
    _impl.reset();
}

void Ephemeris::unbind()
{
    _tiedProperties.Untie();
    _latitudeDeg.reset();
    _moonlight.reset();
    _interval.reset();
}

void Ephemeris::update(double)
{
    const KSTime* time = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    // _impl is null after shutdown and _latitudeDeg after unbind, so a late update does nothing.
    if (!_impl || !time || !_latitudeDeg)
        return; // no clock yet: the bodies stay where they were
    // The schedule counts in seconds, so the date in days is scaled: half a day becomes 43200.
    if (!_schedule.due(time->modifiedJulianDate() * 86400.0, theGlobalState->getAircraftPosition(),
                       avSlowUpdateInterval(_interval.get())))
        return;
    _impl->update(time->modifiedJulianDate(), time->localSiderealTime(), _latitudeDeg->getDoubleValue());
    _moonlight->setDoubleValue(_impl->moon().brightnessFactor());
}
