// The ATIS speaker and the weather-report bridge: the voice, speed and pitch of an airport,
// one synthesis per new text, the sample coming back from the synthesiser's thread into the
// radio's "atc" group, the report made at once from the current weather or asked of the real
// weather and taken only for the station asked for, the encoded text, and the speech of the
// flite program standing in for the sound manager's synthesisers.
#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"
#include "src/Instrumentation/comm/tests/comm_fixture.hpp"

#include "src/Instrumentation/comm/flite_synthesizer.hpp"

#include "keelson/platform/child_process.hpp"

#include "keelson/sound/sample_group.hpp"
#include "keelson/sound/sound_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

namespace {

using commtest::CommTest;
using Instrumentation::AtisSpeaker;
using Instrumentation::CommRadioImpl;
using Instrumentation::MetarBridge;

/// The shipped words of the controllers' texts, in English.
void speakEnglish()
{
    avSetString("/sim/intl/locale[0]/lang", "en");
    avSetString("/sim/intl/locale[0]/strings/atc", "Translations/default/atc.xml");
    theGlobalState->getLocale()->chooseLanguage("en");
}

// Each case gets a fresh speaker on one shared node. The sum of the last two letters, modulo 16
// and times 0.0625, is expected as both speed and pitch: for LFPG 7 × 0.0625 = 0.4375.
TEST_F(CommTest, AirportIdentChoosesVoiceSpeedAndPitch)
{
    // Parity alone does not settle the voice: KSFO sums to 149, odd, yet expects the US file, and
    // EGLL to 152, even, yet expects the UK one. LFPO and EDDF show the choice by odd and even.
    struct Case {
        const char* id;
        double speedAndPitch;
        const char* voiceFile;
    } cases[] = {
        {"LFPG", 0.4375, "cstr_uk_female-1.0.htsvoice"},  // G 71 + P 80 = 151: 151 mod 16 = 7, odd
        {"KSFO", ((79 + 70) % 16) * 0.0625, "cmu_us_arctic_slt.htsvoice"},
        {"CYVR", ((82 + 86) % 16) * 0.0625, "cmu_us_arctic_slt.htsvoice"},
        {"EGLL", ((76 + 76) % 16) * 0.0625, "cstr_uk_female-1.0.htsvoice"},
        {"LFPO", ((79 + 80) % 16) * 0.0625, "cstr_uk_female-1.0.htsvoice"},   // 159: odd
        {"EDDF", ((70 + 68) % 16) * 0.0625, "cmu_us_arctic_slt.htsvoice"},    // 138: even
    };
    EXPECT_EQ(AtisSpeaker::voiceByte("LFPG"), 151);
    // 255 + 255 = 510, of which the low byte is kept: 510 - 256 = 254 = 0xfe.
    EXPECT_EQ(AtisSpeaker::voiceByte("\xff\xff"), 0xfe);
    KSPropertyNode_ptr atis(new KSPropertyNode);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        AtisSpeaker speaker;
        speaker.setStationId(c.id);
        atis->addChangeListener(&speaker, false);
        // The counter makes each text new and, once incremented, is also the number of samples to
        // wait for below.
        atis->setStringValue("report " + std::to_string(n++));
        EXPECT_DOUBLE_EQ(speaker.request().speed, c.speedAndPitch);
        EXPECT_DOUBLE_EQ(speaker.request().pitch, c.speedAndPitch);
        EXPECT_EQ(speaker.voice(), (globals->getDataRoot() / "ATC" / c.voiceFile).utf8Str());
        ASSERT_FALSE(voices.empty());
        EXPECT_EQ(voices.back(), speaker.voice());
        synth.waitFor(n);  // the sample is handed over before the speaker goes
        // The node outlives the speaker, which ends with this pass of the loop, so the listener
        // has to be taken off first.
        atis->removeChangeListener(&speaker);
    }
}

// Covers two reasons for staying silent: sound that is not working, and a text already spoken.
// Only the second may depend on remembering the text.
TEST_F(CommTest, NewTextIsSpokenOnceAndNothingWhileSoundIsNotWorking)
{
    KSPropertyNode_ptr atis(new KSPropertyNode);
    AtisSpeaker speaker;
    speaker.setStationId("CYVR");
    atis->addChangeListener(&speaker, false);

    avSetBool("/sim/sound/working", false);
    atis->setStringValue("information alpha");
    EXPECT_TRUE(synth.requests.empty());
    EXPECT_EQ(speaker.request().text, "");  // not remembered either

    avSetBool("/sim/sound/working", true);
    // The node already holds this text from the silent write, so the test relies on an equal value
    // notifying the speaker again. Had the speaker remembered it while sound was off, no request
    // would come now.
    atis->setStringValue("information alpha");
    atis->setStringValue("information alpha");
    ASSERT_EQ(synth.requests.size(), 1u);
    EXPECT_EQ(synth.requests[0].text, "information alpha");
    EXPECT_EQ(synth.requests[0].listener, &speaker);
    atis->setStringValue("information bravo");
    EXPECT_EQ(synth.requests.size(), 2u);
    // Both samples must be handed over while the speaker, a local object, still exists.
    synth.waitFor(2);
    atis->removeChangeListener(&speaker);
}

// Follows one report through two updates. The first tunes the station and requests the speech; the
// sample then waits in the speaker until the second update puts it into the group. Nothing is
// played from the synthesiser's thread.
TEST_F(CommTest, SampleFromTheSynthesiserThreadPlaysInTheAtcGroupOnTheMainThread)
{
    KSSharedPtr<KSSampleGroup> group(new KSSampleGroup);
    CommRadioImpl& r = radio("", group.get());
    avSetDouble("/instrumentation/comm[0]/volume", 1.0);
    tune("/instrumentation/comm[0]", 124.6);
    r.update(commtest::kDt);
    ASSERT_EQ(synth.requests.size(), 1u);  // the report text came in this frame
    EXPECT_NE(synth.requests[0].text.find("Vancouver Test information"), std::string::npos);
    // Without this wait the second update could run before the sample has arrived and find nothing
    // to play.
    synth.waitFor(1);
    r.update(commtest::kDt);  // the radio's update takes the sample off the queue
    KSSoundSample* played = group->find("comm_0__atis");
    ASSERT_NE(played, nullptr);
    // Compares pointers: the group must hold the very object the synthesiser made.
    EXPECT_EQ(played, synth.made(0));
    EXPECT_TRUE(played->is_playing());
    // The sample has moved on to the group, so a further update would not start the same one
    // again.
    EXPECT_FALSE(r.speaker().hasSample());
    EXPECT_TRUE(group->exists("comm_0__noise"));
}

// The sound manager may start after the instruments: the radio finds its "atc" group then.
TEST_F(CommTest, TheAtcGroupIsFoundWhenTheSoundManagerComesLater)
{
    CommRadioImpl& r = radio();
    EXPECT_EQ(r.sampleGroup(), nullptr);
    KSSharedPtr<KSSoundMgr> sound(new KSSoundMgr);
    globals->addSubsystem("sound", sound.get(), KSSubsystemMgr::SOUND);
    // The group is created here because the radio only looks it up and does not create it itself.
    KSSampleGroup* atc = sound->find("atc", true);
    avSetDouble("/instrumentation/comm[0]/volume", 1.0);
    tune("/instrumentation/comm[0]", 124.6);
    // The lookup is repeated in update while the radio has no group, so this one call both finds
    // the group and adds the noise.
    r.update(commtest::kDt);
    EXPECT_EQ(r.sampleGroup(), atc);
    EXPECT_TRUE(atc->exists("comm_0__noise"));
}

TEST_F(CommTest, SpeechFinishedAfterTheRadioWentIsDropped)
{
    // Holding the synthesiser back makes the order certain: the request is queued, the radio is
    // destroyed, and only then is the sample finished.
    synth.hold(true);
    {
        CommRadioImpl& r = radio();
        tune("/instrumentation/comm[0]", 124.6);
        r.update(commtest::kDt);
        ASSERT_EQ(synth.requests.size(), 1u);
        r.unbind();
        // From here on r refers to a destroyed radio and must not be used; the block ends at once
        // for that reason.
        radios.clear();  // the radio and its speaker go while the speech is on its way
    }
    synth.hold(false);
    synth.waitFor(1);
    // The request still carries the old listener pointer, so a count of one shows that the
    // delivery was refused instead of reaching the destroyed speaker.
    EXPECT_EQ(synth.dropped(), 1);
}

// The inputs are chosen to show how numbers are put into words. Wind 273 is read as 270, to the
// nearest ten, and dew point -3.7 as minus three, cut toward zero. Visibility of 20000 m is read
// as ten, although it is more than that in kilometres and in miles.
TEST_F(CommTest, WithoutRealWeatherTheReportIsMadeFromTheCurrentWeather)
{
    speakEnglish();
    avSetDouble("/environment/config/boundary/entry[0]/wind-from-heading-deg", 273);
    avSetDouble("/environment/config/boundary/entry[0]/wind-speed-kt", 12);
    avSetDouble("/environment/ground-visibility-m", 20000);
    avSetDouble("/environment/temperature-sea-level-degc", 17);
    avSetDouble("/environment/dewpoint-sea-level-degc", -3.7);
    avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
    avSetString("/environment/clouds/layer[0]/coverage", "few");
    avSetDouble("/environment/clouds/layer[0]/elevation-ft", 2500);
    avSetString("/environment/clouds/layer[1]/coverage", "overcast");
    avSetDouble("/environment/clouds/layer[1]/elevation-ft", 12000);
    CommRadioImpl& r = radio();
    tune("/instrumentation/comm[0]", 124.6);
    r.update(commtest::kDt);
    const std::string report = text("/instrumentation/comm[0]/atis");
    // The two blanks in "thousand  feet" are intended: 12000 has no hundreds to speak, whereas
    // 2500 fills that place with "five hundred". Closing the gap would make the search fail.
    for (const char* part : {"Vancouver Test information", "Wind two seven zero degrees at one two knots",
                             "Visibility one zero", "few two thousand five hundred feet overcast one two thousand  feet",
                             "Temperature one seven, dew point minus three", "Altimeter two nine decimal nine two"})
        EXPECT_NE(report.find(part), std::string::npos) << part << " in: " << report;
    // The same airport again asks nothing more.
    avSetDouble("/environment/config/boundary/entry[0]/wind-speed-kt", 20);
    // The wind now stands at 20 knots, so a report made anew would differ from the first; equal
    // texts show that none was made.
    r.update(commtest::kDt);
    EXPECT_EQ(text("/instrumentation/comm[0]/atis"), report);
}

// Plays the weather service by hand. The update leaves a request in the metar node, and the test
// then fills in answers, first for the wrong station and then for the right one.
TEST_F(CommTest, RealWeatherAsksForTheStationAndTakesOnlyItsReport)
{
    speakEnglish();
    avSetBool("/environment/realwx/enabled", true);
    CommRadioImpl& r = radio();
    tune("/instrumentation/comm[0]", 124.6);
    r.update(commtest::kDt);
    KSPropertyNode* metar = avGetNode("/environment/metar[3]");
    ASSERT_NE(metar, nullptr);
    EXPECT_EQ(std::string(metar->getStringValue("station-id")), "CYVR");
    // The defaults here and in the next check are the opposite of what is expected, so a value
    // that was never written fails the test.
    EXPECT_FALSE(metar->getBoolValue("valid", true));
    EXPECT_EQ(metar->getDoubleValue("time-to-live", -1), 0.0);
    EXPECT_EQ(text("/instrumentation/comm[0]/atis"), "");

    // A report of another station, arriving late, is not read out.
    metar->setStringValue("station-id", "KSFO");
    // Raising the flag offers the report to the bridge; the station differs from the one
    // requested, so the text has to stay as it was.
    metar->setBoolValue("valid", true);
    EXPECT_EQ(text("/instrumentation/comm[0]/atis"), "");

    // Lowered first, so that raising it at the end is a real change from false to true.
    metar->setBoolValue("valid", false);
    // Written in small letters although CYVR was requested: the match must not depend on case.
    metar->setStringValue("station-id", "cyvr");
    metar->setDoubleValue("base-wind-dir-deg", 90);
    metar->setDoubleValue("base-wind-speed-kt", 5);
    metar->setBoolValue("cavok", true);
    metar->setDoubleValue("pressure-inhg", 30.12);
    metar->setIntValue("hour", 14);
    metar->setIntValue("minute", 50);
    // Set last, because this is the signal to read the report; fields written after it could be
    // missing from the text.
    metar->setBoolValue("valid", true);
    const std::string report = text("/instrumentation/comm[0]/atis");
    for (const char* part : {"Weather at one four five zero zulu", "Wind zero nine zero degrees at five knots",
                             "Altimeter three zero decimal one two"})
        EXPECT_NE(report.find(part), std::string::npos) << part << " in: " << report;
}

TEST_F(CommTest, StationIdThatIsNoIcaoCodeFetchesNothing)
{
    avSetBool("/environment/realwx/enabled", true);
    KSPropertyNode* metar = avGetNode("/environment/metar", 3, true);
    KSSharedPtr<MetarBridge> bridge(new MetarBridge);
    bridge->setMetarNode(metar);
    bridge->bind();
    // "EG" is too short and "TOOLONG" too long. "A B" and "LF%G" have the length of valid idents,
    // as YVR and KSFO below show, and so fail on their characters alone.
    for (const char* bad : {"K/../X", "EG", "TOOLONG", "A B", "LF%G"}) {
        SCOPED_TRACE(bad);
        // A new capture for each ident makes every one log its own warning; a single capture
        // around the loop could be satisfied by the first.
        avtest::LogCapture log(KS_WARN);
        bridge->requestMetarForId(bad);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "not a station id"));
        // The node must stay untouched as well, since an ident written there is what asks for a
        // report.
        EXPECT_EQ(std::string(metar->getStringValue("station-id", "")), "");
    }
    EXPECT_TRUE(MetarBridge::isStationId("KSFO"));
    EXPECT_TRUE(MetarBridge::isStationId("YVR"));
    EXPECT_TRUE(MetarBridge::isStationId("CYVR"));
    bridge->requestMetarForId("lfpg");  // asked for in capitals
    EXPECT_EQ(std::string(metar->getStringValue("station-id", "")), "LFPG");
    bridge->unbind();
}

TEST_F(CommTest, UnknownAirportGivesNoReport)
{
    avtest::LogCapture log(KS_WARN);
    ::CurrentWeatherATISInformationProvider provider("ZZZZ");
    // An unknown airport yields the word "nil" and a warning, not an exception or a half-filled
    // report.
    EXPECT_EQ(::ATISEncoder().encodeATIS(provider), "nil");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "ATISEncoder: unknown airport id ZZZZ"));
}

} // namespace

namespace {

/// The first line a program writes, or empty text when it could not be run.
std::string firstLine(const std::vector<std::string>& argv)
{
    // Keeps the first line that is not blank but reads on to the end, so the program can finish
    // writing before it is waited for. A failed start and a non-zero exit both give empty text.
    auto p = keelson::platform::ChildProcess::start(argv, true);
    std::string line, first;
    while (p && p->readLine(line))
        if (first.empty())
            first = line;
    return p && p->wait() == 0 ? first : std::string();
}

// Takes the request a radio really makes, captured by the fixture's synthesiser, and speaks it
// with flite. At speed 0.5 the rate is 0.8 + 0.4 × 0.5 = 1, so the stretch is 1.0000 and the
// length can be compared with a plain run of the program.
TEST_F(CommTest, FliteSpeaksTheAtisAboutAsLongAsFliteAloneDoes)
{
    if (!Instrumentation::fliteAvailable())
        GTEST_SKIP() << "flite is not installed";
    CommRadioImpl& r = radio();
    tune("/instrumentation/comm[0]", 124.6);
    r.update(commtest::kDt);
    ASSERT_EQ(synth.requests.size(), 1u);
    // A reference into the vector, valid only while no further request is added; the radio is not
    // updated again below.
    const Instrumentation::SynthesizeRequest& request = synth.requests[0];
    EXPECT_DOUBLE_EQ(request.speed, 0.5);  // CYVR: (82 + 86) mod 16 = 8

    Instrumentation::FliteProcessSynthesizer flite("slt");
    // speak runs on the test's own thread. That does not clash with the worker over the file
    // counter, as nothing was queued and the worker is idle.
    KSSharedPtr<KSSoundSample> spoken = flite.speak(request);
    ASSERT_TRUE(spoken);
    const double seconds = double(spoken->get_no_samples()) / spoken->get_frequency();

    const KSPath reference = tmp.file("reference.wav");
    ASSERT_EQ(keelson::platform::ChildProcess::start({"flite", "-t", request.text, "-o", reference.utf8Str()})->wait(), 0);
    const std::string length = firstLine({"soxi", "-D", reference.utf8Str()});
    if (length.empty())
        GTEST_SKIP() << "soxi is not installed";
    const double referenceSeconds = std::stod(length);
    // The ratio alone would also hold for two nearly empty files, so a minimum length is required
    // too.
    EXPECT_GT(seconds, 5.0);
    EXPECT_NEAR(seconds / referenceSeconds, 1.0, 0.15) << seconds << " s against " << referenceSeconds << " s";
}

// Uses the ends of both ranges: speed 1 gives rate 1.2 and stretch 1 / 1.2 = 0.8333, and pitch 0
// gives -4 half tones, 170 × 2^(-4/12) = 134.9291 Hz.
TEST(FliteCommand, SpeedAndPitchBecomeRateAndMeanPitchAndTheTextStaysOneArgument)
{
    Instrumentation::SynthesizeRequest r;
    // Contains characters a shell would act on; comparing the whole vector shows that the text
    // stays a single, unchanged element.
    r.text = "wind; $(rm -rf /) two seven zero";
    r.speed = 1.0;
    r.pitch = 0.0;
    const std::vector<std::string> argv = Instrumentation::FliteProcessSynthesizer::command("slt", r, "/tmp/x.wav");
    const std::vector<std::string> expected = {"flite", "-voice", "slt", "--setf", "duration_stretch=0.8333", "--setf",
                                               "int_f0_target_mean=134.9291", "-t", r.text, "-o", "/tmp/x.wav"};
    EXPECT_EQ(argv, expected);
    EXPECT_EQ(Instrumentation::FliteProcessSynthesizer::voiceForFile("/data/ATC/cstr_uk_female-1.0.htsvoice"), "awb");
    EXPECT_EQ(Instrumentation::FliteProcessSynthesizer::voiceForFile("/data/ATC/cmu_us_arctic_slt.htsvoice"), "slt");
}

} // namespace
