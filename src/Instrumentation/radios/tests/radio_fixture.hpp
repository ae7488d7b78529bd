#pragma once
// The radios' test fixture: a global state with the shipped range tables, a navigation cache
// of the test's own (navaids entered row by row), the supplies at 28 V, and helpers that place
// the aircraft and run an instrument on the driven clock.
#include "src/Instrumentation/radios/nav_radio.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace avradiotest {

constexpr double kDt = 1.0 / 60;

class RadioTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        globals->setDataRoot(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR));
        AVNavRadio::loadRangeTables(globals->getDataRoot() / "Navaids");
        cache.reset(NavDataCache::createInstance());
        power(28);
    }
    void TearDown() override
    {
        cache.reset();
        avtest::GlobalsTest::TearDown();
    }
    static KSPropertyNode_ptr config(const std::string& body)
    {
        return avtest::propertyList(body);
    }
    template <class T>
    std::unique_ptr<T> make(const std::string& body = "")
    {
        return avtest::makeBound<T>(body);
    }
    PositionedID navaid(AVPositioned::Type type, const char* ident, double lat, double lon, double elevFt, int freq, int rangeNm,
                        double multiuse, const char* name = "TEST")
    {
        return cache->insertNavaid(type, ident, name, KSGeod::fromDegM(lon, lat, elevFt * 0.3048), freq, rangeNm, multiuse, 0, 0);
    }
    static void fly(double lat, double lon, double altitudeFt)
    {
        avSetDouble("/position/latitude-deg", lat);
        avSetDouble("/position/longitude-deg", lon);
        avSetDouble("/position/altitude-ft", altitudeFt);
    }
    static void power(double volts)
    {
        for (const char* output : {"nav", "dme", "nav[0]", "adf", "tacan", "transponder"})
            avSetDouble(std::string("/systems/electrical/outputs/") + output, volts);
    }
    static void run(KSSubsystem& s, double seconds, double dt = kDt)
    {
        for (int n = int(std::lround(seconds / dt)); n > 0; --n)
            s.update(dt);
    }
    static double get(const std::string& path) { return avGetDouble(path); }
    /// East of the origin at the altitude, where the straight-line distance to a station at
    /// the origin is `slantNm`.
    static void placeAtSlant(double slantNm, double altitudeFt)
    {
        const KSVec3<double> station = KSVec3<double>::fromGeod(KSGeod::fromDegM(0, 0, 0));
        double ground = slantNm * 1852;
        for (int i = 0; i < 20; ++i) {
            const KSGeod at = KSGeodesy::direct(KSGeod::fromDegM(0, 0, altitudeFt * 0.3048), 90, ground);
            fly(at.getLatitudeDeg(), at.getLongitudeDeg(), altitudeFt);
            const double slant = (KSVec3<double>::fromGeod(KSGeod::fromDegM(at.getLongitudeDeg(), at.getLatitudeDeg(), altitudeFt * 0.3048)) - station).length();
            ground += slantNm * 1852 - slant;
        }
    }
    std::unique_ptr<NavDataCache> cache;
};

} // namespace avradiotest
