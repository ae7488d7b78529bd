// An airport EHXX ("EHXX Field") with runway 09/27, the airport dynamics (and so its four
// controllers), the simulated UTC clock driven by the test, and scheduled AI aircraft whose
// schedule the test writes. The ground network, when a test asks for one, is a straight
// taxiway of nodes 100 m apart along the latitude 52.3 N with both ground frequencies.
#pragma once

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/aircraft/ai_schedule.hpp"
#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/AIModel/plans/ai_flightplan_legs.hpp"
#include "src/ATC/controllers/atc_dialog.hpp"
#include "src/ATC/controllers/atc_manager.hpp"
#include "src/ATC/controllers/ground_controller.hpp"
#include "src/ATC/controllers/trafficcontrol.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/dynamics_manager.hpp"
#include "src/Airports/tests/airport_fixture.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <memory>
#include <string>
#include <vector>

namespace atctest {

constexpr int64_t kNoon = 1704283200;  // Wednesday 2024-01-03 12:00:00 UTC

/// One flight from EHXX.
class Schedule : public AVAIScheduleInterface
{
public:
    std::string callsign = "PTL101";
    std::string rules = "IFR";
    double departure = kNoon;
    AVAILegAirport from, to;
    std::string getCallsign() const override { return callsign; }
    // A schedule with an empty airport id reports no airport at all, which lets a test leave
    // either end out.
    const AVAILegAirport* getDepartureAirport() const override { return from.id.empty() ? nullptr : &from; }
    const AVAILegAirport* getArrivalAirport() const override { return to.id.empty() ? nullptr : &to; }
    bool next() override { return false; }
    int getCruiseAlt() const override { return 200; }
    double getSpeed() const override { return 300; }
    double getDepartureTime() const override { return departure; }
    double getRadius() const override { return 20; }
    std::string getFlightType() const override { return "gate"; }
    double getCourse() const override { return 90; }
    double getGroundOffset() const override { return 0; }
    std::string getFlightRules() const override { return rules; }
};

// Holds the airport, the aircraft and the messages of one test. A test that needs taxiways calls
// writeNetwork() before makeAirport(), so that the file exists when the airport is asked for its
// dynamics, and makes its aircraft after that.
class ATCTest : public airporttest::AirportTest
{
protected:
    void SetUp() override
    {
        AirportTest::SetUp();
        globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod(), "", time_t(kNoon)));
        setClock(kNoon);
        // The dialog is one instance for the whole process; without the reset, entries of an
        // earlier test could show up in this one.
        AVATCDialog::instance()->reset();
        // The callback captures this fixture and the transcript is static, so TearDown() has to
        // take it out before the fixture dies.
        AVATCController::setTranscript([this](const AVATCTransmission& t) { heard.push_back(t); });
    }
    void TearDown() override
    {
        AVATCController::setTranscript(nullptr);
        AVATCControllerList::instance().setUserAircraft(nullptr);
        // Aircraft go before the schedules, since each was built on a raw pointer to its schedule.
        aircraft.clear();
        schedules.clear();
        // The fixture's reference to the dynamics is given up before the manager is removed.
        dynamics = nullptr;
        // A test that never called makeAirport() has no subsystem to remove.
        if (made)
            globals->getSubsystemMgr()->remove("airport-dynamics");
        made = nullptr;
        AirportTest::TearDown();
    }

    void setClock(int64_t t) { globals->getTimeOfDay()->update(KSGeod(), time_t(t), 0); }

    /// The straight taxiway: nodes 1..n, 100 m apart eastwards, segments both ways.
    void writeNetwork(int nodes = 6)
    {
        std::string text = "<groundnet><frequencies><GROUND>12180</GROUND><GROUND>12190</GROUND>"
                           "<TOWER>11810</TOWER></frequencies><TaxiNodes>";
        // 0.0878 minutes of longitude are about 100 m at this latitude. The cut to seven
        // characters keeps four decimals: node 2 gets 45.0878 from 45.087800.
        for (int i = 1; i <= nodes; ++i)
            text += "<node index=\"" + std::to_string(i) + "\" lat=\"N52 18.000\" lon=\"E004 " +
                    std::to_string(45.0 + 0.0878 * (i - 1)).substr(0, 7) + "\"/>";
        text += "</TaxiNodes><TaxiWaySegments>";
        // Two one-way arcs per pair of neighbours, so the default six nodes give ten segments.
        for (int i = 1; i < nodes; ++i)
            text += "<arc begin=\"" + std::to_string(i) + "\" end=\"" + std::to_string(i + 1) + "\"/><arc begin=\"" +
                    std::to_string(i + 1) + "\" end=\"" + std::to_string(i) + "\"/>";
        text += "</TaxiWaySegments></groundnet>";
        writeFile("EHXX", "groundnet", text);
    }

    /// EHXX and EHYY (the arrival), with the dynamics of EHXX.
    void makeAirport()
    {
        addAirport("EHXX", {{"09", 90, 9000}, {"27", 270, 9000}});
        addAirport("EHYY", {{"09", 90, 9000}, {"27", 270, 9000}}, 5.0, 52.5);
        made = new aerovane::AirportDynamicsManager;
        // The name is the one TearDown() removes the manager by.
        globals->addSubsystem("airport-dynamics", made.get(), KSSubsystemMgr::GENERAL);
        airport = AVAirport::findByIdent("EHXX");
        dynamics = airport->getDynamics();
    }

    // Valid after makeAirport() alone, and no longer once the dynamics are gone.
    AVAirportControllers& atc() { return *dynamics->controllers(); }

    /// A scheduled aircraft at EHXX on `leg`, its plan of `waypoints` ground waypoints whose
    /// route indices are 1, 2, ...
    AVAIAircraft* makeAircraft(const std::string& callsign, int leg = 1, int waypoints = 0)
    {
        auto s = std::make_unique<Schedule>();
        s->callsign = callsign;
        s->from.id = "EHXX";
        s->to.id = "EHYY";
        KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft(s.get()));
        auto plan = std::make_unique<AVAIFlightPlan>();
        // The waypoints share one position; what tells them apart for the tests is the route
        // index.
        for (int i = 0; i < waypoints; ++i) {
            auto w = avai_legs::makeGroundWaypoint(std::to_string(i), KSGeod::fromDeg(4.75, 52.3), 0, 10);
            w->setRouteIndex(i + 1);
            plan->appendWaypoint(std::move(w));
        }
        plan->setLeg(leg);
        plan->setRunway("09");
        ac->setFlightPlan(std::move(plan));
        ac->setLatitude(52.3);
        ac->setLongitude(4.75);
        // Moving the unique_ptr leaves the schedule at its address, so the pointer the aircraft
        // was given stays good.
        schedules.push_back(std::move(s));
        aircraft.push_back(ac);
        return ac.get();
    }
    // Holds for aircraft from makeAircraft(), whose schedule is of this type; one made without a
    // schedule would give a null reference.
    Schedule& scheduleOf(const AVAIAircraft* ac) { return *static_cast<Schedule*>(ac->getSchedule()); }

    /// The aircraft announced to the controller at its own position.
    static void announce(AVATCController& c, AVAIAircraft* ac, int routeIndex = 0, int leg = 1, double radius = 20)
    {
        // Position, speed and altitude come from the aircraft, while the leg is the argument: it
        // does not follow the plan's leg, so a test on another leg passes it to both
        // makeAircraft() and announce().
        c.announcePosition(ac->getID(), ac->getFlightPlan(), routeIndex, ac->getLatitude(), ac->getLongitude(),
                           ac->getHeading(), ac->getSpeed(), ac->getAltitude(), radius, leg, ac);
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const AVATCTransmission& t : heard)
            out.push_back(t.text);
        return out;
    }

    KSSharedPtr<aerovane::AirportDynamicsManager> made;
    KSSharedPtr<AVAirport> airport;
    AVAirportDynamicsRef dynamics;
    // Declared before the aircraft and so destroyed after them, which keeps the schedules alive
    // for as long as an aircraft may read them.
    std::vector<std::unique_ptr<Schedule>> schedules;
    std::vector<KSSharedPtr<AVAIAircraft>> aircraft;
    // Messages in the order they were sent, including those the user did not hear; the delivered
    // flag tells them apart.
    std::vector<AVATCTransmission> heard;
};

} // namespace atctest
