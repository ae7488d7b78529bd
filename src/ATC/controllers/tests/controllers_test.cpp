// The start-up, tower and approach controllers.
#include "src/ATC/controllers/atc_manager.hpp"
#include "src/ATC/controllers/tests/atc_fixture.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

using atctest::ATCTest;
using atctest::kNoon;

namespace {

/// The exchange step a start-up text belongs to.
int kindOf(const std::string& text)
{
    struct Mark {
        const char* text;
        int kind;
    };
    // The first mark found in the text decides, in table order. "PTL101. Cleared to Taxi. EHXX
    // Field-Ground." gives PushbackApproval.
    static const Mark marks[] = {
        {"Ready to Start up.", StartupReady},      {"Request start-up.", StartupRequest},
        {"Ground control.", StartupApproval},      {"Start-up approved.", StartupReadback},
        {"Switching to", GroundFrequencyReadback}, {"With you.", ContactInitiation},
        {"Roger.", ContactAcknowledgement},        {"Request Taxi clearance.", PushbackRequest},
        {"Cleared to Taxi.", PushbackApproval},    {"Standby.", PushbackStandby},
    };
    for (const Mark& m : marks)
        if (text.find(m.text) != std::string::npos)
            return m.kind;
    // No step has this number, so an unexpected text fails the comparison in the test instead of
    // passing as some step.
    return -1;
}

} // namespace

// The script runs against the scheduled departure T, one step per call at the first free
// frame after each step's time; the aircraft holds at its parking until the approval.
TEST_F(ATCTest, StartUpScriptRunsOnTheDepartureTime)
{
    writeNetwork();
    makeAirport();
    AVAIAircraft* ac = makeAircraft("PTL101", 1, 3);
    // The run starts 70 s before T, at noon + 30, so the clock never goes back behind the
    // fixture's start.
    const int64_t T = kNoon + 100;
    scheduleOf(ac).departure = double(T);
    AVStartupController& startup = atc().startup();
    announce(startup, ac, 1);
    EXPECT_TRUE(startup.isRegistered());
    EXPECT_TRUE(startup.getInstruction(ac->getID()).holdPosition);

    std::vector<std::pair<int64_t, int>> said;
    // One call per simulated second, before T as well, so a step sent too early is caught.
    for (int64_t t = T - 70; t <= T + 260; ++t) {
        setClock(t);
        const size_t before = heard.size();
        startup.updateAircraftInformation(ac->getID(), 52.3, 4.75, 0, 0, 0, 1);
        // The transcript may grow by one message per call at most, even where the times of several
        // steps have passed.
        ASSERT_LE(heard.size(), before + 1) << "two steps in one call at " << t;
        if (heard.size() > before)
            said.emplace_back(t - T, kindOf(heard.back().text));
    }
    // The steps are not spoken in the order of their numbers: 8, 9 and 10 come before 5 and 6.
    const int kinds[] = {0, 1, 2, 4, 8, 9, 10, 5, 6};
    // Seconds after T that must have passed before the step at the same index; a step sent exactly
    // on its time is too early.
    const int64_t starts[] = {0, 60, 80, 100, 130, 140, 150, 180, 200};
    ASSERT_EQ(said.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(said[i].second, kinds[i]) << i;
        EXPECT_GT(said[i].first, starts[i]) << i;
        // 3 to 17 quiet seconds after the previous step.
        const int64_t earliest = std::max(starts[i] + 1, i ? said[i - 1].first + 4 : 1);
        // With step 4 said at 131, step 5 (start 140) may come from 141 on and must come by 149,
        // which is 131 + 18. The first step has no step before it, so it must come at exactly T +
        // 1.
        EXPECT_LE(said[i].first, std::max(earliest, i ? said[i - 1].first + 18 : 1)) << i;
    }
    EXPECT_EQ(startup.getRecords()[0].frequencyStep, 1);
    EXPECT_FALSE(startup.getInstruction(ac->getID()).holdPosition) << "released after the approval";
}

// The user's reply is offered as soon as the frequency is free, before its step's time: one
// picked then (key 1) is not lost but sent once that time comes, with no second pick.
TEST_F(ATCTest, TheUsersEarlyReplyIsSentWhenItsTimeComes)
{
    writeNetwork();
    makeAirport();
    AVAIAircraft* user = makeAircraft("USER", 1, 3);
    // Marks the aircraft as the user's, so its messages wait for a reply in the dialog instead of
    // being sent by themselves.
    AVATCControllerList::instance().setUserAircraft(user);
    const int64_t T = kNoon + 100;
    scheduleOf(user).departure = double(T);
    AVStartupController& startup = atc().startup();
    announce(startup, user, 1);
    AVATCDialog* dialog = AVATCDialog::instance();
    // -1 stands for no pick; 0 is the first reply.
    avSetInt("/sim/atc/transmission-num", -1);
    auto report = [&](int64_t t) {
        setClock(t);
        startup.updateAircraftInformation(user->getID(), 52.3, 4.75, 0, 0, 0, 1);
    };
    int64_t t = T - 60;
    // Stops at the first offer. Running into T - 40 would leave the dialog empty and fail the next
    // check.
    for (; t < T - 40 && dialog->entries().empty(); ++t)
        report(t);
    ASSERT_FALSE(dialog->entries().empty()) << "offered before its time";
    EXPECT_EQ(kindOf(dialog->entries().front()), StartupReady);

    avSetInt("/sim/atc/transmission-num", 0); // the user picks it at once
    // Goes on from the second where the first loop stopped and includes T itself, because the step
    // is due strictly after T.
    for (; t <= T; ++t)
        report(t);
    EXPECT_TRUE(heard.empty()) << "not before its time";
    EXPECT_EQ(avGetInt("/sim/atc/transmission-num"), 0) << "the pick stands";
    EXPECT_FALSE(dialog->entries().empty());
    // The first second past the step's time sends the waiting pick, with no new input in between.
    report(T + 1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(kindOf(heard[0].text), StartupReady);
    // Back to -1, so the same key press cannot answer the next offer too.
    EXPECT_EQ(avGetInt("/sim/atc/transmission-num"), -1) << "taken once";
    EXPECT_TRUE(dialog->entries().empty());
    EXPECT_EQ(startup.getRecords()[0].transmissionState, 1);
}

TEST_F(ATCTest, PushBackStaysInStandbyUntilAllowed)
{
    writeNetwork();
    makeAirport();
    AVAIAircraft* ac = makeAircraft("PTL101", 1, 3);
    // Due 1000 s ago: the step's time has long passed, and what spaces the messages is the quiet
    // time on the frequency.
    scheduleOf(ac).departure = double(kNoon - 1000);
    AVStartupController& startup = atc().startup();
    announce(startup, ac, 1);
    // A reference into the controller's record list; it stays good because this test neither adds
    // nor removes a record after it.
    AVTrafficRecord& rec = startup.getRecords()[0];
    // Starts the exchange at the push-back decision, skipping the steps before it.
    rec.transmissionState = 8;
    rec.pushbackAllowed = false;
    // The first ground frequency that writeNetwork() puts into the file, so the user's radio is
    // able to hear the exchange.
    avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 121.80);
    int64_t t = kNoon;
    for (; t < kNoon + 100; ++t) {
        setClock(t);
        startup.updateAircraftInformation(ac->getID(), 52.3, 4.75, 0, 0, 0, 1);
    }
    // With at most 18 s from one message to the next, four fit well within the 100 s.
    ASSERT_GE(heard.size(), 4u) << "standby again whenever the frequency is free";
    for (const AVATCTransmission& h : heard)
        EXPECT_EQ(h.text, "PTL101. Standby. EHXX Field-Ground.");
    EXPECT_TRUE(heard[0].delivered);
    EXPECT_FALSE(heard[1].delivered) << "the repeats are not heard";
    // A standby does not move the exchange on, which is why it is repeated.
    EXPECT_EQ(rec.transmissionState, 8);

    rec.pushbackAllowed = true;
    heard.clear();
    // Ends at the first message after the permission, so exactly one is left to check.
    for (; t < kNoon + 200 && heard.empty(); ++t) {
        setClock(t);
        startup.updateAircraftInformation(ac->getID(), 52.3, 4.75, 0, 0, 0, 1);
    }
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].text, "PTL101. Cleared to Taxi. EHXX Field-Ground.");
    // The approval is heard although the standbys before it were muted: the muting applies to
    // repeats, not to the aircraft.
    EXPECT_TRUE(heard[0].delivered);
    EXPECT_EQ(rec.transmissionState, 9);
}

TEST_F(ATCTest, TheTowerClearsOneDepartureAtATimeInAnnounceOrder)
{
    makeAirport();
    AVTowerController& tower = atc().tower();
    AVAIAircraft* a = makeAircraft("PTL1", 2);
    AVAIAircraft* b = makeAircraft("PTL2", 2);
    AVAIAircraft* c = makeAircraft("PTL3", 2);
    // The announcements fill the queue, so their order a, b, c is the order of clearance. Status 1
    // then marks the aircraft as waiting for the clearance, which shows as 2.
    for (AVAIAircraft* ac : {a, b, c}) {
        announce(tower, ac, 0, 2);
        ac->setTakeOffStatus(1);
    }
    // The three plans name the same runway, 09, and so share one queue.
    ASSERT_EQ(tower.getQueues().size(), 1u);
    EXPECT_EQ(tower.getQueues()[0].clearedId, a->getID());
    auto report = [&](AVAIAircraft* ac) { tower.updateAircraftInformation(ac->getID(), 52.3, 4.75, 0, 0, 0, 1); };
    auto cleared = [&] {
        std::vector<int> ids;
        for (AVAIAircraft* ac : {a, b, c})
            if (ac->getTakeOffStatus() == 2)
                ids.push_back(ac->getID());
        return ids;
    };
    // b reports before a on purpose: the place in the queue decides, not who reports first.
    report(b);
    report(a);
    report(c);
    EXPECT_EQ(cleared(), (std::vector<int>{a->getID()}));
    EXPECT_FALSE(tower.getInstruction(a->getID()).holdPosition);
    EXPECT_TRUE(tower.getInstruction(b->getID()).holdPosition);

    // The one that signs off leaves the queue, even when it is not at its head.
    tower.signoff(c->getID());
    EXPECT_EQ(c->getTakeOffStatus(), 0);
    report(b);
    EXPECT_EQ(cleared(), (std::vector<int>{a->getID()})) << "a still heads the queue";

    // With a gone and c already out, b heads the queue, and its next report brings the clearance.
    tower.signoff(a->getID());
    report(b);
    EXPECT_EQ(cleared(), (std::vector<int>{b->getID()}));
    EXPECT_FALSE(tower.getInstruction(b->getID()).holdPosition);

    // An aircraft that goes away leaves the queue with its record.
    AVAIAircraft* d = makeAircraft("PTL4", 2);
    AVAIAircraft* e = makeAircraft("PTL5", 2);
    announce(tower, d, 0, 2);
    announce(tower, e, 0, 2);
    d->setTakeOffStatus(1);
    e->setTakeOffStatus(1);
    // Leaves d at the head with e behind it. d is then marked without signing off, so it is the
    // update that has to take it out, or e would wait for ever.
    tower.signoff(b->getID());
    d->markForRemoval();
    tower.update(0.05);
    report(e);
    EXPECT_EQ(e->getTakeOffStatus(), 2);
    EXPECT_EQ(tower.getQueues()[0].departureQueue, (std::deque<int32_t>{e->getID()}));

    // An id the tower does not know gets a blank instruction with zero speed, heading and
    // altitude.
    const AVATCInstruction none = tower.getInstruction(12345);
    EXPECT_FALSE(none.hasInstruction());
    EXPECT_EQ(none.speedKt + none.headingDeg + none.altitudeFt, 0);
}

TEST_F(ATCTest, TheApproachSpeedsUpLateArrivalsAndSlowsEarlyOnes)
{
    makeAirport();
    AVApproachController& app = atc().approach();
    AVAIAircraft* ac = makeAircraft("PTL1", 6);
    auto plan = std::make_unique<AVAIFlightPlan>();
    // The last of the five waypoints is the one named final001, the point the delay is measured
    // to.
    for (int i = 0; i < 5; ++i) {
        auto w = avai_legs::makeAirWaypoint(i == 4 ? "final001" : "descent00" + std::to_string(i + 1),
                                            KSGeod::fromDeg(4.80 + 0.05 * i, 52.3), 3000, 250);
        w->setTrackLength(3000);
        plan->appendWaypoint(std::move(w));
    }
    plan->setLeg(6);
    plan->setRunway("09");
    ac->setFlightPlan(std::move(plan));
    ac->setSpeed(250);
    announce(app, ac, 0, 6);
    // With the arrival time set to the current clock, the seconds behind schedule are the flying
    // time still left to final001.
    ac->getFlightPlan()->setArrivalTime(double(kNoon));
    const int onTime = ac->secondsBehindSchedule("final001");
    // More than the largest delay below, so that every arrival time in the table still lies ahead
    // of the clock.
    ASSERT_GT(onTime, 20);
    // The factors apply to the descent speed of the aircraft's performance record, not to the 250
    // kt it flies.
    const double v = ac->getPerformanceRecord().descentSpeed();
    struct Case {
        int late;
        bool change;
        double factor;
    };
    // Five seconds either way change nothing. The other factors fit 1 plus or minus (0.05 + 0.015
    // per second): 10 s late gives 1.2, 20 s late 1.35, 10 s early 0.8 and 20 s early 0.65.
    for (const Case& c : {Case{10, true, 1.2}, Case{5, false, 0}, Case{-5, false, 0}, Case{-20, true, 0.65},
                          Case{20, true, 1.35}, Case{-10, true, 0.8}}) {
        // With 300 s left to fly and a delay of 10, the arrival is set to noon + 290, which the
        // aircraft misses by 10 s. A negative delay moves the arrival later.
        ac->getFlightPlan()->setArrivalTime(double(kNoon + onTime - c.late));
        ASSERT_EQ(ac->secondsBehindSchedule("final001"), c.late);
        app.updateAircraftInformation(ac->getID(), ac->getLatitude(), ac->getLongitude(), 90, 250, 3000, 1);
        const AVATCInstruction i = app.getInstruction(ac->getID());
        EXPECT_EQ(i.speedChange, c.change) << c.late;
        if (c.change)
            EXPECT_DOUBLE_EQ(i.speedKt, c.factor * v) << c.late;
    }
    app.signoff(ac->getID());
    EXPECT_FALSE(app.hasInstruction(ac->getID()));
}

// The controllers join the list on their first announcement and leave it when their airport
// goes; the aircraft they still know forget them.
TEST_F(ATCTest, ControllersRegisterOnceAndLeaveWithTheirAirport)
{
    writeNetwork();
    makeAirport();
    AVAIAircraft* ac = makeAircraft("PTL1", 1, 3);
    const auto& list = AVATCControllerList::instance().controllers();
    // Counted after makeAirport(), so the ground controller is already in it.
    const size_t before = list.size();
    EXPECT_TRUE(atc().ground().initialized()) << "the dynamics binds its ground controller";
    EXPECT_EQ(atc().ground().towerController(), &atc().tower());
    EXPECT_EQ(atc().controllerForLeg(1), &atc().startup());
    EXPECT_EQ(atc().controllerForLeg(2), &atc().ground());
    EXPECT_EQ(atc().controllerForLeg(3), &atc().tower());
    EXPECT_EQ(atc().controllerForLeg(6), &atc().approach());
    // Leg 4 belongs to none of the airport's four controllers.
    EXPECT_EQ(atc().controllerForLeg(4), nullptr);
    AVAirportControllers* controllers = &atc();
    // The lambda keeps a plain pointer to the controllers, so it must not be called once the
    // dynamics are gone.
    scheduleOf(ac).from.controllerForLeg = [controllers](int leg) { return controllers->controllerForLeg(leg); };
    // Reports through the schedule's lambda, and the next line announces the same aircraft
    // directly. Two announcements must still leave one record and one entry in the list.
    ac->reportToController();
    announce(atc().startup(), ac, 2);
    EXPECT_EQ(list.size(), before + 1);
    EXPECT_EQ(atc().startup().getRecords().size(), 1u);
    EXPECT_EQ(ac->getController(), &atc().startup());
    EXPECT_EQ(atc().startup().getName(), "EHXX-startup");

    made->reinit();  // the dynamics go
    // The fixture holds a reference of its own; the controllers go with the dynamics when this
    // last one is dropped.
    dynamics = nullptr;
    // The start-up controller joined after the count and the ground controller before it; with
    // both gone the list is one shorter than the count.
    EXPECT_EQ(list.size(), before - 1) << "the ground controller left too";
    EXPECT_EQ(ac->getController(), nullptr);
}

// Calls for aircraft a controller does not know, or without schedule, change nothing.
TEST_F(ATCTest, UnknownAircraftAndMissingSchedulesAreLoggedAndSkipped)
{
    makeAirport();
    AVStartupController& startup = atc().startup();
    AVTowerController& tower = atc().tower();
    AVApproachController& app = atc().approach();
    for (AVATCController* c : std::initializer_list<AVATCController*>{&startup, &tower, &app}) {
        // No aircraft has the id 4242, so the report, the sign-off and both queries find no
        // record.
        c->updateAircraftInformation(4242, 52.3, 4.75, 0, 0, 0, 1);
        c->signoff(4242);
        EXPECT_FALSE(c->hasInstruction(4242));
        EXPECT_FALSE(c->getInstruction(4242).hasInstruction());
    }
    EXPECT_TRUE(tower.getQueues().empty());

    // A scenario aircraft (no schedule) gets its record but no exchange.
    KSSharedPtr<AVAIAircraft> loose(new AVAIAircraft);
    announce(startup, loose.get(), 0);
    // Eighty reports over 400 s, longer than a whole start-up exchange takes, so silence here
    // means that none was started.
    for (int64_t t = kNoon; t < kNoon + 400; t += 5) {
        setClock(t);
        startup.updateAircraftInformation(loose->getID(), 52.3, 4.75, 0, 0, 0, 1);
    }
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(startup.getRecords()[0].transmissionState, 0);
    // The hold given at the announcement stays, since no approval ever comes to lift it.
    EXPECT_TRUE(startup.getInstruction(loose->getID()).holdPosition);

    // An aircraft marked for removal loses its record at the next update; its sign-off then
    // finds none.
    loose->markForRemoval();
    // The update removes the record without a sign-off, and the late sign-off below must cope with
    // the empty list.
    startup.update(0.05);
    EXPECT_TRUE(startup.getRecords().empty());
    startup.signoff(loose->getID());
}
