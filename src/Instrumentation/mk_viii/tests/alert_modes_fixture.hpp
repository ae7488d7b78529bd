// A booted ground proximity computer whose inputs the test writes itself (every feeder
// off), with the flight phase held where the test puts it: each frame runs the unit's own
// sequence of inputs, voices, alert modes and alert handler on the driven clock, without
// the state handler's ground and takeoff decisions. No sound manager runs, so a word ends
// in the frame after it starts; words are recorded with their start times.
#pragma once

#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include "src/Instrumentation/tests/frames.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/random.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mkviiitest {

constexpr double kFrame = 1.0 / 60;
using IO = MK_VIII::IOHandler;

class AlertModesTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        ksSeedRandom(156);
    }

    void TearDown() override
    {
        if (unit)
            unit->unbind();
        unit.reset();
        avtest::GlobalsTest::TearDown();
    }

    /// Boots a unit with the categories given (category number, value) and takes over its
    /// inputs: airborne, out of the takeoff phase, no callouts (option 7 unless category 4 is given), gear and flaps up, 150 kt, 3000 ft. The
    /// terrain clearance floor is switched off unless `floor` is set (without a runway it
    /// would warn below 700 ft), and the bank-angle alerts unless `bank` is set.
    void make(const std::vector<std::pair<int, int>>& categories = {}, bool floor = false, bool bank = false)
    {
        KSPropertyNode* p = props();
        p->setDoubleValue("/systems/electrical/outputs/mk-viii", 28);
        p->setBoolValue("/instrumentation/mk-viii/serviceable", true);
        // No callouts unless the test chooses an option.
        p->setIntValue("/instrumentation/mk-viii/configuration-module/category-4", 7);
        for (const auto& [category, value] : categories)
            p->setIntValue("/instrumentation/mk-viii/configuration-module/category-" + std::to_string(category), value);
        unit = std::make_unique<MK_VIII>(avtest::propertyList("").get());
        unit->bind();
        unit->init();
        unit->voice_player.onWordStarted = [this](const std::string& w) { words.emplace_back(t(), w); };
        IO& io = unit->io_handler;
        for (bool& f : io.arinc_feeders)
            f = false;
        for (bool& f : io.discrete_feeders)
            f = false;
        airspeed(150);
        gear(false);
        flaps(false);
        agl(3000);
        baro(3000, 0);
        avtest::runFrames(5.1, kFrame, [this] {
            unit->update(kFrame);
            globals->addElapsedSimSeconds(kFrame);
        });
        ASSERT_TRUE(unit->system_on());
        unit->tcf_handler.enabled = floor;
        unit->mode6_handler.conf.bank_angle_enabled = bank;
        phase(false, false);
        // The closure rate held as no computed data: mode 2 stays out of these tests.
        unit->mode2_handler.closure_rate_filter.last_update = 1e12;
        unit->mode2_handler.closure_rate_filter.output.unset();
        words.clear();
    }

    void input(int i, double v) { unit->io_handler.arinc_inputs[i].set(v); }
    void ncd(int i) { unit->io_handler.arinc_inputs[i].unset(); }
    void discrete(int i, bool v) { unit->io_handler.discrete_inputs[i] = v; }
    void agl(double ft) { input(IO::AI_RADIO_ALTITUDE, ft); }
    void airspeed(double kt) { input(IO::AI_COMPUTED_AIRSPEED, kt); }
    /// Barometric altitude (ft) and its rate (ft/min).
    void baro(double ft, double fpm)
    {
        input(IO::AI_UNCORRECTED_BAROMETRIC_ALTITUDE, ft);
        input(IO::AI_BAROMETRIC_ALTITUDE_RATE, fpm);
    }
    void gear(bool down) { discrete(IO::DI_LANDING_GEAR, down); }
    /// Landing flaps; the input is set while the flaps are up.
    void flaps(bool down) { discrete(IO::DI_LANDING_FLAPS, !down); }
    /// Glideslope deviation in dots below the beam.
    void glideslope(double dots) { input(IO::AI_GLIDESLOPE_DEVIATION, dots / 11.428571428571429); }
    void localizer(double dots) { input(IO::AI_LOCALIZER_DEVIATION, dots / 12.903225806451614); }
    void phase(bool ground, bool takeoff)
    {
        unit->state_handler.ground = ground;
        unit->state_handler.takeoff = takeoff;
    }

    /// One frame of the unit's update with the flight phase held.
    void step()
    {
        MK_VIII& u = *unit;
        u.io_handler.refresh_inputs();
        u.io_handler.refresh_input_faults();
        u.voice_player.update();
        u.io_handler.release_latched_outputs();
        u.mode1_handler.update();
        u.mode2_handler.update();
        u.mode3_handler.update();
        u.mode4_handler.update();
        u.mode5_handler.update();
        u.mode6_handler.update();
        u.tcf_handler.update();
        u.alert_handler.update();
        u.io_handler.write_outputs();
        globals->addElapsedSimSeconds(kFrame);
    }
    void run(double seconds) { avtest::runFrames(seconds, kFrame, [this] { step(); }); }
    bool alert(unsigned int bits) const { return unit->alert_handler.has_alerts(bits); }
    double t() const { return globals->getElapsedSimSeconds(); }
    std::vector<std::string> said() const
    {
        std::vector<std::string> out;
        for (const auto& w : words)
            out.push_back(w.second);
        return out;
    }

    std::unique_ptr<MK_VIII> unit;
    std::vector<std::pair<double, std::string>> words;
};

} // namespace mkviiitest
