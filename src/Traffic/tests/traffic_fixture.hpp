// Airports of a fresh navigation cache, the simulated UTC clock set by the test, and an AI
// manager under "ai-model" that traffic aircraft attach to.
#pragma once

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Airports/tests/airport_fixture.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <memory>

namespace traffictest {

// Wednesday 2024-01-03 12:00:00 UTC.
constexpr int64_t kWednesdayNoon = 1704283200;

class TrafficTest : public airporttest::AirportTest
{
protected:
    void SetUp() override
    {
        AirportTest::SetUp();
        globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod(), "", time_t(kWednesdayNoon)));
        setClock(kWednesdayNoon);
    }
    void TearDown() override
    {
        AirportTest::TearDown();
        ai = nullptr;
    }

    void setClock(int64_t t) { globals->getTimeOfDay()->update(KSGeod(), time_t(t), 0); }

    /// An airport with one runway 09/27 at the position.
    void port(const std::string& ident, double lonDeg, double latDeg)
    {
        addAirport(ident, {{"09", 90, 9000}, {"27", 270, 9000}}, lonDeg, latDeg);
    }

    void startAIManager()
    {
        ai = new AVAIManager;
        globals->addSubsystem("ai-model", ai.get(), KSSubsystemMgr::POST_FDM);
        ai->bind();
        ai->init();
    }

    KSSharedPtr<AVAIManager> ai;
};

/// Builds a schedule's chain over as many calls as its time budget needs.
template <class Schedule>
void buildChain(Schedule& s, int64_t now)
{
    for (int calls = 0; calls < 1000 && !s.scheduleFlights(now); ++calls) {
    }
}

/// Updates a schedule until the update is done with it (its chain built).
template <class Schedule, class Vec>
void updateSchedule(Schedule& s, int64_t now, const Vec& user)
{
    for (int calls = 0; calls < 1000 && !s.update(now, user); ++calls) {
    }
}

} // namespace traffictest
