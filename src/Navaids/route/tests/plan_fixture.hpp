// What the flight plan tests share: the route cache fixture, a delegate that writes every
// call it gets into a list, and one performance bracket configured in the global tree.
#pragma once

#include "src/Navaids/route/flightplan.hpp"
#include "src/Navaids/route/tests/route_fixture.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Main/av_props.hpp"

#include <string>
#include <vector>

namespace plantest {

// Writes "name" for each call, in order, into a list it shares with the test.
class RecordingDelegate : public aerovane::FlightPlan::Delegate
{
public:
    explicit RecordingDelegate(std::vector<std::string>* calls) : _calls(calls) {}
    void departureChanged() override { _calls->push_back("departureChanged"); }
    void arrivalChanged() override { _calls->push_back("arrivalChanged"); }
    void waypointsChanged() override { _calls->push_back("waypointsChanged"); }
    void cruiseChanged() override { _calls->push_back("cruiseChanged"); }
    void cleared() override { _calls->push_back("cleared"); }
    void activated() override { _calls->push_back("activated"); }
    void sequence() override { _calls->push_back("sequence"); }
    void currentWaypointChanged() override { _calls->push_back("currentWaypointChanged"); }
    void endOfFlightPlan() override { _calls->push_back("endOfFlightPlan"); }
    void loaded() override { _calls->push_back("loaded"); }

private:
    std::vector<std::string>* _calls;
};

class PlanTest : public routetest::RouteTest
{
protected:
    void SetUp() override
    {
        RouteTest::SetUp();
        plan = new aerovane::FlightPlan;
        recorder = std::make_unique<RecordingDelegate>(&calls);
        plan->addDelegate(recorder.get());
    }
    void TearDown() override
    {
        plan->removeDelegate(recorder.get());
        plan = nullptr;
        RouteTest::TearDown();
    }

    // One performance bracket up to 40000 ft: climbs and descents at `rateFpm`.
    void oneBracket(double mach, int rateFpm = 1000)
    {
        avSetInt("/aircraft/performance/bracket/at-or-below-ft", 40000);
        avSetInt("/aircraft/performance/bracket/climb-rate-fpm", rateFpm);
        avSetInt("/aircraft/performance/bracket/descent-rate-fpm", rateFpm);
        avSetDouble("/aircraft/performance/bracket/speed-mach", mach);
    }

    aerovane::WayptRef basic(double lat, double lon, const std::string& ident)
    {
        return new aerovane::BasicWaypt(KSGeod::fromDeg(lon, lat), ident, plan.get());
    }

    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    KSSharedPtr<aerovane::FlightPlan> plan;
    std::vector<std::string> calls;
    std::unique_ptr<RecordingDelegate> recorder;
};

} // namespace plantest
