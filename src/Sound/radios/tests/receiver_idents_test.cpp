// The receivers' tones as the pilot hears them: the ADF and the KR-87 tuned to the Sea Island
// NDB (ZVR, 368 kHz) from over Vancouver airport, the VHF receivers (the navigation radio on
// a VOR, the component radio's localizer, the DME) over their stations, and the marker
// receiver flown over three markers, find the sound manager's "avionics" group by themselves, and the sound library's
// generators come out of the listener. The rendered sound is keyed back into letters with a
// Morse table of the test's own, and the markers' tones into their lengths and pitch.
#include "src/Instrumentation/radios/adf.hpp"
#include "src/Instrumentation/radios/dme.hpp"
#include "src/Instrumentation/radios/kr87.hpp"
#include "src/Instrumentation/radios/marker_beacon.hpp"
#include "src/Instrumentation/radios/nav_radio.hpp"
#include "src/Instrumentation/radios/nav_radio_component.hpp"
#include "src/Sound/tests/sound_fixture.hpp"

#include "src/Main/av_props.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using avsoundtest::kFrame;

constexpr double kWindow = 0.005;  // s of sound judged loud or quiet at once

/// International Morse code for letters, "A" first.
const std::string kLetters[26] = {".-",   "-...", "-.-.", "-..",  ".",   "..-.", "--.",  "....", "..",
                                      ".---", "-.-",  ".-..", "--",   "-.",  "---", ".--.", "--.-", ".-.",
                                      "...",  "-",    "..-",  "...-", ".--",  "-..-", "-.--", "--.."};

/// The (start, end) times of the loud stretches of a capture, those cut by its end left out.
std::vector<std::pair<double, double>> tonesOf(const std::vector<int16_t>& capture)
{
    const double end = double(capture.size()) / 2 / avsoundtest::kRate;
    std::vector<std::pair<double, double>> tones;
    double start = -1;
    for (double t = 0; t + kWindow <= end; t += kWindow) {
        const bool loud = avsoundtest::rms(capture, t, kWindow) > 0.01;
        if (loud && start < 0)
            start = t;
        else if (!loud && start >= 0) {
            tones.emplace_back(start, t);
            start = -1;
        }
    }
    return tones;
}

/// The letters of the first ident keyed in a capture: tones under 180 ms are dots, longer
/// ones dashes; a silence over 200 ms ends a letter, one over 450 ms the ident.
std::string keyed(const std::vector<int16_t>& capture)
{
    const double end = double(capture.size()) / 2 / avsoundtest::kRate;
    std::vector<std::pair<double, double>> tones;
    double start = -1;
    for (double t = 0; t + kWindow <= end; t += kWindow) {
        const bool loud = avsoundtest::rms(capture, t, kWindow) > 0.01;
        if (loud && start < 0) {
            if (!tones.empty() && t - tones.back().second > 0.45)
                break;
            start = t;
        } else if (!loud && start >= 0) {
            tones.emplace_back(start, t);
            start = -1;
        }
    }
    std::string text, letter;
    auto endLetter = [&] {
        const auto* found = std::find(std::begin(kLetters), std::end(kLetters), letter);
        text += found == std::end(kLetters) ? '?' : char('A' + (found - std::begin(kLetters)));
        letter.clear();
    };
    for (size_t i = 0; i < tones.size(); ++i) {
        if (i > 0 && tones[i].first - tones[i - 1].second > 0.2)
            endLetter();
        letter += tones[i].second - tones[i].first < 0.18 ? '.' : '-';
    }
    if (!letter.empty())
        endLetter();
    return text;
}

/// The loudest 5 ms window between two times.
double loudest(const std::vector<int16_t>& capture, double from, double to)
{
    double best = 0;
    for (double t = from; t + kWindow <= to; t += kWindow)
        best = std::max(best, avsoundtest::rms(capture, t, kWindow));
    return best;
}

/// The start times of the idents in a capture: the tones after a second or more of silence.
std::vector<double> identStarts(const std::vector<int16_t>& capture)
{
    std::vector<double> starts;
    double lastEnd = -10;
    for (const auto& [start, end] : tonesOf(capture)) {
        if (start - lastEnd > 1.0)
            starts.push_back(start);
        lastEnd = end;
    }
    return starts;
}

class ReceiverIdentTest : public avsoundtest::SoundManagerTest
{
protected:
    void SetUp() override
    {
        SoundManagerTest::SetUp();
        cache.reset(NavDataCache::createInstance());
        cache->insertNavaid(AVPositioned::NDB, "ZVR", "Sea Island NDB",
                            KSGeod::fromDegM(-123.22000122070312, 49.19139862060547, 14 * 0.3048), 36800, 40, 0, 0, 0);
        avSetDouble("/position/latitude-deg", 49.1939);
        avSetDouble("/position/longitude-deg", -123.1844);
        avSetDouble("/position/altitude-ft", 3000);
        avSetDouble("/systems/electrical/outputs/adf", 28);
        avSetBool("/instrumentation/adf/serviceable", true);
        start();
    }
    void TearDown() override
    {
        cache.reset();
        SoundManagerTest::TearDown();
    }
    /// Frames of the instrument then of the sound, as the main loop runs them.
    void listen(KSSubsystem& receiver, double seconds, std::vector<int16_t>& capture)
    {
        for (int i = 0; i < int(seconds / kFrame); ++i) {
            receiver.update(kFrame);
            frame(&capture);
        }
    }
    std::unique_ptr<NavDataCache> cache;
};

TEST_F(ReceiverIdentTest, TheAdfSoundsTheBeaconsMorseIdent)
{
    avSetString("/instrumentation/adf/mode", "adf");
    avSetInt("/instrumentation/adf/frequencies/selected-khz", 368);
    avSetDouble("/instrumentation/adf/volume-norm", 1.0);
    avSetBool("/instrumentation/adf/ident-audible", true);
    auto adf = avtest::makeBound<ADF>("");
    adf->setRandomSource([] { return 0.0; });  // the ident is due at once

    std::vector<int16_t> capture;
    listen(*adf, 6, capture);
    ASSERT_EQ(avGetString("/instrumentation/adf/ident"), "ZVR");
    ASSERT_TRUE(mgr->exists("avionics"));
    EXPECT_TRUE(mgr->find("avionics")->exists("adf0"));
    EXPECT_EQ(keyed(capture), "ZVR");
    // The generator's tone: its whole-sample period at 1020 Hz (1050 Hz), within a bin of sox's
    // analysis.
    const KSPath wav = write("adf.wav", capture);
    EXPECT_NEAR(soundtest::soxPeakFrequency(wav), 1050.0, 6.0);

    // Ident switched off: silent at once.
    avSetBool("/instrumentation/adf/ident-audible", false);
    std::vector<int16_t> quiet;
    listen(*adf, 1, quiet);
    EXPECT_LT(loudest(quiet, 0.1, 1.0), 0.001);
}

TEST_F(ReceiverIdentTest, TheKr87SoundsItsIdentFullInAntennaModeAndAQuarterInAdfMode)
{
    AVKR_87 unit(nullptr);
    unit.setRandomSource([] { return 0.0; });
    unit.bind();
    unit.init();
    avSetInt("/instrumentation/kr-87/outputs/selected-khz", 368);
    avSetDouble("/instrumentation/kr-87/inputs/volume", 0.8);
    avSetBool("/instrumentation/kr-87/inputs/adf-btn", false);  // antenna mode

    std::vector<int16_t> capture;
    listen(unit, 5, capture);
    EXPECT_EQ(keyed(capture), "ZVR");
    const double antenna = loudest(capture, 0, 4);

    avSetBool("/instrumentation/kr-87/inputs/adf-btn", true);
    std::vector<int16_t> adfMode;
    listen(unit, 5, adfMode);
    EXPECT_NEAR(avsoundtest::decibels(loudest(adfMode, 0, 4) / antenna), avsoundtest::decibels(0.25), 0.5);
    unit.unbind();
}

TEST_F(ReceiverIdentTest, OverEachMarkerTheReceiverSoundsItsPattern)
{
    avSetDouble("/systems/electrical/outputs/nav[0]", 28);
    avSetDouble("/instrumentation/marker-beacon/volume", 1.0);
    auto receiver = avtest::makeBound<AVMarkerBeacon>("");
    // The markers' keying (lengths of the tones, in seconds, in turn) and their pitch: the
    // generator's whole-sample periods of 400, 1300 and 3000 Hz.
    struct Marker {
        AVPositioned::Type type;
        const char* ident;
        double latitude;
        std::vector<double> lengths;
        double gap, hz;
        size_t tonesInTwoSeconds;
    } const markers[] = {
        {AVPositioned::OUTER_MARKER, "OM", 49.10, {0.375}, 0.125, 22050.0 / 55, 4},    // dashes, two a second
        {AVPositioned::MIDDLE_MARKER, "MM", 49.15, {0.105, 0.316}, 0.105, 22050.0 / 16, 6},  // dot, dash
        {AVPositioned::INNER_MARKER, "IM", 49.20, {0.083}, 0.083, 22050.0 / 7, 12},   // dots, six a second
    };
    for (const Marker& m : markers)
        cache->insertNavaid(m.type, m.ident, m.ident, KSGeod::fromDegM(-123.30, m.latitude, 14 * 0.3048), 7500, 0, 0,
                            0, 0);

    // From one cone straight into the next: each time only the marker below sounds.
    for (const Marker& m : markers) {
        SCOPED_TRACE(m.ident);
        avSetDouble("/position/latitude-deg", m.latitude);
        avSetDouble("/position/longitude-deg", -123.30);
        avSetDouble("/position/altitude-ft", 1014);
        receiver->reinit();
        std::vector<int16_t> capture;
        listen(*receiver, 2.05, capture);

        const auto tones = tonesOf(capture);
        ASSERT_GE(tones.size(), m.tonesInTwoSeconds);
        for (size_t i = 0; i < tones.size(); ++i) {
            const double length = tones[i].second - tones[i].first;
            // The middle marker's dot and dash take turns; the first tone is the pattern's first.
            EXPECT_NEAR(length, m.lengths[i % m.lengths.size()], 0.012) << "tone " << i;
            if (i > 0)
                EXPECT_NEAR(tones[i].first - tones[i - 1].second, m.gap, 0.012) << "gap before tone " << i;
        }
        const KSPath wav = write(std::string(m.ident) + ".wav", capture);
        EXPECT_NEAR(soundtest::soxPeakFrequency(wav), m.hz, m.hz * 0.02);
    }

    // Climbing out of the cone silences it at the next search.
    avSetDouble("/position/altitude-ft", 5000);
    std::vector<int16_t> quiet;
    listen(*receiver, 1.5, quiet);
    EXPECT_LT(loudest(quiet, 1.1, 1.5), 0.001);
    receiver->unbind();
}

// The VHF receivers' repeating idents on the driven clock: each starts as its station is
// received, comes again after its interval (10 s for a VOR or localizer, 40 s for a DME, within
// a frame), keys its station's letters at its tone, and falls silent without power.
TEST_F(ReceiverIdentTest, TheVhfReceiversRepeatTheirStationsIdentAtItsIntervalAndTone)
{
    AVNavRadio::loadRangeTables(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR) / "Navaids");
    // The VOR and its DME a few miles south of the aircraft, a localizer north of it whose
    // course (360) the aircraft is on.
    cache->insertNavaid(AVPositioned::VOR, "YVR", "Vancouver VORTAC", KSGeod::fromDegM(-123.1844, 49.15, 10), 11590,
                        130, 21.0, 0, 0);
    cache->insertNavaid(AVPositioned::DME, "YVR", "Vancouver VORTAC", KSGeod::fromDegM(-123.1844, 49.15, 10), 11590,
                        130, 0.0, 0, 0);
    cache->insertNavaid(AVPositioned::LOCALIZER, "IVR", "Test localizer", KSGeod::fromDegM(-123.1844, 49.25, 10),
                        11030, 18, 0.0, 0, 0);
    avSetDouble("/systems/electrical/outputs/nav", 28);
    avSetDouble("/systems/electrical/outputs/dme", 28);
    avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 115.90);
    avSetDouble("/instrumentation/nav/volume", 1.0);
    avSetDouble("/instrumentation/dme/volume", 1.0);
    avSetBool("/instrumentation/dme/ident", true);
    avSetString("/instrumentation/dme/frequencies/source", "/instrumentation/nav/frequencies/selected-mhz");
    avSetDouble("/instrumentation/loc-receiver/frequencies/selected-mhz", 110.30);
    avSetDouble("/instrumentation/loc-receiver/loc/ident-volume", 1.0);
    avSetBool("/instrumentation/loc-receiver/loc/ident-enabled", true);

    struct Receiver {
        const char* what;
        std::function<KSSharedPtr<KSSubsystem>()> make;
        const char* sample;
        const char* ident;
        const char* supply;  // "" when it has no power model: its "serviceable" switches it off
        const char* serviceable;
        double interval, hz;
    } const receivers[] = {
        {"navigation radio", [] { return KSSharedPtr<KSSubsystem>(avtest::makeBound<AVNavRadio>("").release()); },
         "nav-ident-0", "YVR", "/systems/electrical/outputs/nav", "/instrumentation/nav/serviceable", 10,
         22050.0 / 21},
        {"component localizer",
         [] {
             avSetBool("/instrumentation/use-new-navradio", true);
             KSSharedPtr<KSSubsystem> radio = Instrumentation::NavRadio::createInstance(
                 avtest::propertyList("<name>loc-receiver</name>").get());
             radio->bind();
             radio->init();
             return radio;
         },
         "loc-ident-0", "IVR", "", "/instrumentation/loc-receiver/loc/serviceable", 10, 22050.0 / 21},
        {"DME", [] { return KSSharedPtr<KSSubsystem>(avtest::makeBound<DME>("").release()); }, "dme-ident-0", "YVR",
         "/systems/electrical/outputs/dme", "/instrumentation/dme/serviceable", 40, 22050.0 / 16},
    };
    for (const Receiver& r : receivers) {
        SCOPED_TRACE(r.what);
        KSSharedPtr<KSSubsystem> receiver = r.make();
        std::vector<int16_t> capture;
        listen(*receiver, 2 * r.interval + 2, capture);
        EXPECT_TRUE(mgr->find("avionics")->exists(r.sample));

        const std::vector<double> starts = identStarts(capture);
        ASSERT_EQ(starts.size(), 3u);
        EXPECT_LT(starts[0], 1.5);
        for (size_t i = 1; i < starts.size(); ++i)
            EXPECT_NEAR(starts[i] - starts[i - 1], r.interval, kFrame + kWindow) << "repetition " << i;
        EXPECT_EQ(keyed(capture), r.ident);
        EXPECT_NEAR(soundtest::soxPeakFrequency(write(std::string(r.sample) + ".wav", capture)), r.hz, r.hz * 0.01);

        // Switched off or unpowered: silent from the next update on.
        if (*r.supply) {
            avSetDouble(r.supply, 0);
        } else {
            avSetBool(r.serviceable, false);
        }
        std::vector<int16_t> quiet;
        listen(*receiver, r.interval + 1, quiet);
        EXPECT_LT(loudest(quiet, 0.1, r.interval + 1), 0.001);
        receiver->unbind();
    }
}

} // namespace
