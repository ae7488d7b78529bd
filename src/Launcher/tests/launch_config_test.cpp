#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/tests/launcher_test_support.hpp"

#include "keelson/platform/process.hpp"

#include <QBuffer>
#include <QFile>
#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using avtest::LauncherTest;
using Arg = LaunchConfig::LaunchArg;

const std::string kReference = std::string(KS_TEST_DIR) + "/avlaunch_reference.py";

std::string reference(const std::vector<std::string>& args, int* status = nullptr)
{
    std::vector<std::string> argv{"/usr/bin/python3", kReference};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    const int result = keelson::platform::runProgram(argv, &output);
    if (status)
        *status = result;
    return output;
}

// ---- Arguments ------------------------------------------------------------------------------

TEST_F(LauncherTest, ArgumentsHaveTheirTextForms)
{
    struct Case {
        std::function<void(LaunchConfig&)> add;
        const char* name;
        const char* value;
        const char* text;
    } cases[] = {
        {[](LaunchConfig& c) { c.setArg(QStringLiteral("console")); }, "console", "", "--console"},
        {[](LaunchConfig& c) { c.setArg(std::string("aircraft"), std::string("petrel")); }, "aircraft", "petrel", "--aircraft=petrel"},
        {[](LaunchConfig& c) { c.setProperty(QStringLiteral("/sim/rendering/multi-samples"), 4); }, "prop",
         "/sim/rendering/multi-samples=4", "--prop:/sim/rendering/multi-samples=4"},
        {[](LaunchConfig& c) { c.setProperty(QStringLiteral("/sim/x"), true); }, "prop", "/sim/x=true", "--prop:/sim/x=true"},
        {[](LaunchConfig& c) { c.setProperty(QStringLiteral("/sim/y"), QVariant()); }, "prop", "/sim/y=", "--prop:/sim/y="},
        {[](LaunchConfig& c) { c.setEnableDisableOption(QStringLiteral("sentry"), false); }, "disable-sentry", "", "--disable-sentry"},
        {[](LaunchConfig& c) { c.setEnableDisableOption(QStringLiteral("fullscreen"), true); }, "enable-fullscreen", "", "--enable-fullscreen"},
    };
    for (const Case& c : cases) {
        LaunchConfig config;
        c.add(config);
        ASSERT_EQ(config.args().size(), 1u) << c.text;
        const Arg& arg = config.args().front();
        EXPECT_EQ(arg.name.toStdString(), c.name);
        EXPECT_EQ(arg.value.toStdString(), c.value);
        EXPECT_EQ(arg.origin, LaunchConfig::Launcher);
        EXPECT_EQ(LaunchConfig::argText(arg).toStdString(), c.text);
    }
}

// The pages answer `collect`; additional arguments override launcher ones of the same name,
// except "prop" and "av-scenery", which add.
class CollectingConfig : public LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        QObject::connect(&config, &LaunchConfig::collect, [this] {
            config.setArg(QStringLiteral("callsign"), QStringLiteral("LNCH"));
            config.setArg(QStringLiteral("aircraft"), QStringLiteral("petrel"));
            config.setProperty(QStringLiteral("/sim/a"), 1);
            config.setArg(QStringLiteral("av-scenery"), QStringLiteral("/scenery/one"));
            config.setArg(QStringLiteral("callsign"), QStringLiteral("EXTRA"), LaunchConfig::ExtraArgs);
            config.setProperty(QStringLiteral("/sim/b"), QStringLiteral("<b>&"), LaunchConfig::ExtraArgs);
            config.setArg(QStringLiteral("av-scenery"), QStringLiteral("/scenery/two"), LaunchConfig::ExtraArgs);
        });
    }
    LaunchConfig config;
};

TEST_F(CollectingConfig, TheOptionStoreGetsAdditionalArgumentsOverLauncherOnes)
{
    Options::instance()->recordGivenOption("launcher", "");
    config.clearArgs();
    Q_EMIT config.collect();
    config.applyToOptionStore();
    const std::vector<std::string> expected{"launcher",        "aircraft=petrel",        "prop:/sim/a=1",
                                            "av-scenery=/scenery/one", "callsign=EXTRA", "prop:/sim/b=<b>&",
                                            "av-scenery=/scenery/two"};
    EXPECT_EQ(Options::instance()->givenOptionTexts(), expected);
}

TEST_F(CollectingConfig, TheSummaryMarksSkippedArgumentsAndEscapesEveryText)
{
    Options::instance()->recordGivenOption("callsign", "A<B");
    const std::string html = config.htmlForCommandLine().toStdString();
    EXPECT_EQ(html,
              "<p>Options passed on the command line:</p>\n<ul>\n<li>--callsign=A&lt;B</li>\n</ul>\n"
              "<p>Options set in the launcher:</p>\n<ul>\n"
              "<li><i>--callsign=LNCH (will be skipped due to being specified as an additional argument)</i> </li>\n"
              "<li>--aircraft=petrel</li>\n<li>--prop:/sim/a=1</li>\n<li>--av-scenery=/scenery/one</li>\n</ul>\n"
              "<p>Options set as additional arguments:</p>\n<ul>\n<li>--callsign=EXTRA</li>\n"
              "<li>--prop:/sim/b=&lt;b&gt;&amp;</li>\n<li>--av-scenery=/scenery/two</li>\n</ul>\n");
}

TEST_F(CollectingConfig, TheClipboardGetsTheCommandLineWithoutSkippedArguments)
{
    const QString expected = QStringLiteral(
        "--aircraft=petrel --prop:/sim/a=1 --av-scenery=/scenery/one --callsign=EXTRA --prop:/sim/b=<b>& "
        "--av-scenery=/scenery/two ");
    config.copyCommandLine();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected.toStdString());
}

TEST_F(LauncherTest, AnEmptyStoreStartsTheSummaryWithTheLauncherSection)
{
    LaunchConfig config;
    EXPECT_EQ(config.htmlForCommandLine().toStdString(),
              "<p>Options set in the launcher:</p>\n<ul>\n</ul>\n<p>Options set as additional arguments:</p>\n<ul>\n</ul>\n");
}

// ---- Settings values ------------------------------------------------------------------------

TEST_F(LauncherTest, StoredValuesAreForcedToTheDefaultsType)
{
    {
        QSettings settings;
        settings.setValue(QStringLiteral("digit"), QStringLiteral("7"));
        settings.setValue(QStringLiteral("letters"), QStringLiteral("abc"));
        settings.setValue(QStringLiteral("mpSettings/mp-server"), QStringLiteral("mp01"));
    }
    LaunchConfig config;
    struct Case {
        const char* group;
        const char* key;
        QVariant fallback;
        QVariant expected;
        bool warns;
    } cases[] = {
        {"", "digit", 5, 7, false},
        {"", "letters", 5, QVariant(QVariant::Int), true},
        {"", "missing", 5, 5, false},
        {"mpSettings", "mp-server", QString(), QStringLiteral("mp01"), false},
        {"", "digit", QVariant(), QVariant(), true},
        {"", "missing", QVariant(), QVariant(), false},
    };
    for (const Case& c : cases) {
        avtest::LogCapture log(KS_WARN);
        const QVariant value = config.getValueForKey(QString::fromLatin1(c.group), QString::fromLatin1(c.key), c.fallback);
        EXPECT_EQ(value, c.expected) << c.key;
        EXPECT_EQ(value.userType(), c.expected.userType()) << c.key;
        EXPECT_EQ(avtest::LogCapture::contains(log.take(), "type forcing on loaded value failed:"), c.warns) << c.key;
    }
}

// ---- ".avlaunch" files ----------------------------------------------------------------------

class AvlaunchFile : public LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        file = QString::fromStdString((root / "saved.avlaunch").utf8Str());
        QObject::connect(&config, &LaunchConfig::save, [this] {
            for (const auto& [key, value] : values)
                config.setValueForKey(QString(), key, value);
            config.setValueForKey(QStringLiteral("mpSettings"), QStringLiteral("mp-server"), QStringLiteral("mp02"));
        });
        QObject::connect(&config, &LaunchConfig::restore, [this] {
            restored.clear();
            for (const auto& [key, value] : values)
                restored.emplace_back(key, config.getValueForKey(QString(), key, QVariant(value.type())));
        });
    }
    LaunchConfig config;
    QString file;
    std::vector<std::pair<QString, QVariant>> values{{QStringLiteral("aircraftGridMode"), true},
                                                     {QStringLiteral("selected-aircraft"), QUrl(QStringLiteral("file:///a/b-set.xml"))},
                                                     {QStringLiteral("time-of-day"), QStringLiteral("dusk")},
                                                     {QStringLiteral("zoom"), 12}};
    std::vector<std::pair<QString, QVariant>> restored;
};

TEST_F(AvlaunchFile, SavedConfigurationsRoundTripKeyForKeyWithQtsOwnReader)
{
    ASSERT_TRUE(config.saveConfigToFile(file));
    EXPECT_EQ(reference({"read", file.toStdString()}),
              "aircraftGridMode\tbool\tTrue\n"
              "mpSettings/mp-server\tstr\tmp02\n"
              "selected-aircraft\tQUrl\tfile:///a/b-set.xml\n"
              "time-of-day\tstr\tdusk\n"
              "zoom\tint\t12\n");
    ASSERT_TRUE(config.loadConfigFromFile(file));
    EXPECT_EQ(restored, values);
}

TEST_F(AvlaunchFile, FilesWrittenByQtsOwnWriterRestore)
{
    int status = 0;
    reference({"write", file.toStdString()}, &status);
    ASSERT_EQ(status, 0);
    // The key of a string is its byte length and UTF-16 code units: "ab" is 00 00 00 04 00 61 00 62.
    QSettings::SettingsMap map;
    {
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        ASSERT_TRUE(aerovane::launcher::readAvlaunch(in, map));
    }
    EXPECT_EQ(map.value(QStringLiteral("extra-args")).toString(), QStringLiteral("--callsign=PY01"));
    EXPECT_EQ(map.value(QStringLiteral("mpSettings/mp-server")).toString(), QStringLiteral("mpserver01"));
    EXPECT_EQ(map.value(QStringLiteral("selected-aircraft")).toUrl(), QUrl(QStringLiteral("file:///tmp/petrel/petrel-set.xml")));
    EXPECT_EQ(map.value(QStringLiteral("window-count")).toInt(), 3);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(aerovane::launcher::writeAvlaunch(buffer, {{QStringLiteral("ab"), 1}}));
    EXPECT_EQ(bytes.left(12).toHex().toStdString(), "000000010000000400610062");
}

TEST_F(AvlaunchFile, BadFilesAreReportedAndRestoreNothing)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool loads;
    } cases[] = {
        {"zero count", QByteArray::fromHex("00000000"), true},
        {"negative count", QByteArray::fromHex("ffffffff"), true},
        {"count past the entries", QByteArray::fromHex("7fffffff000000040061006200000001000000000c"), false},
        {"cut inside a key", QByteArray::fromHex("00000001000000080061"), false},
        // A string list that claims 2^31 - 1 entries in eight bytes.
        {"list count past the data", QByteArray::fromHex("000000010000000400610062" "0000000b00" "7fffffff" "0000000000000000"), false},
        {"not a data stream", QByteArray("hello"), false},
        // Kinds no setting has, which Qt's own readers of them must never see from a file.
        {"a picture as a value", QByteArray::fromHex("000000010000000400610062" "0000004600" "47494638376100"), false},
        {"a pixmap inside a list", QByteArray::fromHex("000000010000000400610062" "0000000900" "00000001" "0000004100" "0000"), false},
        {"a type beyond the known ones", QByteArray::fromHex("000000010000000400610062" "4000000a00" "00000000"), false},
    };
    for (const Case& c : cases) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.bytes);
        out.close();
        avtest::LogCapture log(KS_ALERT);
        EXPECT_EQ(config.loadConfigFromFile(file), c.loads) << c.name;
        if (c.loads) {
            // Every read gives its default.
            for (const auto& [key, value] : restored)
                EXPECT_EQ(value, QVariant(value.type())) << c.name << " " << key.toStdString();
        } else {
            EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "is not a saved launcher configuration")) << c.name;
        }
    }
}

TEST_F(AvlaunchFile, MissingFilesAndFailedSavesAreReported)
{
    avtest::LogCapture log(KS_ALERT);
    EXPECT_FALSE(config.loadConfigFromFile(QString::fromStdString((root / "none.avlaunch").utf8Str())));
    // A file stands where the folder would be.
    avtest::writeFile(root / "blocker", "");
    EXPECT_FALSE(config.saveConfigToFile(QString::fromStdString((root / "blocker" / "x.avlaunch").utf8Str())));
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "cannot read the configuration file"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "saving the configuration to"));
}

TEST_F(AvlaunchFile, AdditionalArgumentsOfAnOpenedFileWaitForConfirmation)
{
    ASSERT_TRUE(config.saveConfigToFile(file));
    EXPECT_FALSE(config.extraArgsAwaitConfirmation());
    ASSERT_TRUE(config.loadConfigFromFile(file));
    EXPECT_TRUE(config.extraArgsAwaitConfirmation());
    config.confirmExtraArgs();
    EXPECT_FALSE(config.extraArgsAwaitConfirmation());
}

TEST_F(LauncherTest, DefaultSettingsAreSavedAndReadBackThroughQtsIniReader)
{
    LaunchConfig config;
    QObject::connect(&config, &LaunchConfig::save,
                     [&] { config.setValueForKey(QString(), QStringLiteral("download-dir"), QStringLiteral("/x/y")); });
    ASSERT_TRUE(config.saveToDefaultSettings());
    EXPECT_EQ(reference({"ini", settingsFile().toStdString(), "download-dir"}), "/x/y\n");
}

} // namespace
