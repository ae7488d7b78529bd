// The TACAN against the DME/TACAN channel pairing of ICAO Annex 10 Vol I (the shipped channel
// table: 17X at 108.00 MHz, 0.10 MHz a channel to 59X, 70X at 112.30 to 126X at 117.90, each
// Y 0.05 MHz above its X), its choice of station, reception and outputs; and the transponder
// against SSR Modes A, C and S (ICAO Annex 10 Vol IV: four octal digits, 4096 codes).
#include "src/Instrumentation/airdata/altimeter.hpp"
#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/radios/tacan.hpp"
#include "src/Instrumentation/radios/tests/radio_fixture.hpp"
#include "src/Instrumentation/radios/transponder.hpp"
#include "src/Navaids/navaid_loader.hpp"
#include "src/Navaids/navlist.hpp"

#include <limits>

namespace {

using avradiotest::RadioTest;

// The clock of the carriers' vehicle search, driven by the tests.
KSTimeStamp mobileClock = KSTimeStamp::fromSec(1000);
// A plain function, because AVMobileNavRecord::setClock() is given a function to call. It reads
// the namespace-level clock, so a test moves time on by adding to mobileClock instead of waiting.
KSTimeStamp mobileNow() { return mobileClock; }

class TacanTest : public RadioTest
{
protected:
    // The channel table has to be in globals before the receiver is built and tuned, since channel
    // writes are resolved to frequencies through it. A data file that fails to load ends the
    // set-up here rather than showing up later as wrong frequencies.
    void SetUp() override
    {
        RadioTest::SetUp();
        auto table = std::make_shared<AVTacanChannelTable>();
        ASSERT_TRUE(NavaidDatReader::readTacanChannelFile(globals->getDataRoot() / "Navaids/TACAN_freq.dat", *table));
        globals->setTacanChannels(table);
        avSetBool("/instrumentation/tacan/serviceable", true);
        tacan = make<TACAN>();
        // The lambda captures the fixture and reads the member when called, so a changed `draw`
        // takes effect without setting the source again. At its initial 0 the random part of the
        // reception range drops out.
        tacan->setRandomSource([this] { return draw; });
    }
    static std::string t(const std::string& path) { return "/instrumentation/tacan/" + path; }
    // Element 0 holds the whole channel number, elements 1 to 3 its digits from the hundreds down,
    // and element 4 the suffix. Channel 29X thus reads "0", "2", "9", "X" at 1 to 4.
    static std::string channel(int i) { return avGetString(t("frequencies/selected-channel[" + std::to_string(i) + "]")); }
    // These are two separate property writes. The receiver follows them without an update() call,
    // so the tests can read the channel and frequency straight afterwards.
    static void select(int number, const char* suffix)
    {
        avSetInt(t("frequencies/selected-channel[0]"), number);
        avSetString(t("frequencies/selected-channel[4]"), suffix);
    }

    std::unique_ptr<TACAN> tacan;
    double draw = 0;
};

TEST_F(TacanTest, ChannelsPairWithTheTablesFrequencies)
{
    // A fresh receiver: nothing tuned, nothing searched.
    EXPECT_EQ(tacan->channel(), "0000");
    // Before any tuning the frequency is -1, which differs from the 0 left by a channel that has
    // no entry in the table.
    EXPECT_EQ(tacan->frequencyMHz(), -1);
    // The expected values follow from the pairing. 29X is 108.00 + 12 × 0.10 = 109.20, 59Y is
    // 108.00 + 42 × 0.10 + 0.05 = 112.25, and 106X is 112.30 + 36 × 0.10 = 115.90.
    struct Case {
        int number;
        const char* suffix;
        double mhz;
        const char* text;
    } cases[] = {{29, "X", 109.20, "029X"}, {17, "X", 108.00, "017X"}, {59, "Y", 112.25, "059Y"},
                 {106, "X", 115.90, "106X"}, {70, "X", 112.30, "070X"}, {126, "Y", 117.95, "126Y"}};
    for (const Case& c : cases) {
        select(c.number, c.suffix);
        EXPECT_DOUBLE_EQ(avGetDouble(t("frequencies/selected-mhz")), c.mhz) << c.text;
        EXPECT_EQ(avGetString(t("display/channel")), c.text);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(channel(i + 1), std::string(1, c.text[i])) << c.text;
        EXPECT_EQ(avGetInt(t("frequencies/selected-channel[0]")), c.number);
    }
    // By frequency.
    struct ByFrequency {
        // The reverse direction, where writing a frequency sets the channel and its digits. The
        // last row leaves 106X tuned, and the refusals further down are compared with that value.
        double mhz;
        const char* text;
    } frequencies[] = {{117.90, "126X"}, {108.00, "017X"}, {112.25, "059Y"}, {115.90, "106X"}};
    for (const ByFrequency& f : frequencies) {
        avSetDouble(t("frequencies/selected-mhz"), f.mhz);
        EXPECT_EQ(avGetString(t("display/channel")), f.text) << f.mhz;
        EXPECT_EQ(channel(4), std::string(1, f.text[3]));
    }
    // Numbers out of range, digits that are not digits, a suffix other than X or Y: no change.
    avtest::LogCapture log(KS_DEBUG);
    for (const char* number : {"127", "0", "-5", "abc", "nan"}) {
        // Written as text so that "abc" and "nan" can reach the node as well as numbers that are
        // out of range.
        avGetNode(t("frequencies/selected-channel[0]"))->setStringValue(number);
        EXPECT_EQ(tacan->channel(), "106X") << number;
    }
    avSetString(t("frequencies/selected-channel[4]"), "Z");
    avSetString(t("frequencies/selected-channel[2]"), "q");
    EXPECT_EQ(tacan->channel(), "106X");
    // A frequency no channel pairs with: a warning, the channel stays, the value written stays.
    avSetDouble(t("frequencies/selected-mhz"), 109.33);
    EXPECT_EQ(tacan->channel(), "106X");
    // After a refused frequency this node and the tuned channel disagree, so code that needs the
    // pair must not take the written value for the tuned one.
    EXPECT_DOUBLE_EQ(avGetDouble(t("frequencies/selected-mhz")), 109.33);
    // A channel the table lacks tunes nothing.
    select(5, "X");
    EXPECT_EQ(tacan->channel(), "005X");
    // Channel 5 passes the 1 to 126 range check but has no row in the table, which starts at 17X.
    // The two checks are separate: the number is accepted and displayed, yet the frequency becomes
    // 0.
    EXPECT_EQ(tacan->frequencyMHz(), 0);
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Invalid TACAN channel: 005X"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Entered TACAN Frequency 109.33 does not map to a known TACAN channel"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "is not 1 to 126"));
}

TEST_F(TacanTest, ACarrierNearerThanTheLandStationWins)
{
    // fromDegM() takes longitude first, while fly() below takes latitude first. Both describe 50
    // north, 5 west.
    const KSGeod here = KSGeod::fromDegM(-5, 50, 0);
    const KSGeod land = KSGeodesy::direct(here, 90, 100 * 1852), sea = KSGeodesy::direct(here, 270, 30 * 1852);
    // Frequencies are stored in hundredths of a MHz, so 11590 is 115.90, the pair of 106X. Both
    // stations share it and both are within their range, at 100 of 150 nm and 30 of 100 nm, which
    // leaves distance to decide between them.
    cache->insertNavaid(AVPositioned::TACAN, "LND", "LAND TACAN", land, 11590, 150, 0, 0, 0);
    cache->insertNavaid(AVPositioned::MOBILE_TACAN, "CVN", "Nimitz TACAN", sea, 11590, 100, 0, 0, 0);
    fly(50, -5, 30000);
    // Installed before the first update so that the mobile record's search for its vehicle is
    // timed by the test clock from the start.
    AVMobileNavRecord::setClock(mobileNow);
    avSetBool("/systems/electrical/outputs/tacan", true);
    select(106, "X");
    // No carrier in the scenario: the mobile record is unserviceable and the land station wins.
    tacan->update(0.2);
    ASSERT_TRUE(tacan->station());
    EXPECT_EQ(avGetString(t("ident")), "LND");
    EXPECT_EQ(avGetString(t("name")), "LAND TACAN");
    EXPECT_NEAR(avGetDouble(t("indicated-bearing-true-deg")), KSGeodesy::courseDeg(here, land), 1e-6);

    // The model is given the name that begins the navaid's own name, "Nimitz TACAN", and the
    // position of that record.
    KSPropertyNode* carrier = avGetNode("/ai/models/carrier", 0, true);
    carrier->setStringValue("name", "Nimitz");
    carrier->setDoubleValue("position/latitude-deg", sea.getLatitudeDeg());
    carrier->setDoubleValue("position/longitude-deg", sea.getLongitudeDeg());
    mobileClock += KSTimeStamp::fromSec(3);  // the record looks for its vehicle again
    tacan->reinit();
    tacan->update(0.2);
    // The clock is static state that outlives this test, so it is put back before the checks.
    AVMobileNavRecord::setClock(nullptr);
    EXPECT_EQ(avGetString(t("ident")), "CVN");
    const double slant = avGetDouble(t("indicated-distance-nm"));
    // The height adds 30000 × 0.3048 / 1852 = 4.94 nm, giving a slant of about 30.40 nm. The
    // tolerance of 0.05 is tight enough to reject the 30 nm ground distance.
    EXPECT_NEAR(slant, std::hypot(30.0, 30000 * 0.3048 / 1852), 0.05);
    // The display's east and north parts: the carrier lies west.
    EXPECT_NEAR(avGetDouble(t("display/x-shift")), -slant, 0.05);
    EXPECT_NEAR(avGetDouble(t("display/y-shift")), 0, 0.5);
}

TEST_F(TacanTest, ReceptionSpeedTimeAndClearing)
{
    // Rows with a far horizon follow 1.23 × (√h1 + √h2) nm, limited by the nominal range: 100 and
    // 100 ft give 1.23 × 20 = 24.6, while two heights of 10000 ft would give 246 and are held to
    // 50. Near the ground the result is 20 nm plus a random part, 0.45 at u = 0.5 and 1.8 at u =
    // 1, and a nominal range of 0 does not reduce it.
    struct Case {
        double transmitterFt, aircraftFt, nominalNm, u, rangeNm;
    } cases[] = {{5, 0, 100, 0, 20}, {5, 5, 100, 0.5, 20.45}, {10000, 10000, 50, 0, 50},
                 {100, 100, 200, 0, 24.6}, {0, 40000, 300, 0, 246.0}, {0, 0, 0, 1, 21.8}};
    for (const Case& c : cases)
        EXPECT_NEAR(tacanReceptionRange(c.transmitterFt, c.aircraftFt, c.nominalNm, c.u), c.rangeNm, 0.01) << c.aircraftFt;

    // A station at sea level with a bias of 0.5 nm; the aircraft at 5 ft: 20 nm whatever its range.
    cache->insertNavaid(AVPositioned::TACAN, "TST", "TEST TACAN", KSGeod::fromDegM(0, 0, 0), 10920, 200, 0.5, 0, 0);
    avSetBool("/systems/electrical/outputs/tacan", true);
    select(29, "X");
    placeAtSlant(19.9, 5);
    tacan->update(0.5);
    EXPECT_TRUE(avGetBool(t("in-range")));
    // The station's bias is subtracted from the slant: 19.9 - 0.5 = 19.4.
    EXPECT_NEAR(avGetDouble(t("indicated-distance-nm")), 19.4, 1e-3);
    EXPECT_EQ(avGetDouble(t("indicated-ground-speed-kt")), 0);  // no speed from the first reception
    placeAtSlant(19.91, 5);
    tacan->update(0.5);
    // The slant grew by 0.01 nm in 0.5 s, which is 0.02 nm/s or 72 kt.
    EXPECT_NEAR(avGetDouble(t("indicated-ground-speed-kt")), 72, 0.01);
    // Time uses the slant without the bias. 19.91 nm at 72 kt is 16.59 min, whereas the indicated
    // 19.41 nm would give 16.18.
    EXPECT_NEAR(avGetDouble(t("indicated-time-min")), 19.91 / 72 * 60, 0.01);
    EXPECT_NEAR(avGetDouble(t("indicated-bearing-true-deg")), 270, 1e-6);
    placeAtSlant(20.1, 5);
    tacan->update(0.5);
    // 20.1 nm is beyond the 20 nm low-level range, although the station's nominal range is 200 nm.
    EXPECT_FALSE(avGetBool(t("in-range")));
    EXPECT_EQ(avGetString(t("ident")), "");
    EXPECT_EQ(avGetDouble(t("indicated-distance-nm")), 0);
    // Unserviceable or unpowered: cleared, and a zero time step changes nothing.
    placeAtSlant(10, 5);
    tacan->update(0.5);
    // Reception has to be back first, otherwise the cleared outputs checked below would prove
    // nothing.
    ASSERT_TRUE(avGetBool(t("in-range")));
    tacan->update(0);
    EXPECT_TRUE(avGetBool(t("in-range")));
    avSetBool("/systems/electrical/outputs/tacan", false);
    tacan->update(0.5);
    EXPECT_FALSE(avGetBool(t("in-range")));
    // Power returns before the serviceable flag drops. At 10 nm the station would be received
    // again, so only the flag can keep "in-range" false.
    avSetBool("/systems/electrical/outputs/tacan", true);
    avSetBool(t("serviceable"), false);
    tacan->update(0.5);
    EXPECT_FALSE(avGetBool(t("in-range")));
    // These two calls only have to return. NaN compares false with every number, so it takes a
    // different path through a comparison than -1 does.
    tacan->update(-1);
    tacan->update(std::numeric_limits<double>::quiet_NaN());
}

// ---- Transponder ---------------------------------------------------------------------------------

class TransponderTest : public RadioTest
{
protected:
    static std::string x(const std::string& path) { return "/instrumentation/transponder/" + path; }
    // Digit 0 is the units digit, so code 1200 comes back as {0, 0, 2, 1}.
    static std::vector<int> digits()
    {
        std::vector<int> d;
        for (int i = 0; i < 4; ++i)
            d.push_back(avGetInt(x("inputs/digit[" + std::to_string(i) + "]")));
        return d;
    }
};

TEST_F(TransponderTest, CodesAreFourOctalDigits)
{
    auto xpdr = make<Transponder>();
    EXPECT_EQ(avGetInt(x("inputs/knob-mode")), 4);
    EXPECT_EQ(avGetInt(x("id-code")), 1200);
    EXPECT_EQ(digits(), (std::vector<int>{0, 0, 2, 1}));
    xpdr->update(0.2);
    EXPECT_EQ(avGetInt(x("transmitted-id")), 1200);
    EXPECT_EQ(avGetInt(x("altitude")), -9999);  // knob 4 reports no altitude

    // Digits are clamped to 0 to 7 and the code is rebuilt from them at once: 9 in the hundreds
    // place becomes 7 and turns 1200 into 1700. The code is a decimal integer whose digits are
    // read as octal.
    avSetInt(x("inputs/digit[2]"), 9);
    EXPECT_EQ(avGetInt(x("inputs/digit[2]")), 7);
    EXPECT_EQ(avGetInt(x("id-code")), 1700);
    avSetInt(x("inputs/digit[0]"), -3);
    EXPECT_EQ(avGetInt(x("inputs/digit[0]")), 0);
    avSetInt(x("id-code"), 7700);
    EXPECT_EQ(digits(), (std::vector<int>{0, 0, 7, 7}));

    // Codes that are not four octal digits never reach "transmitted-id".
    avtest::LogCapture log;
    // The bad codes cover digits of 8 or 9, five digits, a negative number and a value too large
    // for a 32-bit integer.
    for (const char* bad : {"1289", "8000", "12000", "-1", "7778", "99999999999"}) {
        avGetNode(x("id-code"))->setStringValue(bad);
        // A refused code is replaced in the node by the last good one, unlike the TACAN frequency,
        // which keeps what was written.
        EXPECT_EQ(avGetInt(x("id-code")), 7700) << bad;
        EXPECT_EQ(digits(), (std::vector<int>{0, 0, 7, 7})) << bad;
    }
    xpdr->update(0.2);
    EXPECT_EQ(avGetInt(x("transmitted-id")), 7700);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "code \"1289\" refused"));
    for (int code : {0, 7777, 7500, 7600, 1234})
        EXPECT_TRUE(Transponder::isValidCode(code)) << code;

    // Without a supply everything stays at -9999.
    avSetDouble("/systems/electrical/outputs/transponder", 0);
    xpdr->update(0.2);
    EXPECT_EQ(avGetInt(x("transmitted-id")), -9999);
}

TEST_F(TransponderTest, KnobPositionsAndModes)
{
    // Mode C from the altitude encoder at a raw 1249.9 ft.
    Altimeter encoder(config("<tau>0</tau><serviceable>true</serviceable><encode-mode-s>true</encode-mode-s>").get(), "altimeter");
    encoder.bind();
    encoder.init();
    avairdata::PressureAltitude table;
    // Bisection for the pressure whose altitude is 1249.9 ft. Altitude falls as pressure rises, so
    // a midpoint that is too high moves `lo` up and any other moves `hi` down. The conditional
    // picks which variable is assigned, and 200 halvings of a 12 inHg span go beyond double
    // precision.
    double lo = 20, hi = 32;
    for (int i = 0; i < 200; ++i)
        (table.feet((lo + hi) / 2) > 1249.9 ? lo : hi) = (lo + hi) / 2;
    // 1249.9 ft lies just below a rounding boundary: to the nearest hundred it gives 1200, while
    // the finer Mode S value is 1250. The table below tells the two encodings apart by this.
    avSetDouble("/systems/static/pressure-inhg", hi);
    encoder.update(0.2);
    avSetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt", 123.4);

    auto xpdr = make<Transponder>();
    // Knob 3 and 5 report altitude in modes 1 and 2, 4 and 6 send the code alone, and 0 to 2 and
    // -1 send nothing. Airspeed appears only in mode 2, and the ground bit only there with knob 3.
    struct Case {
        int mode, knob;
        int transmitted, altitude;
        bool ground;
        int airspeed;
    } cases[] = {
        {1, 0, -9999, -9999, false, -9999}, {1, 1, -9999, -9999, false, -9999}, {1, 2, -9999, -9999, false, -9999},
        {1, 3, 1200, 1200, false, -9999},   {1, 4, 1200, -9999, false, -9999},  {1, 5, 1200, 1200, false, -9999},
        {1, 6, 1200, -9999, false, -9999},  {1, -1, -9999, -9999, false, -9999}, {0, 5, 1200, -9999, false, -9999},
        {2, 3, 1200, 1250, true, 123},      {2, 4, 1200, -9999, false, 123},    {2, 5, 1200, 1250, false, 123},
    };
    for (const Case& c : cases) {
        avSetInt(x("inputs/mode"), c.mode);
        avSetInt(x("inputs/knob-mode"), c.knob);
        xpdr->update(0.2);
        const std::string what = std::to_string(c.mode) + "/" + std::to_string(c.knob);
        EXPECT_EQ(avGetInt(x("transmitted-id")), c.transmitted) << what;
        EXPECT_EQ(avGetInt(x("altitude")), c.altitude) << what;
        EXPECT_EQ(avGetBool(x("altitude-valid")), c.altitude != -9999) << what;
        EXPECT_EQ(avGetBool(x("ground-bit")), c.ground) << what;
        EXPECT_EQ(avGetInt(x("airspeed-kt")), c.airspeed) << what;
    }
    // Done once the table is finished. The ident steps below run at knob 4, which needs no
    // altitude.
    encoder.unbind();

    // Ident: 18 s of updates, restarted by a second press.
    avSetInt(x("inputs/knob-mode"), 4);
    avSetBool(x("inputs/ident-btn"), true);
    // Ident comes on with the button write itself, before any update.
    EXPECT_TRUE(avGetBool(x("ident")));
    run(*xpdr, 10, 0.2);
    // The button goes back to false first so that the next write is a new press.
    avSetBool(x("inputs/ident-btn"), false);
    avSetBool(x("inputs/ident-btn"), true);
    // This is 27.8 s after the first press but 17.8 s after the second, so ident still on shows
    // the restart. Another 0.4 s passes the 18 s limit.
    run(*xpdr, 17.8, 0.2);
    EXPECT_TRUE(avGetBool(x("ident")));
    run(*xpdr, 0.4, 0.2);
    EXPECT_FALSE(avGetBool(x("ident")));
}

TEST_F(TransponderTest, AKt70ElementAndAMissingEncoder)
{
    KSSharedPtr<KSSubsystemGroup> group(new KSSubsystemGroup);
    avtest::LogCapture log(KS_DEBUG);
    KSPropertyNode_ptr root = config("<KT-70><encoder-path>/instrumentation/none</encoder-path><bus-volts>12</bus-volts></KT-70>");
    ASSERT_EQ(avBuildInstruments(*group, root.get()), 1);
    EXPECT_EQ(avFindInstrumentKind("KT-70")->minInterval, 0.2);
    group->bind();
    group->init();
    // The group files the instrument under a name containing its number and its element name; a
    // mismatch would yield no subsystem, hence the check before it is used.
    KSSubsystem* xpdr = group->get_subsystem("instrument-0-KT-70");
    ASSERT_TRUE(xpdr);
    // One character per lamp in the order listed, '#' for lit. Knob 3, for example, lights fl and
    // gnd. The lamps follow the knob write with no update in between.
    struct Case {
        int knob;
        const char* lit;  // of fl, alt, gnd, on, sby, reply
    } cases[] = {{0, "......"}, {1, "....#."}, {2, "######"}, {3, "#.#..."}, {4, "...#.."}, {5, "##...."}};
    for (const Case& c : cases) {
        avSetInt(x("inputs/func-knob"), c.knob);  // the alias of "knob-mode"
        std::string lit;
        for (const char* a : {"fl", "alt", "gnd", "on", "sby", "reply"})
            lit += avGetBool(x(std::string("annunciators/") + a)) ? '#' : '.';
        EXPECT_EQ(lit, c.lit) << c.knob;
    }
    avSetDouble("/systems/electrical/outputs/transponder", 11);  // below the 12 V of "bus-volts"
    xpdr->update(0.2);
    // The code output stays at 1200 under low voltage; it is the transmitted code that drops to
    // -9999.
    EXPECT_EQ(avGetInt(x("outputs/id-code")), 1200);
    EXPECT_EQ(avGetInt(x("transmitted-id")), -9999);
    avSetDouble("/systems/electrical/outputs/transponder", 28);
    xpdr->update(0.2);
    EXPECT_EQ(avGetInt(x("transmitted-id")), 1200);
    // The loop left the knob at 5, a position that reports altitude, so -9999 here comes from the
    // absent encoder and not from the knob.
    EXPECT_EQ(avGetInt(x("outputs/flight-level")), -9999);  // no encoder output
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "transponder altitude input for mode 1 is missing"));
    // The old key still sets the limit, as the 11 V step showed, but using it is logged.
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "'minimum-supply-volts' instead of 'bus-volts'"));
    group->unbind();
    // A tied property reads through to the instrument's own data, so a tie left after unbind()
    // could outlast the object behind it.
    EXPECT_FALSE(avGetNode(x("annunciators/fl"))->isTied());
}

} // namespace
