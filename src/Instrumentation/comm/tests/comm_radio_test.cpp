// The communication radio against a navigation cache of the test's own: the station search by
// channel name, the radio horizon, the published station, what a lost station and lost power
// clear, and the mix of speech and noise by signal quality.
#include "src/Instrumentation/comm/tests/comm_fixture.hpp"

#include "keelson/sound/sample_group.hpp"

namespace {

using commtest::CommTest;
using Instrumentation::CommRadioImpl;
using Instrumentation::SimpleDistanceSquareSignalQualityComputer;

// Quality stays at 1 out to the radio horizon and falls beyond it with the square of the distance.
// At 10000 ft the horizon is 1.23·100 + 5 = 128 nm, so 128 nm still gives 1 and 256 nm gives (128
// / 256)² = 0.25. On the ground it is 5 nm, so 10 nm gives 0.25 too. A height below ground counts
// as zero, and a distance that is not a number gives 0.
TEST_F(CommTest, RadioHorizonGivesTheSignalQuality)
{
    SimpleDistanceSquareSignalQualityComputer quality;
    struct Case {
        double aglFt, slantNm, expected;
    } cases[] = {
        {10000, 64, 1.0}, {10000, 127.9, 1.0}, {10000, 256, 0.25}, {10000, 128, 1.0},
        {0, 4.9, 1.0},    {0, 10, 0.25},       {-500, 10, 0.25},   {10000, NAN, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aglFt << " ft, " << c.slantNm << " nm");
        // The computer reads the height from this property and gets only the distance as an
        // argument, so the property has to be set before the call.
        avSetDouble("/position/altitude-agl-ft", c.aglFt);
        EXPECT_NEAR(quality.computeSignalQuality(c.slantNm), c.expected, 1e-12);
    }
    EXPECT_DOUBLE_EQ(SimpleDistanceSquareSignalQualityComputer::rangeNm(10000), 128);
    EXPECT_DOUBLE_EQ(SimpleDistanceSquareSignalQualityComputer::rangeNm(0), 5);
}

// Each case has a radio and a property branch of its own, since the earlier radios stay alive in
// the fixture's list. The last case sets a frequency between channels: 118.020 is written back as
// 118.015, and the search finds nothing there.
TEST_F(CommTest, TunedFrequencyFindsItsStationByChannelNameInKhz)
{
    struct Case {
        double mhz;
        bool eightPointThree;
        const char* type;
        const char* name;
    } cases[] = {
        {118.6, false, "tower", "TWR"},
        {124.6, false, "atis", "ATIS"},
        {118.005, true, "approach-departure", "APP"},
        {118.020, true, "approach-departure", "APP"},  // snapped to 118.015: no station
    };
    // The fixture's stations are stored in whole kilohertz, so the conversion must land on the
    // exact integer although 118.6 and 118.005 have no exact binary form.
    EXPECT_EQ(CommRadioImpl::searchKhz(118.6), 118600);
    EXPECT_EQ(CommRadioImpl::searchKhz(118.005), 118005);
    EXPECT_EQ(CommRadioImpl::searchKhz(NAN), 0);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mhz);
        const std::string path = "/instrumentation/comm[" + std::to_string(number) + "]";
        // The number element must match the index already put into the path, so the counter moves
        // on only after this use.
        CommRadioImpl& r = radio("<number>" + std::to_string(number++) + "</number>" +
                                 (c.eightPointThree ? "<eight-point-three>true</eight-point-three>" : ""));
        tune(path, c.mhz);
        r.update(commtest::kDt);
        if (c.mhz == 118.020) {
            EXPECT_EQ(get(path + "/frequencies/selected-mhz"), 118.015);
            EXPECT_EQ(text(path + "/station-name"), "");
            continue;
        }
        EXPECT_EQ(text(path + "/station-type"), c.type);
        EXPECT_EQ(text(path + "/station-name"), c.name);
        EXPECT_EQ(text(path + "/airport-id"), "CYVR");
        // The station is about 0.49 nm away and the horizon at 3000 ft is 72.4 nm, hence full
        // quality.
        EXPECT_DOUBLE_EQ(get(path + "/signal-quality-norm"), 1.0);
        // Straight above the airport, 2986 ft above it.
        EXPECT_NEAR(get(path + "/slant-distance-m"), 2986 * 0.3048, 0.5);
        EXPECT_NEAR(get(path + "/height-above-station-ft"), 2986, 1e-6);
    }
}

// The second half moves the aircraft without retuning and runs a single frame of 1/60 s, so the
// new quality can only come from measuring again in that frame.
TEST_F(CommTest, StationBearingsAndDistancesAreMeasuredEveryFrame)
{
    CommRadioImpl& r = radio();
    tune("/instrumentation/comm[0]", 118.6);
    placeAtSlant(20, 3000);
    r.update(commtest::kDt);
    EXPECT_NEAR(get("/instrumentation/comm[0]/slant-distance-m"), 20 * 1852, 1);
    // Flown out on 090, the way back starts a little south of west (the meridians converge).
    EXPECT_NEAR(get("/instrumentation/comm[0]/true-bearing-to-deg"), 270.385, 0.01);
    EXPECT_NEAR(get("/instrumentation/comm[0]/true-bearing-from-deg"), 90, 0.01);
    // Looser than the slant check because this distance runs along the ground: with 3000 ft (914
    // m) of height it is about 11 m shorter than the 37040 m slant.
    EXPECT_NEAR(get("/instrumentation/comm[0]/track-distance-m"), 20 * 1852, 40);
    // The radio horizon at 3000 ft is 1.23·√3000 + 5 = 72.4 nm.
    placeAtSlant(144.8, 3000);
    r.update(commtest::kDt);
    // Twice the horizon gives (1/2)²; the tolerance takes up the rounding of the horizon to 72.4
    // nm.
    EXPECT_NEAR(get("/instrumentation/comm[0]/signal-quality-norm"), 0.25, 1e-3);
}

TEST_F(CommTest, LostStationClearsItsOutputsAndTheReport)
{
    CommRadioImpl& r = radio();
    tune("/instrumentation/comm[0]", 124.6);
    r.update(commtest::kDt);
    // The outputs must be filled at this point, otherwise the empty strings checked below would
    // prove nothing.
    ASSERT_EQ(text("/instrumentation/comm[0]/station-type"), "atis");
    ASSERT_NE(text("/instrumentation/comm[0]/atis"), "");

    tune("/instrumentation/comm[0]", 119.1);  // nothing on it: searched in the same frame
    r.update(commtest::kDt);
    EXPECT_EQ(text("/instrumentation/comm[0]/station-type"), "");
    EXPECT_EQ(text("/instrumentation/comm[0]/station-name"), "");
    EXPECT_EQ(text("/instrumentation/comm[0]/airport-id"), "");
    EXPECT_EQ(get("/instrumentation/comm[0]/signal-quality-norm"), 0.0);
    EXPECT_EQ(text("/instrumentation/comm[0]/atis"), "");

    // Back on the ATIS the report is asked for again.
    tune("/instrumentation/comm[0]", 124.6);
    r.update(commtest::kDt);
    EXPECT_NE(text("/instrumentation/comm[0]/atis"), "");
}

// The frequency stays the same throughout, so the report that returns with the power cannot be the
// effect of a retune. Each step gets one frame of 1/60 s, which leaves no time to wait for a
// periodic search.
TEST_F(CommTest, PowerLossClearsTheReportAndTheNextPoweredUpdateSearchesAtOnce)
{
    CommRadioImpl& r = radio("<power-supply>/systems/electrical/outputs/comm</power-supply>");
    avSetDouble("/systems/electrical/outputs/comm", 28);
    tune("/instrumentation/comm[0]", 124.6);
    r.update(commtest::kDt);
    ASSERT_NE(text("/instrumentation/comm[0]/atis"), "");
    avSetDouble("/systems/electrical/outputs/comm", 0);
    r.update(commtest::kDt);
    EXPECT_EQ(text("/instrumentation/comm[0]/atis"), "");
    EXPECT_FALSE(avGetBool("/instrumentation/comm[0]/operable"));
    avSetDouble("/systems/electrical/outputs/comm", 28);
    r.update(commtest::kDt);
    EXPECT_NE(text("/instrumentation/comm[0]/atis"), "");
}

// The station's type is still published at this distance while the report is withheld: with the 5
// nm ground horizon the quality is 25 / 3025 = 0.0083.
TEST_F(CommTest, BroadcastBarelyReceivedHasNoReport)
{
    CommRadioImpl& r = radio();
    tune("/instrumentation/comm[0]", 124.6);
    placeAtSlant(55, 0);  // 25 / 55² < 0.01
    r.update(commtest::kDt);
    EXPECT_EQ(text("/instrumentation/comm[0]/station-type"), "atis");
    EXPECT_LT(get("/instrumentation/comm[0]/signal-quality-norm"), 0.01);
    EXPECT_EQ(text("/instrumentation/comm[0]/atis"), "");
}

TEST_F(CommTest, TwentyFiveKilohertzTextIsSnappedToTheChannel)
{
    // The fixture keeps the radio alive, so the returned reference can be dropped. No update
    // follows, because the text must change with the property write itself. 118.64 is 0.010 from
    // 118.65 and 0.015 from 118.625, hence the text below.
    radio();
    tune("/instrumentation/comm[0]", 118.64);
    EXPECT_EQ(text("/instrumentation/comm[0]/frequencies/selected-mhz-fmt"), "118.65");
    avSetDouble("/instrumentation/comm[0]/frequencies/standby-mhz", 121.5);
    EXPECT_EQ(text("/instrumentation/comm[0]/frequencies/standby-mhz-fmt"), "121.50");
}

TEST_F(CommTest, SpeechAndNoiseAreMixedBySignalQuality)
{
    // On the ground the horizon is 5 nm: quality 25 / d².
    struct Case {
        double quality;
        bool noise;
        // A hiss of -1 marks the cases in which no noise sample may be in the group at all, unlike
        // 0, where it is present but silent.
        float speech, hiss;
    } cases[] = {
        {0.5, true, 0.4f, 0.4f},   // volume 0.8: both at half of it
        {0.3, true, 0.24f, 0.0f},  // below the cutoff the hiss stops, the speech fades with quality
        {0.5, false, 0.8f, -1},
        {0.3, false, 0.0f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quality << (c.noise ? " with noise" : " without noise"));
        KSSharedPtr<KSSampleGroup> group(new KSSampleGroup);
        CommRadioImpl& r = radio("", group.get());
        avSetDouble("/instrumentation/comm[0]/volume", 0.8);
        avSetBool("/instrumentation/comm[0]/add-noise", c.noise);
        tune("/instrumentation/comm[0]", 124.6);
        // Solves quality = 25 / d² for d: 0.5 gives 7.07 nm and 0.3 gives 9.13 nm. The height must
        // be 0, since a greater one would move the horizon away from 5 nm.
        placeAtSlant(std::sqrt(25 / c.quality), 0);
        r.update(commtest::kDt);
        // The speech comes back on the worker's thread, so the second update must not run before
        // the handover or the group might not hold the sample yet. The request and handover counts
        // both run on across the cases, so the wait covers the current one.
        synth.waitFor(int(synth.requests.size()));
        r.update(commtest::kDt);
        ASSERT_NEAR(get("/instrumentation/comm[0]/signal-quality-norm"), c.quality, 1e-6);
        KSSoundSample* speech = group->find(r.atisSampleName());
        ASSERT_NE(speech, nullptr);
        EXPECT_TRUE(speech->is_playing());
        EXPECT_TRUE(speech->is_looping());
        EXPECT_NEAR(speech->get_volume(), c.speech, 1e-6);
        KSSoundSample* hiss = group->find(r.noiseSampleName());
        if (c.hiss < 0) {
            EXPECT_EQ(hiss, nullptr);
        } else {
            ASSERT_NE(hiss, nullptr);
            EXPECT_TRUE(hiss->is_looping());
            EXPECT_NEAR(hiss->get_volume(), c.hiss, 1e-6);
        }
        // Unbinding has to take the radio's samples out of the group; clearing the list then
        // destroys the radio before the next case binds comm[0] again.
        r.unbind();
        EXPECT_EQ(group->get_num_samples(), 0u);
        radios.clear();
    }
}

TEST_F(CommTest, MissingNoiseSampleIsLoggedOnceAndTheReportStillPlays)
{
    globals->setDataRoot(data);  // a data folder without Sounds/radionoise.wav, with an ATIS template
    avtest::writeFile(data / "ATC/atis.xml",
                      "<PropertyList><atis-schema><atis><text>Test report.</text></atis></atis-schema></PropertyList>");
    KSSharedPtr<KSSampleGroup> group(new KSSampleGroup);
    Instrumentation::CommRadioImpl& r = radio("", group.get());
    avSetDouble("/instrumentation/comm[0]/volume", 1.0);
    tune("/instrumentation/comm[0]", 124.6);
    avtest::LogCapture log(KS_WARN);
    r.update(commtest::kDt);
    // The wait has no timeout: if the first update requested no speech, the test would hang here
    // rather than fail.
    synth.waitFor(1);
    r.update(commtest::kDt);
    // The further frames give a repeated warning its chance: logged on every update, it would be
    // counted three times.
    r.update(commtest::kDt);
    int missing = 0;
    for (const avtest::LoggedMessage& m : log.take())
        missing += m.text.find("no radio noise") != std::string::npos;
    EXPECT_EQ(missing, 1);
    EXPECT_FALSE(group->exists(r.noiseSampleName()));
    ASSERT_TRUE(group->exists(r.atisSampleName()));
    EXPECT_TRUE(group->find(r.atisSampleName())->is_playing());
}

} // namespace
