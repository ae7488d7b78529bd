// Option processing: the table and its apply rules, recording and precedence of the command
// line over option files, the handlers' property writes, failures ending with a non-zero
// status, log files, and the proxy password kept out of the log and the autosave.

#include "src/Main/aircraft.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/help.hpp"
#include "src/Main/option_defaults.hpp"
#include "src/Main/option_handlers.hpp"
#include "src/Main/options.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/misc/file_streams.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/root.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "src/Main/option_services.hpp"

#include <gtest/gtest.h>

#include <osg/Version>

#include <cmath>
#include <initializer_list>
#include <map>
#include <set>

namespace {

// A global state with a temporary home (HOME points there) and a data root of this version,
// no option-related environment, and a fresh options object.
class OptionsTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        const auto home = keelson::platform::getEnv("HOME");
        savedHome = home.value_or("");
        hadHome = home.has_value();
        // The user's home (HOME, where ".vanesimrc" lives) and the user data folder (AV_HOME,
        // where "vanesimrc" lives) are different folders here.
        userHome = root / "userhome";
        keelson::Dir(userHome).create(0755);
        keelson::platform::setEnv("HOME", userHome.utf8Str());
        for (const char* name : {"AV_ROOT", "AV_SCENERY", "AV_AIRCRAFT", "COMPUTERNAME", "http_proxy"})
            keelson::platform::unsetEnv(name);
        avtest::writeFile(data / "version", VANESIM_VERSION "\n");
        Options::reset();
        // Reports wait for a key on a terminal: a test run from one reads end-of-input.
        std::cin.setstate(std::ios::eofbit);
    }

    void TearDown() override
    {
        std::cin.clear();
        Options::reset();
        GlobalsTest::TearDown();
        if (hadHome)
            keelson::platform::setEnv("HOME", savedHome);
        else
            keelson::platform::unsetEnv("HOME");
    }

    /// Runs option processing on "vanesim --av-root=<data> args..."; stdout is kept in `out`.
    int run(std::initializer_list<std::string> args, bool withRoot = true)
    {
        std::vector<std::string> texts{"vanesim"};
        if (withRoot)
            texts.push_back("--av-root=" + data.utf8Str());
        texts.insert(texts.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const std::string& t : texts)
            argv.push_back(t.c_str());
        std::ostringstream captured;
        std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
        const int status = avRunOptions(static_cast<int>(argv.size()), argv.data());
        std::cout.rdbuf(old);
        out = captured.str();
        return status;
    }

    /// A usage text source: options.xml in the data root and its English texts.
    void installHelpFiles()
    {
        avtest::writeFile(data / "options.xml", R"(<PropertyList><options>
  <usage>usage</usage><verbose-help>verbose-help</verbose-help>
  <section><name>general</name>
    <option><name>aircraft</name><arg>name</arg><brief/><description>aircraft-desc</description></option>
    <option><name>a-very-long-option-label</name><arg>value</arg><description>long-desc</description></option>
  </section>
  <section><name>hidden</name>
    <option><name>only-verbose</name><description>long-desc</description></option>
  </section>
</options></PropertyList>)");
        avtest::writeFile(data / "Translations" / "options.xml", R"(<PropertyList>
  <usage>Usage: vanesim [ option ... ]</usage>
  <verbose-help>For a complete list of options use --help --verbose</verbose-help>
  <general>General Options</general>
  <hidden>Hidden Options</hidden>
  <aircraft-desc>Select an aircraft profile as defined by a top level -set.xml</aircraft-desc>
  <long-desc>First line</long-desc>
  <long-desc>Second line</long-desc>
</PropertyList>)");
        avSetString("/sim/intl/locale/strings/options", "Translations/options.xml");
    }

    KSPath userHome;
    std::string out;
    std::string savedHome;
    bool hadHome = false;
};

// ---- The table ------------------------------------------------------------------------------

TEST(OptionTable, RowsKindsAndRepeatableOptions)
{
    std::map<uint32_t, int> kinds;
    std::set<std::string> names, repeatable;
    int rows = 0;
    for (const OptionEntry* row = kOptionTable; row->name; ++row, ++rows) {
        EXPECT_TRUE(names.insert(row->name).second) << "duplicate " << row->name;
        ++kinds[row->kind & OptionKindMask];
        if (row->kind & OptionRepeatable)
            repeatable.insert(row->name);
        EXPECT_EQ(row->kind & ~(OptionKindMask | OptionRepeatable), 0u) << row->name;
        if ((row->kind & OptionKindMask) == OptionHandlerKind) {
            EXPECT_NE(row->handler, nullptr) << row->name;
        }
        const uint32_t k = row->kind & OptionKindMask;
        if (k <= OptionInt) {
            EXPECT_EQ(row->property[0], '/') << row->name;
        }
    }
    EXPECT_EQ(rows, 222);
    EXPECT_EQ(kinds[OptionBool], 65);
    EXPECT_EQ(kinds[OptionString], 28);
    EXPECT_EQ(kinds[OptionDouble], 13);
    EXPECT_EQ(kinds[OptionInt], 2);
    EXPECT_EQ(kinds[OptionChannel], 24);
    EXPECT_EQ(kinds[OptionHandlerKind], 70);
    EXPECT_EQ(kinds[OptionPassive], 20);
    EXPECT_EQ(repeatable.size(), 33u);
    for (const char* name : {"config", "prop", "av-scenery", "av-aircraft", "data", "addon", "allow-ember-read",
                             "failure", "wind", "ai-scenario", "view-offset", "log-dir", "trace-read", "trace-write",
                             "wp", "multiplay", "telnet"})
        EXPECT_TRUE(repeatable.count(name)) << name;
}

TEST_F(OptionsTest, ApplyingRowsFollowsTheirKind)
{
    Options* options = Options::instance();
    theGlobalState->createChannelRequests();
    struct Case {
        const char* name;
        const char* value;
        OptionResult result;
        const char* path;   // checked when not null
        const char* expect; // its text afterwards
        const char* logged;
    };
    const Case cases[] = {
        {"enable-sound", "false", OptionResult::Ok, "/sim/sound/working", "true", nullptr},
        {"fog-fastest", "x", OptionResult::Error, nullptr, nullptr, "Option 'fog-fastest' does not have a parameter"},
        {"fog-nicest", "", OptionResult::Ok, "/sim/rendering/fog", "nicest", nullptr},
        {"airport", "", OptionResult::Error, nullptr, nullptr, "Option 'airport' needs a parameter"},
        {"texture-filtering", "", OptionResult::Error, nullptr, nullptr, "Option 'texture-filtering' needs a parameter"},
        {"texture-filtering", "4", OptionResult::Ok, "/sim/rendering/filtering", "4", nullptr},
        {"model-hz", "abc", OptionResult::Ok, "/sim/model-hz", "0", nullptr},
        {"speed", "2.5x", OptionResult::Ok, "/sim/speed-up", "2.5", nullptr},
        {"vor-frequency", "113.9", OptionResult::Ok, "/sim/presets/vor-freq", "113.9", nullptr},
        {"version", "yes", OptionResult::Ok, nullptr, nullptr, nullptr},
        {"native", "", OptionResult::Error, nullptr, nullptr, "Option 'native' needs a parameter"},
        {"native", "socket,out,10,localhost,5500,udp", OptionResult::Ok, nullptr, nullptr, "Channel string = "},
        {"adf", "300", OptionResult::Exit, nullptr, nullptr, "no longer supported"},
        {"enable-mouse-pointer", "", OptionResult::Ok, "/sim/startup/mouse-pointer", "enabled", nullptr},
    };
    for (const Case& c : cases) {
        avtest::LogCapture log(KS_INFO);
        EXPECT_EQ(options->applyGivenOption(options->lookupEntry(c.name), c.value), c.result) << c.name;
        const auto messages = log.take();
        if (c.path) {
            EXPECT_STREQ(avGetString(c.path).c_str(), c.expect) << c.name;
        }
        if (c.logged) {
            EXPECT_TRUE(avtest::LogCapture::contains(messages, c.logged)) << c.name;
        }
    }
    ASSERT_EQ(theGlobalState->getChannelRequests()->size(), 1u);
    EXPECT_EQ(theGlobalState->getChannelRequests()->front(), "native,socket,out,10,localhost,5500,udp");
    EXPECT_EQ(options->applyGivenOption(nullptr, "-"), OptionResult::Ok);
}

TEST_F(OptionsTest, RecordingKeepsTheFirstValueOfNonRepeatableOptions)
{
    Options* options = Options::instance();
    for (const char* v : {"270@10", "280@12", "290@14"})
        EXPECT_EQ(options->recordGivenOption("wind", v), OptionResult::Ok);
    EXPECT_EQ(options->valuesForOption("wind"), (std::vector<std::string>{"270@10", "280@12", "290@14"}));

    avtest::LogCapture log(KS_WARN);
    options->recordGivenOption("airport", "KSFO");
    options->recordGivenOption("airport", "EDDF");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "multiple values forbidden for option:airport, ignoring:EDDF"));
    EXPECT_EQ(options->valueForOption("airport"), "KSFO");

    // The launcher's setOption replaces; forgetOption removes every value.
    options->setOption("airport", "LFPG");
    EXPECT_EQ(options->valueForOption("airport"), "LFPG");
    options->recordGivenOption("prop", "a/b=1");
    options->recordGivenOption("fov", "30");
    options->recordGivenOption("console", "");
    options->forgetOption("wind");
    options->forgetOption("airport");
    EXPECT_EQ(options->givenOptionTexts(), (std::vector<std::string>{"prop:a/b=1", "fov=30", "console"}));
    EXPECT_EQ(options->recordGivenOption("no-such-option", "1"), OptionResult::Error);
    EXPECT_EQ(options->recordGivenOption("config", (root / "missing.rc").utf8Str()), OptionResult::Error);
}

TEST(OptionArguments, RawScans)
{
    const char* argv[] = {"vanesim", "-launcher", "--log-level=debug", "--language", "---x", "--disable-gui=1"};
    EXPECT_TRUE(hasArgument(6, argv, "launcher"));
    EXPECT_FALSE(hasArgument(6, argv, "x"));
    EXPECT_FALSE(hasArgument(6, argv, "disable-gui"));
    EXPECT_EQ(findArgValue(6, argv, "--log-level"), "debug");
    EXPECT_EQ(findArgValue(6, argv, "--language"), "");
    const char* bare[] = {"--log-level="};
    EXPECT_EQ(findArgValue(1, bare, "--log-level"), "");
}

// ---- Handlers -----------------------------------------------------------------------------

TEST_F(OptionsTest, HandlersWriteTheirPresets)
{
    setDefaultProperties();
    struct Case {
        OptionHandler handler;
        const char* value;
        const char* path;
        double expected;
    };
    const Case cases[] = {
        {handleVisibilityMiles, "10", "/environment/config/presets/visibility-m", 16093.44},
        {handleVisibility, "fog", "/environment/config/presets/visibility-m", 0},
        {handleAltitude, "1000", "/sim/presets/altitude-ft", 1000},
        {handleClimbRate, "600", "/sim/presets/vertical-speed-fps", 10},
        {handleFieldOfView, "0", "/sim/view[0]/config/default-field-of-view-deg", 0.1},
        {handleFieldOfView, "200", "/sim/view[0]/config/default-field-of-view-deg", 179.9},
        {handleViewOffset, "LEFT", "/sim/current-view/heading-offset-deg", 45},
        {handleViewOffset, "left", "/sim/current-view/heading-offset-deg", 0},
        {handleTimeOffset, "-1:30", "/sim/startup/time-offset", -5400},
        {handleTimeOffset, "0:0:1", "/sim/startup/time-offset", 1},
        {handleLatitude, "-33:52:12", "/sim/presets/latitude-deg", -(33 + 52 / 60.0 + 12 / 3600.0)},
        {handleLatitude, "90", "/sim/presets/latitude-deg", 90},
        {handleLongitude, "-180", "/sim/presets/longitude-deg", -180},
        {handleAltitude, "-1000", "/sim/presets/altitude-ft", -1000},
        {handleTimeOffset, "-87000000", "/sim/startup/time-offset", -87000000.0 * 3600},
        {handleCeiling, "3000:500", "/environment/config/presets/ceiling-thickness-ft", 500},
        {handleCeiling, "3000", "/environment/config/presets/ceiling-thickness-ft", 2000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.handler(c.value), OptionResult::Ok) << c.value;
        EXPECT_NEAR(avGetDouble(c.path), c.expected, 1e-9) << c.path << " " << c.value;
    }
    EXPECT_EQ(avGetString("/sim/presets/speed-set"), "knots");

    avSetString("/sim/startup/units", "meters");
    handleAltitude("1000");
    EXPECT_NEAR(avGetDouble("/sim/presets/altitude-ft"), 3280.8398950131235, 1e-9);

    // Wind: the mean direction 285 at 15 knots; no "@" is refused.
    EXPECT_EQ(handleWind("270:300@15:25"), OptionResult::Ok);
    const double fps = 15 * 1852 * 3.2808398950131235 / 3600;
    EXPECT_NEAR(avGetDouble("/environment/config/presets/wind-from-north-fps"), fps * std::cos(285 * M_PI / 180), 1e-9);
    EXPECT_NEAR(avGetDouble("/environment/config/presets/wind-from-east-fps"), fps * std::sin(285 * M_PI / 180), 1e-9);
    EXPECT_TRUE(avGetBool("/environment/config/presets/wind-override"));
    avtest::LogCapture log(KS_ALERT);
    EXPECT_EQ(handleWind("270"), OptionResult::Error);
    EXPECT_EQ(handleFailure("Pitot"), OptionResult::Error);
    EXPECT_EQ(handleDme("abc"), OptionResult::Error);
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "bad wind value 270"));
    // The refused value left the last good wind as it was.
    EXPECT_NEAR(avGetDouble("/environment/config/presets/wind-from-north-fps"), fps * std::cos(285 * M_PI / 180), 1e-9);
    // Headings either side of south meet at south, not north.
    EXPECT_EQ(handleWind("170:190@15"), OptionResult::Ok);
    EXPECT_NEAR(avGetDouble("/environment/config/presets/wind-from-north-fps"), -fps, 1e-9);
    EXPECT_NEAR(avGetDouble("/environment/config/presets/wind-from-east-fps"), 0.0, 1e-9);
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Unknown failure mode: Pitot"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Invalid DME frequency: 'abc'."));

    handleNav1("270:113.90");
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/nav[0]/radials/selected-deg"), 270);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/nav[0]/frequencies/selected-mhz"), 113.9);
    handleDme("nav2");
    EXPECT_EQ(avGetInt("/instrumentation/dme/switch-position"), 3);

    handleAirport("KSFO");
    handleVor("SFO");
    EXPECT_EQ(avGetString("/sim/presets/airport-id"), "");
    EXPECT_EQ(avGetString("/sim/presets/vor-id"), "SFO");

    handleGeometry("1920X1080");
    EXPECT_EQ(avGetInt("/sim/startup/xsize"), 640);
    handleGeometry("1920x1080");
    EXPECT_EQ(avGetInt("/sim/startup/ysize"), 1080);
    handleBitsPerPixel("8");
    EXPECT_EQ(avGetInt("/sim/rendering/bits-per-pixel"), 32);

    handleCallsign("ABCDEFGHIJKL");
    EXPECT_EQ(avGetString("/sim/multiplay/callsign"), "ABCDEFGHIJ");
    handleCallsign("\xC3\xA9t\xC3\xA9 a b c d");
    EXPECT_EQ(avGetString("/sim/multiplay/callsign"), "--t---a-b-");

    handleProxy("http://user:pw@proxy.example:3128/");
    EXPECT_EQ(avGetString("/sim/presets/proxy/host"), "proxy.example");
    EXPECT_EQ(avGetString("/sim/presets/proxy/port"), "3128");
    EXPECT_EQ(avGetString("/sim/presets/proxy/authentication"), "user:pw");
    handleProxy("bare");
    EXPECT_EQ(avGetString("/sim/presets/proxy/port"), "");
    EXPECT_EQ(handleHttpd("  8080 "), OptionResult::Ok);
    EXPECT_EQ(avGetString("/sim/http/options/listening-port"), "8080");
    EXPECT_EQ(handleHttpd("   "), OptionResult::Error);
    handleLivery("blue");
    EXPECT_EQ(avGetString("/sim/model/texture-path"), "livery/blue");
}

TEST_F(OptionsTest, PropStoresTypedValues)
{
    struct Case {
        const char* text;
        OptionResult result;
        const char* path;
        KSPropertyNode::Type type;
        const char* value;
    };
    const Case cases[] = {
        {"/sim/a=1", OptionResult::Ok, "/sim/a", KSPropertyNode::UNSPECIFIED, "1"},
        {"int:/sim/i=1", OptionResult::Ok, "/sim/i", KSPropertyNode::INT, "1"},
        {"bool:/sim/b=true", OptionResult::Ok, "/sim/b", KSPropertyNode::BOOL, "true"},
        {"bool:/sim/b2=2", OptionResult::Ok, "/sim/b2", KSPropertyNode::BOOL, "true"},
        {"long:/a=0x10", OptionResult::Ok, "/a", KSPropertyNode::LONG, "16"},
        {"l:/octal=010", OptionResult::Ok, "/octal", KSPropertyNode::LONG, "8"},
        {"double:/sim/d=2.5", OptionResult::Ok, "/sim/d", KSPropertyNode::DOUBLE, "2.5"},
        {"s:/sim/s=x=y", OptionResult::Ok, "/sim/s", KSPropertyNode::STRING, "x=y"},
        {"/sim/e=", OptionResult::Error, nullptr, KSPropertyNode::NONE, nullptr},
        {"=1", OptionResult::Error, nullptr, KSPropertyNode::NONE, nullptr},
        {"Int:/sim/u=1", OptionResult::Error, nullptr, KSPropertyNode::NONE, nullptr},
        {"int:/bad[x]=1", OptionResult::Error, nullptr, KSPropertyNode::NONE, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handleProp(c.text), c.result) << c.text;
        if (!c.path)
            continue;
        const KSPropertyNode* node = avGetNode(c.path);
        ASSERT_NE(node, nullptr) << c.text;
        EXPECT_EQ(node->getType(), c.type) << c.text;
        EXPECT_STREQ(node->getStringValue(), c.value) << c.text;
    }
    EXPECT_EQ(avGetLong("/a"), 16);

    // A read-only node takes the value and stays read-only.
    setDefaultProperties();
    EXPECT_FALSE(avSetString("/sim/version/build-type", "Debug"));
    EXPECT_EQ(handleProp("/sim/version/build-type=Debug"), OptionResult::Ok);
    EXPECT_EQ(avGetString("/sim/version/build-type"), "Debug");
    EXPECT_FALSE(avSetString("/sim/version/build-type", "Other"));
}

TEST_F(OptionsTest, DefaultsBeforeAnyOption)
{
    keelson::platform::setEnv("http_proxy", "proxy.local");
    setDefaultProperties();
    keelson::platform::unsetEnv("http_proxy");
    EXPECT_EQ(avGetDouble("/sim/presets/latitude-deg"), 9999);
    EXPECT_TRUE(avGetBool("/sim/presets/onground"));
    EXPECT_EQ(avGetString("/sim/presets/proxy/host"), "proxy.local");
    EXPECT_EQ(avGetString("/sim/presets/proxy/port"), "");
    EXPECT_EQ(avGetInt("/sim/rendering/filtering"), 1);
    setTextureFilterLevel(8);  // as a renderer would
    EXPECT_EQ(avGetInt("/sim/rendering/filtering"), 8);
    avUntie("/sim/rendering/filtering");
    EXPECT_EQ(defaultTextureCacheDir(), home / "Downloads" / "TextureCache") << "inside the user-data folder";
}

// ---- Processing -------------------------------------------------------------------------------

TEST_F(OptionsTest, CommandLineBeatsOptionFiles)
{
    avtest::writeFile(userHome / ".vanesimrc",
                      "# personal settings\n\n   \t# indented comment\n--aircraft=petrel\n--prop:/from/home=rc\n"
                      "--callsign=ABC   \r\n--prop:/a=2\n--wind=100@5\n--airport=EDDF # mine\n");
    avtest::writeFile(home / "vanesimrc", "--fdm=file-user\n--fov=44\n");
    avtest::writeFile(root / "one.rc", "--wind=200@5\n--fdm=file-one\n");
    avtest::writeFile(root / "two.rc", "--wind=210@5\n--model-hz=77\n");
    avtest::writeFile(root / "props.xml", "<PropertyList><from><xml>yes</xml></from></PropertyList>");

    EXPECT_EQ(run({"--aircraft=ufo", "--prop:/a=1", "--wind=300@10", "--config=" + (root / "one.rc").utf8Str(),
                   "--config=" + (root / "two.rc").utf8Str(), "--config=" + (root / "props.xml").utf8Str(),
                   "--start-date-gmt=2021:6:15:12:30:00"}),
              0);
    EXPECT_EQ(avGetString("/sim/aircraft"), "ufo");           // command line over .vanesimrc
    EXPECT_EQ(avGetString("/a"), "1");                        // the command-line group is applied last
    EXPECT_EQ(avGetString("/from/home"), "rc");               // what only a file says still counts
    EXPECT_EQ(avGetString("/sim/multiplay/callsign"), "ABC"); // trailing blanks and CR trimmed
    EXPECT_EQ(avGetString("/sim/presets/airport-id"), "EDDF # mine");
    EXPECT_EQ(avGetString("/sim/flight-model"), "file-one");  // --config files before the default files
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/view[0]/config/default-field-of-view-deg"), 44);
    EXPECT_EQ(avGetInt("/sim/model-hz"), 77);
    EXPECT_EQ(avGetString("/from/xml"), "yes");
    EXPECT_EQ(Options::instance()->valuesForOption("wind"),
              (std::vector<std::string>{"300@10", "200@5", "210@5", "100@5"}));
    // The last applied wind is the command line's.
    const double fps = 10 * 1852 * 3.2808398950131235 / 3600;
    EXPECT_NEAR(avGetDouble("/environment/config/presets/wind-from-north-fps"), fps * std::cos(300 * M_PI / 180), 1e-9);
    EXPECT_EQ(avGetLong("/sim/startup/time-offset"), 1623760200);
    EXPECT_EQ(avGetString("/sim/startup/time-offset-type"), "gmt");

    // The default folders are made in the user-data folder, never in the user's own home;
    // scenery gets the Tilepull folder.
    EXPECT_TRUE((home / "Downloads" / "Tilepull").isDir());
    EXPECT_TRUE((home / "Downloads" / "TextureCache").isDir());
    EXPECT_FALSE(KSPath(userHome / "Aerovane").exists());
    ASSERT_FALSE(theGlobalState->getSceneryPaths().empty());
    EXPECT_EQ(theGlobalState->getSceneryPaths().front(), (home / "Downloads" / "Tilepull").realpath());
}

TEST_F(OptionsTest, DatesAfter2038AndTheAircraftChoice)
{
    EXPECT_EQ(run({"--start-date-sys=2041:3:1:0:0:0", "--aircraft=org.example.petrel", "--no-default-config"}), 0);
    EXPECT_EQ(avGetLong("/sim/startup/time-offset"), 2245708800);
    EXPECT_EQ(avGetString("/sim/startup/time-offset-type"), "system");
    EXPECT_EQ(avGetString("/sim/aircraft-id"), "org.example.petrel");
    EXPECT_EQ(avGetString("/sim/aircraft"), "petrel");
}

TEST_F(OptionsTest, NoDefaultConfigSkipsTheHomeFile)
{
    avtest::writeFile(userHome / ".vanesimrc", "--aircraft=petrel\n");
    EXPECT_EQ(run({"--no-default-config"}), 0);
    EXPECT_EQ(avGetString("/sim/aircraft-id"), "");
}

TEST_F(OptionsTest, BadInputEndsWithANonZeroStatus)
{
    avtest::writeFile(root / "bad.rc", "-x\n");
    avtest::writeFile(root / "nested.rc", "--config=settings.XML\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* logged;
    };
    const Case cases[] = {
        {{"--no-such-option"}, 1, "Unknown command-line option: no-such-option"},
        {{"-q"}, 1, "Unknown command-line option: -q"},
        {{"--prop:/a"}, 1, "malformed property option:--prop:/a"},
        {{"--wind=270"}, 1, "bad wind value 270"},
        {{"--adf=300"}, 1, "the option --adf is no longer supported!"},
        {{"--jpg-httpd=8081"}, 1, "--jpg-httpd is no longer supported"},
        {{"--enable-enhanced-lighting"}, 1, "no longer supported"},
        {{"--data=" + (root / "missing").utf8Str()}, 1, "Data path not found: '"},
        {{"--config=" + (root / "bad.rc").utf8Str()}, 1, "Unknown command-line option: -x"},
        {{"--addon=" + root.utf8Str()}, 1, "Unable to register an add-on."},
        {{"--log-dir=" + (root / "missing").utf8Str()}, 1, "cannot find logging location "},
        {{"--airport"}, 1, "Option 'airport' needs a parameter"},
        {{"--config=" + (root / "nested.rc").utf8Str()}, 1, "Invalid use of the --config option."},
        {{"--config=" + (root / "missing.rc").utf8Str()}, 1, "' does not exist"},
        {{"--config=" + (root / "missing.xml").utf8Str()}, 1, "' does not exist"},
        {{"--config=" + root.utf8Str()}, 1, "' is not a regular file"},
        {{"--prop:/../../x=1"}, 1, "Option --prop:/../../x=1 rejected: '/../../x' is not a property path"},
        {{"--prop:bogus:/a=1"}, 1, "Option --prop:bogus:/a=1 rejected: unknown type 'bogus'"},
        {{"--prop:/a[-1]=1"}, 1, "Option --prop:/a[-1]=1 rejected: '/a[-1]' is not a property path"},
        {{"--prop:=1"}, 1, "Option --prop:=1 rejected: the property path is missing"},
        // Numbers that cannot be applied: not finite, or beyond what the start can use.
        {{"--altitude=nan"}, 1, "Invalid value for --altitude: 'nan' (a number from -10000 ft to 1e+07 ft is needed)"},
        {{"--altitude=inf"}, 1, "Invalid value for --altitude: 'inf'"},
        {{"--altitude=1e308"}, 1, "Invalid value for --altitude: '1e308'"},
        {{"--units-meters", "--altitude=4000000"}, 1, "(a number from -3048 m to 3.048e+06 m is needed)"},
        {{"--vc=1e308"}, 1, "Invalid value for --vc: '1e308' (a number from 0 kt to 10000 kt is needed)"},
        {{"--vc=-5"}, 1, "Invalid value for --vc: '-5'"},
        {{"--mach=nan"}, 1, "Invalid value for --mach: 'nan'"},
        {{"--uBody=1e999"}, 1, "Invalid value for --uBody: '1e999'"},
        {{"--roc=-inf"}, 1, "Invalid value for --roc: '-inf'"},
        {{"--lat=91"}, 1, "Invalid value for --lat: '91' (a number from -90 degrees to 90 degrees is needed)"},
        {{"--lat=-90:0:1"}, 1, "Invalid value for --lat: '-90:0:1'"},
        {{"--lon=180.5"}, 1, "Invalid value for --lon: '180.5' (a number from -180 degrees to 180 degrees is needed)"},
        {{"--lon=nan"}, 1, "Invalid value for --lon: 'nan'"},
        {{"--time-offset=nan"}, 1, "Invalid value for --time-offset: 'nan'"},
        {{"--time-offset=1e300"}, 1, "Invalid value for --time-offset: '1e300'"},
        {{"--heading=nan"}, 1, "Invalid value for --heading: 'nan' (a finite number is needed)"},
        {{"--", "--missing.xml"}, 0, "config file not found:"},
        {{"--help"}, 0, nullptr},
        {{"--version"}, 0, nullptr},
        {{"--data=" + root.utf8Str(), "--airport=KSFO"}, 0, nullptr},
    };
    for (const Case& c : cases) {
        Options::reset();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setHomeDir(home);
        globals->setDataRoot(data);
        installHelpFiles();
        avtest::LogCapture log(KS_WARN);
        std::vector<std::string> args = c.args;
        std::vector<std::string> texts{"vanesim", "--no-default-config"};
        texts.insert(texts.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const std::string& t : texts)
            argv.push_back(t.c_str());
        std::ostringstream captured;
        std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
        testing::internal::CaptureStderr();
        const int status = avRunOptions(static_cast<int>(argv.size()), argv.data());
        testing::internal::GetCapturedStderr();
        std::cout.rdbuf(old);
        EXPECT_EQ(status, c.status) << c.args[0];
        if (c.logged) {
            EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.logged)) << c.args[0];
        }
    }
}

TEST_F(OptionsTest, DataRootOfAnotherVersionEndsWithoutADialog)
{
    avtest::writeFile(data / "version", "0.0.9\n");
    EXPECT_NE(run({"--no-default-config"}), 0);
    Options::reset();
    avtest::writeFile(root / "d2" / "version", std::string(VANESIM_VERSION) + ".7\n");
    // The same first two components with more of them: a different release.
    globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    globals->setHomeDir(home);
    const std::string rootArg = "--av-root=" + (root / "d2").utf8Str();
    const char* argv[] = {"vanesim", rootArg.c_str(), "--no-default-config"};
    EXPECT_NE(avRunOptions(3, argv), 0);
}

TEST_F(OptionsTest, SystemOptionFileInTheDataRootIsRefused)
{
    avtest::writeFile(data / "system.vanesimrc", "--aircraft=evil\n");
    avtest::LogCapture log(KS_ALERT);
    EXPECT_EQ(run({}), 1);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "which is no longer processed for security reasons"));
    EXPECT_NE(avGetString("/sim/aircraft"), "evil");
}

TEST_F(OptionsTest, LogDirCreatesDatedLogFiles)
{
    const KSPath logs = root / "logs";
    keelson::Dir(logs).create(0755);
    EXPECT_EQ(run({"--log-dir=" + logs.utf8Str(), "--log-dir=" + logs.utf8Str(), "--no-default-config"}), 0);
    const PathList files = keelson::Dir(logs).children(keelson::Dir::FilterFiles);
    ASSERT_EQ(files.size(), 2u);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = files[i].file();
        EXPECT_EQ(name.rfind("Aerovane_", 0), 0u) << name;
        // Aerovane_YYYY-MM-DD_<n>.log
        ASSERT_EQ(name.size(), std::string("Aerovane_2024-05-01_0.log").size()) << name;
        EXPECT_EQ(name[13], '-');
        EXPECT_EQ(name[16], '-');
        EXPECT_EQ(name.substr(19), "_" + std::to_string(i) + ".log");
    }
}

TEST_F(OptionsTest, ProxyPasswordNeverReachesTheLogOrTheAutosave)
{
    theGlobalState->loadUserSettings();
    // Suppose a settings file asked for the authentication to be kept.
    avSetString(kProxyAuthenticationProperty, "old");
    avGetNode(kProxyAuthenticationProperty)->setAttribute(KSPropertyNode::USERARCHIVE, true);
    avtest::LogCapture log(KS_INFO);
    EXPECT_EQ(run({"--proxy=http://pilot:s3cr3t@proxy.example:3128/", "--proxy=http://x:other@h/",
                   "--prop:/sim/presets/proxy/authentication=pilot:s3cr3t", "--no-default-config"}),
              0);
    const auto messages = log.take();
    EXPECT_EQ(avGetString(kProxyAuthenticationProperty), "pilot:s3cr3t");
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "option:proxy = http://pilot:***@proxy.example:3128/"));
    for (const avtest::LoggedMessage& m : messages) {
        EXPECT_EQ(m.text.find("s3cr3t"), std::string::npos) << m.text;
        EXPECT_EQ(m.text.find("other"), std::string::npos) << m.text;
    }
    avSetBool("/sim/startup/save-on-exit", true);
    avSetString("/sim/kept", "yes");
    avGetNode("/sim/kept")->setAttribute(KSPropertyNode::USERARCHIVE, true);
    theGlobalState->saveUserSettings();
    ks_ifstream in(theGlobalState->autosaveFilePath(home));
    const std::string saved = in.readAll();
    EXPECT_NE(saved.find("kept"), std::string::npos);
    EXPECT_EQ(saved.find("s3cr3t"), std::string::npos);
}

// ---- Reports -----------------------------------------------------------------------------

TEST(UsageLayout, LabelsAndWrappedDescriptions)
{
    EXPECT_EQ(formatUsageOption("aircraft=name", {"Select an aircraft"}),
              "   --aircraft=name" + std::string(14, ' ') + "Select an aircraft\n");
    const std::string label(26, 'x');
    EXPECT_EQ(formatUsageOption(label, {"d"}), "\n   --" + label + "\n" + std::string(32, ' ') + "d\n");

    // 99 characters with blanks well spread: three lines of at most 47 characters.
    std::string description;
    while (description.size() < 100)
        description += "abcdefghi ";
    description.resize(99);  // ends in a letter
    const std::string block = formatUsageOption("x", {description});
    std::vector<std::string> lines = keelson::strutils::split(block, "\n");
    ASSERT_EQ(lines.size(), 4u);  // three lines and the empty rest after the last line end
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_LE(lines[i].size() - 32, 47u) << lines[i];
        EXPECT_NE(lines[i].back(), ' ') << lines[i];
    }
    EXPECT_EQ(lines[1].substr(0, 32), std::string(32, ' '));
}

TEST_F(OptionsTest, HelpListsBriefOptionsAndNeverWaitsOnAClosedInput)
{
    installHelpFiles();
    EXPECT_EQ(run({"--help"}), 0);  // standard input is at its end (see SetUp)
    EXPECT_NE(out.find("Usage: vanesim [ option ... ]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nGeneral Options:\n   --aircraft=name" + std::string(14, ' ') + "Select an aircraft"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("a-very-long-option-label"), std::string::npos);
    EXPECT_EQ(out.find("Hidden Options"), std::string::npos);
    EXPECT_NE(out.find("\nFor a complete list of options use --help --verbose\n"), std::string::npos);
    EXPECT_EQ(out.find("Hit a key"), std::string::npos) << "the help never waits";

    Options::reset();
    EXPECT_EQ(run({"--help", "--verbose"}), 0);
    EXPECT_NE(out.find("\n   --a-very-long-option-label=value\n" + std::string(32, ' ') + "First line\n" +
                       std::string(32, ' ') + "Second line\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Hidden Options:\n   --only-verbose"), std::string::npos);
    EXPECT_EQ(out.find("For a complete list"), std::string::npos);
}

TEST_F(OptionsTest, HelpWithoutItsFilesEndsWithAFailure)
{
    EXPECT_EQ(run({"--help", "--no-default-config"}), -1);
    EXPECT_NE(out.find("Unable to read the help file."), std::string::npos);
}

TEST_F(OptionsTest, VersionLinesInOrder)
{
    EXPECT_EQ(run({"--version", "--av-scenery=" + data.utf8Str(), "--no-default-config"}), 0);
    const std::vector<std::string> lines = keelson::strutils::split(out, "\n");
    const char* prefixes[] = {"Aerovane version: " VANESIM_VERSION, "Revision: ", "Build-Id: ", "Build-Type: Release",
                              "AV_ROOT=", "AV_HOME=", "AV_SCENERY=", "Keelson version: " VANESIM_VERSION,
                              "OSG version: ", "PLIB version: "};
    ASSERT_GE(lines.size(), 10u) << out;
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
    EXPECT_EQ(lines[4], "AV_ROOT=" + data.realpath().utf8Str());
    EXPECT_EQ(lines[6], "AV_SCENERY=" + KSPath::join(theGlobalState->getSceneryPaths(), ";"));
    EXPECT_NE(lines[6].back(), ';');
    EXPECT_EQ(lines[8], std::string("OSG version: ") + osgGetVersion()) << "the scene graph library linked in";
    EXPECT_EQ(lines[8].find("none"), std::string::npos);
}

TEST_F(OptionsTest, JsonReportIsValidWithItsKeysInOrder)
{
    EXPECT_EQ(run({"--json-report", "--no-default-config"}), 0);
    const KSPath file = root / "report.json";
    avtest::writeFile(file, out);
    std::string checked;
    ASSERT_EQ(keelson::platform::runProgram({"python3", "-m", "json.tool", file.utf8Str()}, &checked), 0) << out;
    size_t last = 0;
    for (const char* key : {"\"meta\"", "\"type\": \"Aerovane JSON report\"", "\"format major version\": 1,",
                            "\"format minor version\": 0", "\"general\"", "\"name\": \"Aerovane\"", "\"version\"",
                            "\"build ID\"", "\"build type\": \"Release\"", "\"config\"", "\"AV_ROOT\"", "\"AV_HOME\"",
                            "\"scenery paths\"", "\"aircraft paths\"", "\"Tilepull directory\"", "\"download directory\"",
                            "\"autosave file\"", "\"navigation data\"", "\"apt.dat files\"", "\"fix.dat files\"",
                            "\"nav.dat files\""}) {
        const size_t at = checked.find(key, last);
        ASSERT_NE(at, std::string::npos) << key << "\n" << checked;
        last = at;
    }
}

TEST_F(OptionsTest, AircraftListByStatus)
{
    const KSPath aircraft = data / "Aircraft";
    avtest::writeFile(aircraft / "petrel" / "petrel-set.xml",
                      "<PropertyList><sim><status>beta</status><description>Light trainer</description></sim></PropertyList>");
    avtest::writeFile(aircraft / "ufo" / "ufo-set.xml", "<PropertyList><sim/></PropertyList>");
    avtest::writeFile(aircraft / "broken" / "broken-set.xml", "<PropertyList><sim>");
    EXPECT_EQ(run({"--show-aircraft", "--min-status=alpha", "--no-default-config"}), 0);
    EXPECT_EQ(out, "Available aircraft:\n   petrel" + std::string(23, ' ') + "Light trainer\n   ufo\n");
    Options::reset();
    avSetString("/sim/aircraft-min-status", "production");
    EXPECT_EQ(run({"--show-aircraft", "--no-default-config"}), 0);
    EXPECT_EQ(out, "Available aircraft:\n");
}

TEST_F(OptionsTest, ProceedOnlyWhenNothingEndedTheRun)
{
    const std::string rootArg = "--av-root=" + data.utf8Str();
    const char* go[] = {"vanesim", rootArg.c_str(), "--airport=KSFO"};
    bool proceed = false;
    EXPECT_EQ(avRunOptions(3, go, &proceed), 0);
    EXPECT_TRUE(proceed);
    Options::reset();
    const char* report[] = {"vanesim", rootArg.c_str(), "--version"};
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    EXPECT_EQ(avRunOptions(3, report, &proceed), 0);
    std::cout.rdbuf(old);
    EXPECT_FALSE(proceed);
}

TEST_F(OptionsTest, SoundDeviceListEndsTheArgumentScan)
{
    // OpenAL Soft set up from the test's folder, on its null back-end: no sound card needed.
    avtest::writeFile(root / "alsoft.conf", "\n");
    keelson::platform::setEnv("ALSOFT_CONF", (root / "alsoft.conf").utf8Str());
    keelson::platform::setEnv("XDG_CONFIG_HOME", root.utf8Str());
    keelson::platform::setEnv("ALSOFT_DRIVERS", "null");
    avtest::writeFile(root / "never.rc", "--aircraft=never\n");
    EXPECT_EQ(run({"--show-sound-devices", "--config=" + (root / "never.rc").utf8Str()}), 0);
    EXPECT_NE(out.find("OpenAL Soft provided by OpenAL Community\n\nNo. Device\n0.  \"No Output\"\n"),
              std::string::npos) << out;
    EXPECT_NE(avGetString("/sim/aircraft"), "never");
}

namespace {
std::vector<std::string> loadedTapes;
bool recordTape(KSPropertyNode* arguments)
{
    loadedTapes.push_back(std::string(arguments->getStringValue("tape", "")) + "|" +
                          arguments->getStringValue("same-aircraft", ""));
    return true;
}
} // namespace

TEST_F(OptionsTest, TapeLoadsOnceTheFlightModelIsReady)
{
    loadedTapes.clear();
    avTapeLoader() = recordTape;
    EXPECT_EQ(handleLoadTape("flight-1"), OptionResult::Ok);
    EXPECT_TRUE(loadedTapes.empty());
    avSetBool("/sim/signals/fdm-initialized", true);
    avSetBool("/sim/signals/fdm-initialized", false);
    avTapeLoader() = nullptr;
    EXPECT_EQ(loadedTapes, (std::vector<std::string>{"flight-1|false"}));
    // A listener whose signal never comes goes with the global state (no leak).
    handleLoadTape("never");
}

TEST_F(OptionsTest, ComputerFileComesFirstAndBareArgumentsArePropertyFiles)
{
    keelson::platform::setEnv("COMPUTERNAME", "box");
    avtest::writeFile(userHome / ".vanesimrc.box", "--aircraft=boxed\n");
    avtest::writeFile(userHome / ".vanesimrc", "--aircraft=plain\n--fdm=plain-fdm\n");
    avtest::writeFile(root / "-x.xml", "<PropertyList><bare>yes</bare></PropertyList>");
    const int status = run({"--", (root / "-x.xml").utf8Str()});
    keelson::platform::unsetEnv("COMPUTERNAME");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(avGetString("/sim/aircraft"), "boxed");
    EXPECT_EQ(avGetString("/sim/flight-model"), "plain-fdm");
    EXPECT_EQ(avGetString("/bare"), "yes");
}

TEST_F(OptionsTest, ThePackageRootOpensTheDownloadFoldersAircraftCatalogues)
{
    avtest::writeFile(root / "dl/Aircraft/org.example/catalog.xml",
                      "<PropertyList><id>org.example</id><version>*</version></PropertyList>");
    ASSERT_EQ(run({"--download-dir=" + (root / "dl").utf8Str()}), 0);
    avInitPackageRoot();
    const KSSharedPtr<pkg::Root> packages = theGlobalState->getPackageRoot();
    ASSERT_TRUE(packages);
    EXPECT_EQ(packages->path(), root / "dl/Aircraft");
    EXPECT_EQ(packages->applicationVersion(), avReleaseVersion());
    ASSERT_EQ(packages->catalogs().size(), 1u);
    EXPECT_EQ(packages->catalogs()[0]->id(), "org.example");
}

} // namespace
