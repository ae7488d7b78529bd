// The ATIS providers and the template-driven encoder over a navigation cache of the test's
// own (CYVR with runways 08L/26R and 08R/26L, EDDF, KSFO, LFPG) and the shipped words.

#include "src/ATC/atis/atis_encoder.hpp"
#include "src/ATC/atis/atis_providers.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/locale.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Navaids/navdatacache.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>

namespace {

/// A provider of fixed values.
struct FixedProvider : ATISInformationProvider {
    // The defaults describe a report that can be encoded: there is data, and the station is one
    // the fixture puts in its cache. A test therefore changes just the field it is about.
    bool data = true;
    std::string id = "CYVR";
    // The time is hours and minutes as one number, so 1220 is 12:20. Equal from and to directions
    // stand for a steady wind, and a gust of 0 for no gusts.
    int time = 1220, dir = 250, from = 250, to = 250, speed = 12, gust = 0, qnh = 1013, vis = 9999;
    double inhg = 29.92;
    bool cavok = false;
    // Keyed by the height of the base, so layers come out lowest first and two layers can't share
    // a height.
    std::map<int, std::string> clouds;
    int temp = 8, dew = 3;
    bool hasData() const override { return data; }
    std::string stationId() const override { return id; }
    int issueTime() const override { return time; }
    int windDirectionDeg() const override { return dir; }
    int windRangeFromDeg() const override { return from; }
    int windRangeToDeg() const override { return to; }
    int windSpeedKt() const override { return speed; }
    int gustSpeedKt() const override { return gust; }
    int qnhHectopascal() const override { return qnh; }
    double qnhInchesHg() const override { return inhg; }
    bool reportsCavok() const override { return cavok; }
    int visibilityMetres() const override { return vis; }
    std::string phenomenaText() const override { return ""; }
    std::map<int, std::string> cloudLayers() const override { return clouds; }
    int temperatureDegC() const override { return temp; }
    int dewpointDegC() const override { return dew; }
    std::string trendText() const override { return "nosig"; }
};

// Gives each test the shipped English words and a navigation cache of its own. Tests either write
// a small schema with useSchema() and speak through encoder(), or construct an ATISEncoder without
// a path to use the shipped template.
class AtisTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        // The data root comes before the locale, whose strings file is named relative to it.
        globals->setDataRoot(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR));
        avSetString("/sim/intl/locale[0]/lang", "en");
        avSetString("/sim/intl/locale[0]/strings/atc", "Translations/default/atc.xml");
        // Chosen only after the lang and strings properties are written, as these tell the locale
        // which entry is English and where its words are.
        globals->getLocale()->chooseLanguage("en");
        cache.reset(NavDataCache::createInstance());
        // Airports remembered from an earlier test would otherwise be found in place of those
        // inserted below.
        AVAirport::clearAirportsCache();
        // Longitude comes first, then latitude, then the elevation in metres.
        const KSGeod cyvr = KSGeod::fromDegM(-123.1844, 49.1939, 4);
        const PositionedID yvr = cache->insertAirport(AVPositioned::AIRPORT, "CYVR", "Vancouver", cyvr);
        // The two ends of one strip, 180 degrees apart. The tests count on this: a wind from 250
        // or 263 gives 26L, and one from 84 gives 08R.
        cache->insertRunwayPair({"26L", KSGeod::fromDeg(-123.15, 49.19), 260}, {"08R", KSGeod::fromDeg(-123.2, 49.19), 80},
                                yvr, 3000, 60, 1);
        // These three share one position, and their ident is also their name. They only have to
        // exist, because the encoder answers "nil" for a station whose airport it can't find.
        for (const char* id : {"EDDF", "KSFO", "LFPG"})
            cache->insertAirport(AVPositioned::AIRPORT, id, id, KSGeod::fromDegM(8.57, 50.03, 111));
    }
    void TearDown() override
    {
        // The cache goes before the base fixture takes the globals down, the reverse of the order
        // in SetUp().
        cache.reset();
        AVAirport::clearAirportsCache();
        avtest::GlobalsTest::TearDown();
    }
    /// A schema of the test's own in a data folder put before the shipped one.
    /// A schema file of the test's own, which encoder() reads.
    void useSchema(const std::string& xml)
    {
        // The counter gives each call a new file name, so an encoder made after a second call in
        // the same test can't be served by anything kept for the first path.
        schema = root / ("atis" + std::to_string(++schemas) + ".xml");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before an encoder opens it. The XML is wrapped here, and callers pass only the
        // atis-schema entries.
        std::ofstream(schema.utf8Str()) << "<?xml version=\"1.0\"?><PropertyList>" << xml << "</PropertyList>";
    }
    // Makes a new encoder at each call for the schema written last. Before the first useSchema()
    // the path is still a default-constructed KSPath.
    ATISEncoder encoder() const { return ATISEncoder(schema); }
    KSPath schema;
    int schemas = 0;
    std::unique_ptr<NavDataCache> cache;
};

} // namespace

TEST_F(AtisTest, SpeechHelpers)
{
    // The second argument is the least number of digits. Zero has no digits of its own, so with a
    // minimum of 0 nothing is said and with 1 a single "zero".
    EXPECT_EQ(ATCSpeech::speakDigits(0, 0), "");
    EXPECT_EQ(ATCSpeech::speakDigits(0, 1), "zero");
    EXPECT_EQ(ATCSpeech::speakDigits(1013, 4), "one zero one three");
    // Missing digits are filled with leading zeros: 7 with a minimum of 3 is 007.
    EXPECT_EQ(ATCSpeech::speakDigits(7, 3), "zero zero seven");
    // The sign doesn't count towards the minimum, so one digit is enough for -5.
    EXPECT_EQ(ATCSpeech::speakDigits(-5, 1), "minus five");
    // The lowest int has no positive int of its size: its digits still come out whole.
    EXPECT_EQ(ATCSpeech::speakDigits(std::numeric_limits<int>::min(), 1),
              "minus two one four seven four eight three six four eight");
    // A height is said as thousands and then hundreds: 5500 is 5 thousands and 5 hundreds.
    EXPECT_EQ(ATCSpeech::speakHeight(5500), "five thousand five hundred");
    // Without hundreds the space after "thousand" stays. That is why the cloud tokens further down
    // expect two spaces in "three thousand  feet".
    EXPECT_EQ(ATCSpeech::speakHeight(3000), "three thousand ");
    // Less than a whole hundred leaves nothing to say, and the same goes for a negative height.
    EXPECT_EQ(ATCSpeech::speakHeight(50), "");
    EXPECT_EQ(ATCSpeech::speakHeight(-300), "");
    // Digits are said one by one, and the closing L, C or R becomes a word of its own.
    EXPECT_EQ(ATCSpeech::speakCharacters("26L"), "two six left");
    EXPECT_EQ(ATCSpeech::speakCharacters("08C"), "zero eight center");
    EXPECT_EQ(ATCSpeech::speakCharacters("35R"), "three five right");
    // The level depends on both arguments. The 70 given here is what the transition-level token
    // speaks as "seven zero" for CYVR at 1013.
    EXPECT_EQ(ATISEncoder::transitionLevel(1013, 0), 70);
    EXPECT_EQ(ATISEncoder::transitionLevel(1020, 5400), 90);
    EXPECT_EQ(ATISEncoder::transitionLevel(978, 2900), 80);
}

TEST_F(AtisTest, TokensOfTheValues)
{
    useSchema("<atis-schema><atis><token>x</token></atis></atis-schema>");
    // One row: the token to speak, a change to a default provider and the exact words expected.
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    struct Case {
        const char* token;
        void (*set)(FixedProvider&);
        const char* words;
    };
    // Many rows sit on either side of a limit. Metric visibility is cut to hundreds of metres up
    // to 4999, then to whole kilometres, with 9999 meaning ten or more. In miles, 800 m is just
    // under half a mile and is said as 2600 feet, while 805 m is just over and becomes one; 20000
    // m is over 12 miles but stops at ten. The fraction of 29.996 rounds up to 100 without a carry
    // into the 29. A time of 12345 keeps its last four digits, and 905 is filled to 0905.
    const Case cases[] = {
        {"visibility-metric", [](FixedProvider& p) { p.vis = 4999; }, "four thousand nine hundred meters"},
        {"visibility-metric", [](FixedProvider& p) { p.vis = 5000; }, "five kilometers"},
        {"visibility-metric", [](FixedProvider& p) { p.vis = 9998; }, "nine kilometers"},
        {"visibility-metric", [](FixedProvider& p) { p.vis = 9999; }, "one zero kilometers or more"},
        {"visibility-miles", [](FixedProvider& p) { p.vis = 800; }, "two thousand six hundred feet"},
        {"visibility-miles", [](FixedProvider& p) { p.vis = 805; }, "one"},
        {"visibility-miles", [](FixedProvider& p) { p.vis = 20000; }, "one zero"},
        {"inhg", [](FixedProvider& p) { p.inhg = 29.92; }, "two nine decimal nine two"},
        {"inhg-fraction", [](FixedProvider& p) { p.inhg = 29.996; }, "one zero zero"},
        {"wind-dir", [](FixedProvider& p) { p.from = 0, p.to = 359; }, "variable"},
        {"wind-dir", [](FixedProvider& p) { p.from = 0, p.to = 350, p.dir = 40; }, "zero four zero"},
        {"gusts", [](FixedProvider& p) { p.gust = 0; }, ""},
        {"gusts", [](FixedProvider& p) { p.gust = 22; }, "two two"},
        {"time", [](FixedProvider& p) { p.time = 12345; }, "two three four five"},
        {"time", [](FixedProvider& p) { p.time = 905; }, "zero nine zero five"},
        {"temperature-deg", [](FixedProvider& p) { p.temp = -3; }, "minus three"},
        {"clouds", [](FixedProvider& p) { p.clouds = {{3000, "few"}, {4500, "broken"}}; },
         "few three thousand  feet broken four thousand five hundred feet"},
        {"clouds-brief", [](FixedProvider& p) { p.clouds = {{3000, "few"}, {4500, "broken"}}; },
         "few three thousand , broken four thousand five hundred"},
        {"rwy-land", [](FixedProvider& p) { p.dir = 250; }, "two six left"},
        {"approach-type", [](FixedProvider&) {}, "visual"},
        {"transition-level", [](FixedProvider& p) { p.qnh = 1013; }, "seven zero"},
        {"cavok", [](FixedProvider& p) { p.cavok = true; }, "cavok"},
        {"airport-name", [](FixedProvider&) {}, "Vancouver"},
    };
    for (const Case& c : cases) {
        // The token is the whole template, so the text must equal its words exactly, stray spaces
        // included.
        useSchema(std::string("<atis-schema><atis><token>") + c.token + "</token></atis></atis-schema>");
        // A new provider for each row, so that no row sees a value set by the one before.
        FixedProvider p;
        c.set(p);
        const std::string text = encoder().encodeATIS(p);
        EXPECT_EQ(text, c.words) << c.token;
    }
}

// The words of numbers, heights and runways said within an encoding (from the words it keeps,
// into a phrase it appends in one copy) read as the same helpers read outside one (from the
// locale, word by word): with words longer than a phrase copies at once, an empty word, and
// phrases longer than the room a phrase keeps.
TEST_F(AtisTest, WordsWithinAnEncodingReadAsOutsideOne)
{
    const std::string lengthy = "sevenfold-and-then-some";  // longer than 15 characters
    // The words are replaced before any encoder or expected text exists, so both sides of each
    // comparison below use them.
    avSetString("/sim/intl/locale[0]/strings/atc/n7", lengthy);
    // With an empty word for 3, the separator before it is still written. This is why the check of
    // -73 ends in a space.
    avSetString("/sim/intl/locale[0]/strings/atc/n3", "");
    avSetString("/sim/intl/locale[0]/strings/atc/minus", "minus-minus-minus-minus");
    // An assertion, because the rest compares the encoder with this same helper. If the replaced
    // words weren't in use, those comparisons would pass without testing the long and empty words.
    ASSERT_EQ(ATCSpeech::speakDigits(-73, 1), "minus-minus-minus-minus " + lengthy + " ");
    std::map<int, std::string> many;
    // Twelve layers from 1700 to 20400 feet. The even ones get a coverage of 29 characters, so the
    // joined phrase grows long.
    for (int i = 1; i <= 12; ++i)
        many[i * 1700] = i % 2 ? "broken" : "overcast-all-around-the-field";
    std::string manyWords;
    // Builds the phrase the way the encoder must: lowest layer first, then coverage, height and
    // "feet", with a single space between layers.
    for (const auto& [base, coverage] : many)
        manyWords += (manyWords.empty() ? "" : " ") + coverage + " " + ATCSpeech::speakHeight(base) + " feet";
    struct Case {
        const char* token;
        void (*set)(FixedProvider&);
        // A std::string here, since the expected words are put together at run time from the
        // replaced locale words.
        std::string words;
    };
    // The digits 3 and 7 recur because their words are the empty and the long one. A wind of 370
    // is not brought back into the circle, so three digits are said as they stand. 200 m is about
    // 656 feet and is said as 700. For 37.73 the whole part and the fraction are two separate
    // numbers of two digits each.
    const Case cases[] = {
        {"time", [](FixedProvider& p) { p.time = 1307; }, ATCSpeech::speakDigits(1307, 4)},
        {"time", [](FixedProvider& p) { p.time = 7; }, ATCSpeech::speakDigits(7, 4)},
        {"temperature-deg", [](FixedProvider& p) { p.temp = -73; }, ATCSpeech::speakDigits(-73, 1)},
        {"dewpoint-deg", [](FixedProvider& p) { p.dew = std::numeric_limits<int>::min(); },
         ATCSpeech::speakDigits(std::numeric_limits<int>::min(), 1)},
        {"wind-dir", [](FixedProvider& p) { p.from = p.to = p.dir = 370; }, ATCSpeech::speakDigits(370, 3)},
        {"inhg", [](FixedProvider& p) { p.inhg = 37.73; }, ATCSpeech::speakDigits(37, 2) + " decimal " + ATCSpeech::speakDigits(73, 2)},
        {"visibility-miles", [](FixedProvider& p) { p.vis = 200; }, ATCSpeech::speakHeight(700) + " feet"},
        {"clouds", [](FixedProvider& p) { p.clouds = {{7300, "few"}}; }, "few " + ATCSpeech::speakHeight(7300) + " feet"},
        {"clouds", [](FixedProvider&) {}, ""},
        {"rwy-land", [](FixedProvider& p) { p.dir = 250; }, ATCSpeech::speakCharacters("26L")},
    };
    for (const Case& c : cases) {
        useSchema(std::string("<atis-schema><atis><token>") + c.token + "</token></atis></atis-schema>");
        FixedProvider p;
        c.set(p);
        EXPECT_EQ(encoder().encodeATIS(p), c.words) << c.token;
    }
    // The brackets show that nothing is added before or after the clouds. The token is written
    // here as an element of its own, which works like naming it inside <token>.
    useSchema("<atis-schema><atis><text>[</text><clouds/><text>]</text></atis></atis-schema>");
    FixedProvider p;
    p.clouds = many;
    EXPECT_EQ(encoder().encodeATIS(p), "[" + manyWords + "]");
    // Guards the premise of the test: should the layers above be shortened, the phrase might no
    // longer be a long one.
    EXPECT_GT(manyWords.size(), 600u);
}

TEST_F(AtisTest, TemplatesByStationPrefix)
{
    // The first matching entry wins: EDDF also matches the "ED" of the second entry, yet gets the
    // text of the first. Prefixes match in either case, an entry may have several, and the last
    // entry, having none, takes the stations left over. Its double spaces and closing space must
    // survive.
    useSchema("<atis-schema><station-starts-with>ed</station-starts-with><atis><text>ed</text></atis></atis-schema>"
              "<atis-schema><station-starts-with>ED</station-starts-with><station-starts-with>k</station-starts-with>"
              "<atis><text>k</text></atis></atis-schema>"
              "<atis-schema><atis><text>Exactly  as  written. </text></atis></atis-schema>");
    for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
             {"EDDF", "ed"}, {"KSFO", "k"}, {"LFPG", "Exactly  as  written. "}}) {
        FixedProvider p;
        p.id = id;
        EXPECT_EQ(encoder().encodeATIS(p), text) << id;
    }
    // A last entry without a template serves nobody.
    useSchema("<atis-schema><station-starts-with>k</station-starts-with><atis><text>k</text></atis></atis-schema>"
              "<atis-schema></atis-schema>");
    // The capture has to exist before the encoding, as the warning is logged while the template is
    // looked for.
    avtest::LogCapture log(KS_WARN);
    FixedProvider lfpg;
    lfpg.id = "LFPG";
    // LFPG doesn't match "k" and falls through to the empty entry, so the answer is the text "nil"
    // and not an empty string.
    EXPECT_EQ(encoder().encodeATIS(lfpg), "nil");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "no matching atis template for station lfpg"));
}

TEST_F(AtisTest, ConditionsAndTheirErrors)
{
    // Each condition adds at most one letter, a capital from <then> and a small one from <else>,
    // so the result shows which way each went. The name matches although case and outer spaces
    // differ. With cavok false and no gusts, the second and third conditions take <else>. "two six
    // left" contains "left", and 1220 starts with "one". The tests without a <token> count as
    // false and give f and g. The condition without a known test and the last three elements add
    // nothing.
    useSchema(R"(<atis-schema><atis>
      <if><equals><token>airport-name</token><text>  vancouver </text></equals><then><text>A</text></then></if>
      <if><equals><token>airport-name</token><token>cavok</token></equals><then><text>B</text></then>
          <else><text>b</text></else></if>
      <if><not-empty><token>gusts</token></not-empty><then><text>C</text></then><else><text>c</text></else></if>
      <if><contains><token>rwy-land</token><text>left</text></contains><then><text>D</text></then></if>
      <if><starts-with><token>time</token><text>one</text></starts-with><then><text>E</text></then></if>
      <if><empty/><then><text>F</text></then><else><text>f</text></else></if>
      <if><equals><text>x</text></equals><else><text>g</text></else></if>
      <if><nothing/></if>
      <token>section</token><token>no-such</token><bogus/>
    </atis></atis-schema>)");
    avtest::LogCapture log(KS_WARN);
    FixedProvider p;
    EXPECT_EQ(encoder().encodeATIS(p), "AbcDEfg");
    // The log is taken once and kept, because several messages are looked for in it.
    const auto lines = log.take();
    for (const char* message : {"missing <token> node for (not)-empty", "missing <token> node for equals",
                                "ATISEncoder: no valid token found for <if> element", "ATISEncoder: unknown token: no-such",
                                "ATISEncoder: unknown token: bogus"})
        EXPECT_TRUE(avtest::LogCapture::contains(lines, message)) << message;
}

TEST_F(AtisTest, FailuresGiveNil)
{
    FixedProvider p;
    // The station is a known one here, so the missing data alone must give "nil".
    p.data = false;
    EXPECT_EQ(encoder().encodeATIS(p), "nil");
    p.data = true;
    // No airport of this ident was inserted. Data is back on, which leaves the ident as the only
    // reason to fail.
    p.id = "ZZZZ";
    {
        // The block ends this capture before the next one, at another level, begins.
        avtest::LogCapture log(KS_WARN);
        EXPECT_EQ(encoder().encodeATIS(p), "nil");
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "ATISEncoder: unknown airport id ZZZZ"));
    }
    p.id = "CYVR";
    // The <text> element is never closed, so the file exists but can't be parsed.
    useSchema("<atis-schema><atis><text>unclosed");
    // A schema that can't be loaded is logged as an alert, not as a warning like the unknown
    // airport.
    avtest::LogCapture log(KS_ALERT);
    EXPECT_EQ(encoder().encodeATIS(p), "nil");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "ATISEncoder: Failed to load atis schema definition: "));
    // Nests deeper than the encoder follows: cut, no overflow.
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += "<section>";
    deep += "<text>deep</text>";
    for (int i = 0; i < 100; ++i)
        deep += "</section>";
    // The text before the nest is kept, the words at its bottom are dropped, and the encoding goes
    // on to its end. The last element names "token" as the token to speak, which must also come to
    // an end and add nothing.
    useSchema("<atis-schema><atis><text>top</text>" + deep + "<token>token</token></atis></atis-schema>");
    EXPECT_EQ(encoder().encodeATIS(p), "top");
}

TEST_F(AtisTest, ReportProvider)
{
    // What the environment's report properties hold for
    // "EDDF 031220Z 25012G22KT 9999 FEW030 BKN045 08/03 Q1013 NOSIG".
    KSPropertyNode* m = avGetNode("/environment/metar", 3, true);
    m->setStringValue("station-id", "EDDF");
    m->setIntValue("hour", 12);
    m->setIntValue("minute", 20);
    m->setIntValue("base-wind-dir-deg", 250);
    m->setIntValue("base-wind-speed-kt", 12);
    m->setIntValue("gust-wind-speed-kt", 22);
    m->setIntValue("min-visibility-m", 9999);
    m->setStringValue("clouds/layer[0]/coverage", "few");
    m->setDoubleValue("clouds/layer[0]/elevation-ft", 3000);
    m->setStringValue("clouds/layer[1]/coverage", "broken");
    m->setDoubleValue("clouds/layer[1]/elevation-ft", 4500);
    // A layer with clear coverage is no cloud, so only the first two layers are expected in
    // cloudLayers().
    m->setStringValue("clouds/layer[2]/coverage", "clear");
    m->setDoubleValue("clouds/layer[2]/elevation-ft", -9999);
    m->setIntValue("temperature-degc", 8);
    m->setIntValue("dewpoint-degc", 3);
    // The small addition, about 0.003 hPa, keeps the value from landing just below 1013 on the way
    // back. As the provider rounds down, it would then read 1012.
    m->setDoubleValue("pressure-inhg", 1013 / 33.86388640341 + 0.0001);
    // The provider reads the node when asked, so the changes made to it below are seen by this
    // same object.
    MetarPropertiesATISInformationProvider p(m);
    // All the values are there by now, but without the valid flag the report doesn't count as
    // data.
    EXPECT_FALSE(p.hasData());
    m->setBoolValue("valid", true);
    EXPECT_TRUE(p.hasData());
    EXPECT_EQ(p.stationId(), "EDDF");
    EXPECT_EQ(p.issueTime(), 1220);
    EXPECT_EQ(p.windDirectionDeg(), 250);
    EXPECT_EQ(p.windSpeedKt(), 12);
    EXPECT_EQ(p.gustSpeedKt(), 22);
    EXPECT_EQ(p.visibilityMetres(), 9999);
    EXPECT_EQ(p.cloudLayers(), (std::map<int, std::string>{{3000, "few"}, {4500, "broken"}}));
    EXPECT_EQ(p.temperatureDegC(), 8);
    EXPECT_EQ(p.dewpointDegC(), 3);
    EXPECT_EQ(p.qnhHectopascal(), 1013);
    EXPECT_EQ(p.trendText(), "nosig");
    m->setDoubleValue("pressure-inhg", 30.12);  // A3012: 1019.98 hPa, rounded down
    EXPECT_EQ(p.qnhHectopascal(), 1019);
    // Values out of range wrap without a carry: hour 25 becomes 1 and minute 75 becomes 15, which
    // gives 115.
    m->setIntValue("hour", 25);
    m->setIntValue("minute", 75);
    EXPECT_EQ(p.issueTime(), 115);
    // A node without any values gives a placeholder station, not an empty one.
    KSPropertyNode* bare = avGetNode("/environment/metar", 4, true);
    EXPECT_EQ(MetarPropertiesATISInformationProvider(bare).stationId(), "xxxx");
}

TEST_F(AtisTest, CurrentWeatherProvider)
{
    avGetNode("/environment", true);
    CurrentWeatherATISInformationProvider p("CYVR");
    struct Time {
        int minute, issue;
    };
    avSetInt("/sim/time/utc/hour", 14);
    // Reports are issued at 20 and 50 past. The first half of the hour gives 20 and the second 50,
    // always in the current hour, so 14:00 already reads 1420.
    for (const Time& t : {Time{29, 1420}, Time{30, 1450}, Time{0, 1420}, Time{59, 1450}}) {
        avSetInt("/sim/time/utc/minute", t.minute);
        EXPECT_EQ(p.issueTime(), t.issue) << t.minute;
    }
    // The heading is rounded to a whole degree and then to tens: 354.6 becomes 355 and so 360,
    // while 354.4 becomes 354 and so 350. A heading of 4 gives 0, not 360.
    for (const auto& [from, dir] : std::vector<std::pair<double, int>>{{354.6, 360}, {354.4, 350}, {4, 0}}) {
        avSetDouble("/environment/config/boundary/entry[0]/wind-from-heading-deg", from);
        EXPECT_EQ(p.windDirectionDeg(), dir) << from;
        // The current weather has no range of directions, so the end of the range is the direction
        // itself.
        EXPECT_EQ(p.windRangeToDeg(), dir);
    }
    // 30.00 inches are about 1015.9 hPa, rounded here to the nearest, whereas the report provider
    // rounds down.
    avSetDouble("/environment/pressure-sea-level-inhg", 30.00);
    EXPECT_EQ(p.qnhHectopascal(), 1016);
    // The fraction is cut towards zero, so -3.7 gives -3 and not -4.
    avSetDouble("/environment/temperature-sea-level-degc", -3.7);
    EXPECT_EQ(p.temperatureDegC(), -3);
    avSetDouble("/environment/dewpoint-sea-level-degc", -0.7);
    EXPECT_EQ(p.dewpointDegC(), 0);
    // A base of 80 feet holds no whole hundred and its layer is left out. 2549.6 comes down to
    // 2500, and the clear layer is skipped.
    avSetString("/environment/clouds/layer[0]/coverage", "few");
    avSetDouble("/environment/clouds/layer[0]/elevation-ft", 80);
    avSetString("/environment/clouds/layer[1]/coverage", "scattered");
    avSetDouble("/environment/clouds/layer[1]/elevation-ft", 2549.6);
    avSetString("/environment/clouds/layer[2]/coverage", "clear");
    avSetDouble("/environment/clouds/layer[2]/elevation-ft", 5000);
    EXPECT_EQ(p.cloudLayers(), (std::map<int, std::string>{{2500, "scattered"}}));
}

TEST_F(AtisTest, ShippedTemplateOfCyvrFromTheCurrentWeather)
{
    avGetNode("/environment", true);
    avSetInt("/sim/time/utc/hour", 14);
    avSetInt("/sim/time/utc/minute", 35);
    // The values are uneven so that rounding shows in the text: 263 is said as 260, 9.6 knots as
    // ten, and 4520 feet as 4500. 24000 m is nearly 15 miles, but is said as ten.
    avSetDouble("/environment/config/boundary/entry[0]/wind-from-heading-deg", 263);
    avSetDouble("/environment/config/boundary/entry[0]/wind-speed-kt", 9.6);
    avSetDouble("/environment/ground-visibility-m", 24000);
    avSetString("/environment/clouds/layer[0]/coverage", "broken");
    avSetDouble("/environment/clouds/layer[0]/elevation-ft", 4520);
    avSetDouble("/environment/temperature-sea-level-degc", 11.2);
    avSetDouble("/environment/dewpoint-sea-level-degc", 6.4);
    avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
    CurrentWeatherATISInformationProvider p("CYVR");
    const std::string text = ATISEncoder().encodeATIS(p);
    // The letter is asked of the airport and not written into the expected text. Without dynamics
    // an empty letter is expected.
    const auto dynamics = AVAirport::findByIdent("CYVR")->getDynamics();
    const std::string letter = dynamics ? dynamics->atisSequenceLetter() : std::string();
    // Worked by hand from the "c" template of data/ATC/atis.xml.
    EXPECT_EQ(text, "Vancouver information " + letter + ". Weather at one four five zero zulu. Wind two six zero "
                    "degrees at one zero knots. Visibility one zero. broken four thousand five hundred feet. "
                    "Temperature one one, dew point six. Altimeter two nine decimal nine two. visual approach "
                    "runway two six left. Advise on initial contact you have information " + letter + ".");
}

// An encoder of a class of its own says what its handlers say: its template steps call them,
// not the base class's own writers.
TEST_F(AtisTest, ADerivedEncodersHandlersAreHeard)
{
    // Each of the three handlers returns words the base class would not, so hearing them proves
    // that the override was called.
    struct Encoder : ATISEncoder {
        std::string speakTime(KSPropertyNode*) override { return "noon"; }
        std::string speakInhgFraction(KSPropertyNode*) override { return "and a bit"; }
        std::string speakId(KSPropertyNode*) override { return "Zulu"; }
    };
    FixedProvider p;
    const std::string text = Encoder().encodeATIS(p);
    // Only the fraction is replaced, so "two nine decimal" must still come from the base class.
    // The letter appears twice in the template, and both places must use the override.
    for (const char* said : {"information Zulu. Weather at noon zulu.", "Altimeter two nine decimal and a bit.",
                              "you have information Zulu."})
        EXPECT_NE(text.find(said), std::string::npos) << said << " in " << text;
}

// One encoder speaks many texts and keeps what it looked up (its compiled template, the
// locale's words, the runway for the wind, the provider's nodes, the nodes it found missing):
// each text equals a fresh encoder's across a change of the wind (another runway), of the
// environment's nodes, of a word, of the language, and as the clock and the runway search's
// weights appear.
TEST_F(AtisTest, AKeptEncoderSpeaksAsAFreshOneAcrossLocaleAndRunwayChanges)
{
    avGetNode("/environment", true);
    avSetDouble("/environment/config/boundary/entry[0]/wind-from-heading-deg", 263);
    avSetDouble("/environment/config/boundary/entry[0]/wind-speed-kt", 9.6);
    avSetDouble("/environment/ground-visibility-m", 24000);
    avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
    // A German entry whose words are already there, so choosing it writes no property.
    avSetString("/sim/intl/locale[1]/lang", "de");
    avSetBool("/sim/intl/locale[1]/strings/atc/__loaded", true);
    // Only the word for 2 is German. The other words have to come from the default entry, which
    // gives mixed phrases such as "zwei six links".
    avSetString("/sim/intl/locale[1]/strings/atc/n2", "zwei");
    CurrentWeatherATISInformationProvider p("CYVR");
    // This encoder and the provider above live through all the steps, so anything they remember is
    // exposed to each change.
    ATISEncoder kept;
    std::vector<std::string> texts;
    // Speaks with the kept encoder and compares it with one made on the spot, which can't hold
    // anything stale. The step name tells which change broke the match.
    const auto speak = [&](const char* step) {
        const std::string text = kept.encodeATIS(p);
        EXPECT_EQ(text, ATISEncoder().encodeATIS(p)) << step;
        texts.push_back(text);
        return text;
    };
    const std::string first = speak("first");
    EXPECT_NE(first.find("runway two six left"), std::string::npos) << first;
    // Nothing has changed since the first text, so this one can come from what the encoder kept.
    EXPECT_EQ(speak("again"), first);

    avSetDouble("/environment/config/boundary/entry[0]/wind-from-heading-deg", 84);
    EXPECT_NE(speak("east wind").find("runway zero eight right"), std::string::npos) << texts.back();

    // The boundary table made anew: the provider reads the new node, not the one it kept.
    avGetNode("/environment/config")->removeChild("boundary", 0);
    // Speed has to be set again along with the heading, as both went with the removed node.
    avSetDouble("/environment/config/boundary/entry[0]/wind-from-heading-deg", 258);
    avSetDouble("/environment/config/boundary/entry[0]/wind-speed-kt", 9.6);
    EXPECT_NE(speak("new boundary").find("runway two six left"), std::string::npos) << texts.back();

    avSetString("/sim/intl/locale[0]/strings/atc/left", "links");
    const std::string changed = speak("word changed");
    EXPECT_NE(changed.find("runway two six links"), std::string::npos) << changed;

    // An assertion, since the checks after it mean nothing if the language didn't change.
    ASSERT_TRUE(globals->getLocale()->chooseLanguage("de"));
    EXPECT_NE(speak("german").find("runway zwei six links"), std::string::npos) << texts.back();
    ASSERT_TRUE(globals->getLocale()->chooseLanguage("en"));
    // Going back must restore the whole earlier text, including the replaced word for "left".
    EXPECT_EQ(speak("english again"), changed);

    // The clock, not there so far (the issue time read twelve twenty), is heard once set.
    ASSERT_FALSE(avHasNode("/sim/time/utc"));
    EXPECT_NE(changed.find("at one two two zero zulu"), std::string::npos) << changed;
    // Only the hour is set. The missing minute counts as 0, so the issue time is 1420.
    avSetInt("/sim/time/utc/hour", 14);
    EXPECT_NE(speak("clock set").find("at one four two zero zulu"), std::string::npos) << texts.back();
    avSetInt("/sim/time/utc/minute", 35);
    EXPECT_NE(speak("minute set").find("at one four five zero zulu"), std::string::npos) << texts.back();
    // Search weights that favour runway 08R against the wind, once there.
    avSetDouble("/sim/airport/runways/search/deviation-weight", 0);
    avSetDouble("/sim/airport/runways/search/length-weight", 0);
    avSetDouble("/sim/airport/runways/search/width-weight", 0);
    // No runway is named here. The check is the one inside speak(): the kept encoder must notice
    // the new weights just as a fresh one does.
    speak("weights set");
}
