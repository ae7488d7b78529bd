// A global state in temporary folders with every process-wide piece of the start-up
// (idle state, start-position records, services, navigation cache, clocks) back at its
// fresh-process value, the sample table of airports and navaids as the start position's
// lookup, and helpers that drive the state machine.
#pragma once

#include "src/Main/tests/position_table.hpp"
#include "src/Main/tests/test_support.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/general_init.hpp"
#include "src/Main/initial_position.hpp"
#include "src/Main/main_loop.hpp"
#include "src/Main/position_lookup.hpp"
#include "src/Main/reset.hpp"
#include "src/Main/startup_services.hpp"
#include "src/Main/startup_state.hpp"
#include "src/Main/subsystem_factory.hpp"
#include "src/Time/time_manager.hpp"

#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <string>
#include <vector>

namespace avtest {

inline int64_t& fakeNowMs()
{
    static int64_t now = 0;
    return now;
}

inline int64_t fakeClockMs() { return fakeNowMs(); }
inline int64_t fakeClockNs() { return fakeNowMs() * 1000000; }

class StartupTest : public GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        // This test program links a part of the simulator: the rest is made of stand-ins.
        avAllowUnlinkedSubsystems(true);
        avSetIdleState(0);
        avResetInitialPositionState();
        avStartupServices() = AVStartupServices{};
        avSetPositionLookup(PositionTable::sample());
        avDestroyNavDataCache();
        avSetNavDataCacheFactory(nullptr);
        avSetNavRebuildWait([](int) {});
        fakeNowMs() = 1000;
        avSetPositionClock(fakeClockMs);
        TimeManager::setClock(fakeClockNs);
        globals->setDataRoot(data);
        globals->setTilepullDir(root / "tilepull");
        keelson::Dir(root / "tilepull").create(0755);
    }

    void TearDown() override
    {
        GlobalsTest::TearDown();
        avAllowUnlinkedSubsystems(false);
        avStartupServices() = AVStartupServices{};
        avSetPositionLookup(nullptr);
        avDestroyNavDataCache();
        avSetPositionClock(nullptr);
        TimeManager::setClock(nullptr);
        avSetFrameTimeSource(nullptr);
    }

    /// Calls the idle handler until the machine reaches `state` (at most 1000 calls).
    void runUntil(int32_t state)
    {
        for (int i = 0; i < 1000 && avIdleState() != state; ++i)
            avStartupStep();
        ASSERT_EQ(avIdleState(), state);
    }

    KSSubsystemMgr* mgr() { return globals->getSubsystemMgr(); }

    std::vector<std::string> members(int group)
    {
        return mgr()->get_group(static_cast<KSSubsystemMgr::GroupType>(group))->member_names();
    }

    /// Advances the real-time timers by `seconds` in one frame.
    void runRealTime(double seconds)
    {
        KSEventMgr* events = globals->getEventManager();
        events->init();
        events->setRealtimeProperty(avGetNode("/sim/time/delta-realtime-sec", true));
        avSetDouble("/sim/time/delta-realtime-sec", seconds);
        fakeNowMs() += int64_t(seconds * 1000);
        events->update(0.0);
    }
};

} // namespace avtest
