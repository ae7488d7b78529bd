// A GPS unit core on a small navigation cache of the test's own: a concrete unit with two
// empty flight plans, the receiver's indicated values written by the test, and the simulated
// time fixed (for the magnetic variation).
#pragma once

#include "src/Instrumentation/dclgps/dclgps.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/math/magvar.hpp"
#include "keelson/timing/sim_time.hpp"

#include <memory>

namespace gpstest {

class TestUnit : public DCLGPS
{
public:
    TestUnit() : DCLGPS(nullptr)
    {
        _maxFlightPlans = 2;
        for (unsigned i = 0; i < _maxFlightPlans; ++i)
            _flightPlans.push_back(std::make_unique<GPSFlightPlan>());
        _activeFP = _flightPlans[0].get();
    }
    ~TestUnit() override = default;
};

/// 2026-06-01 12:00 UTC.
constexpr time_t kNoon = 1780315200;

class UnitTest : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
        globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod::fromDeg(0, 0), "", kNoon));
        globals->getTimeOfDay()->update(KSGeod::fromDeg(0, 0), kNoon, 0);
    }
    void TearDown() override
    {
        if (unit)
            unit->unbind();
        unit.reset();
        CacheTest::TearDown();
    }

    PositionedID vor(const std::string& ident, double latDeg, double lonDeg)
    {
        return cache->insertNavaid(AVPositioned::VOR, ident, ident + " VOR", KSGeod::fromDegM(lonDeg, latDeg, 0.0), 11620,
                                   130, 0.0, 0, 0);
    }
    PositionedID airport(const std::string& ident, double latDeg, double lonDeg)
    {
        const PositionedID id = cache->insertAirport(AVPositioned::AIRPORT, ident, ident);
        cache->updatePosition(id, KSGeod::fromDegM(lonDeg, latDeg, 0.0));
        return id;
    }

    /// The receiver's indicated position and motion.
    static void fly(double latDeg, double lonDeg, double groundSpeedKt = 0.0, double trackDeg = 0.0)
    {
        avSetDouble("/instrumentation/gps/indicated-latitude-deg", latDeg);
        avSetDouble("/instrumentation/gps/indicated-longitude-deg", lonDeg);
        avSetDouble("/instrumentation/gps/indicated-ground-speed-kt", groundSpeedKt);
        avSetDouble("/instrumentation/gps/indicated-track-true-deg", trackDeg);
    }

    TestUnit& make()
    {
        unit = new TestUnit;
        unit->bind();
        return *unit;
    }

    /// Main's variation at a position on the fixed date, degrees.
    static double variationDeg(double latDeg, double lonDeg)
    {
        KSTime time(KSGeod::fromDeg(0, 0), "", kNoon);
        time.update(KSGeod::fromDeg(0, 0), kNoon, 0);
        return ksGetMagVar(lonDeg * M_PI / 180, latDeg * M_PI / 180, 0.0, time.julianDate()) * 180 / M_PI;
    }

    KSSharedPtr<TestUnit> unit;
};

} // namespace gpstest
