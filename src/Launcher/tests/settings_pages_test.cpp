// The Environment and Settings pages as the launcher window holds them: the arguments their
// controls add on collect (at the defaults and for chosen values), the choices kept in the
// launcher's settings across a restart (and as another Qt program reads the INI file), and the
// multiplayer server texts.

#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/launcher_controller.hpp"
#include "src/Launcher/location/location_controller.hpp"
#include "src/Launcher/mp_servers_model.hpp"
#include "src/Launcher/catalogue.hpp"
#include "src/Launcher/qml_module.hpp"
#include "src/Launcher/tests/launcher_test_support.hpp"
#include "src/Launcher/weather_scenarios.hpp"

#include "src/Main/locale.hpp"
#include "src/Viewer/gl_driver_allocations.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/props/props_io.hpp"

#include <QDateTime>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// A Qt message handler is a plain function pointer and cannot capture anything, so what it
// collects lives outside the fixture. SetUp() empties the list for each test.
QStringList messages;

// Keeps only the text, whatever the severity, and passes nothing on to the earlier handler:
// failures have to print the messages themselves.
void collectMessage(QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; }

// Builds the controller and both pages without showing a window. A test changes controls by name
// through set(), reads the resulting command line through args(), and calls openPages() again to
// act out a restart, in which only the stored settings carry over.
class SettingsPagesTest : public avtest::LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        readProperties(globals->getDataRoot() / "defaults.xml", props());
        ASSERT_TRUE(globals->getLocale()->chooseLanguage("C"));
        // The backend has to be chosen before Qt Quick creates its first scene.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        aerovane::launcher::registerQmlModule();
        messages.clear();
        previousHandler = qInstallMessageHandler(collectMessage);
    }
    void TearDown() override
    {
        // The pages go first, while messages are still collected and the base fixture's globals
        // still exist.
        closePages();
        qInstallMessageHandler(previousHandler);
        LauncherTest::TearDown();
    }

    // The two pages in a fresh engine, as a launcher start makes them.
    void openPages(bool haveCompositor = true)
    {
        // Makes a second call a restart: nothing of the earlier controller or engine is left when
        // the new ones are built.
        closePages();
        window = std::make_unique<QWindow>();
        controller = std::make_unique<LauncherController>(nullptr, window.get());
        controller->restoreStartupState();
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:///"));
        // The pages use these names as they are created, so all of them are set before the first
        // component. The context keeps plain pointers and owns none of the objects, which is why
        // closePages() has a fixed order.
        QQmlContext* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("_launcher"), controller.get());
        context->setContextProperty(QStringLiteral("_config"), controller->config());
        context->setContextProperty(QStringLiteral("_location"), controller->location());
        context->setContextProperty(QStringLiteral("_osName"), QStringLiteral("linux"));
        context->setContextProperty(QStringLiteral("_haveCompositor"), haveCompositor);
        scenarios = std::make_unique<aerovane::WeatherScenariosModel>();
        context->setContextProperty(QStringLiteral("_weatherScenarios"), scenarios.get());
        for (const char* page : {"Settings", "Environment"}) {
            QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:///qml/%1.qml").arg(QLatin1String(page))));
            // create() gives null when the document has errors, and the component then holds the
            // explanation printed below. Otherwise the caller owns the item.
            std::unique_ptr<QObject> item(component.create());
            // A failed ASSERT leaves only this function. Tests therefore wrap the call in
            // ASSERT_NO_FATAL_FAILURE so that they do not go on without pages.
            ASSERT_TRUE(item) << component.errorString().toStdString();
            pages.push_back(std::move(item));
        }
    }
    void closePages()
    {
        // Users are destroyed before what they use: the items before their engine, the engine
        // before the controller and scenarios its context points to, and the window after the
        // controller that was given its pointer.
        pages.clear();
        engine.reset();
        controller.reset();
        scenarios.reset();
        window.reset();
    }
    // Searches the children of each page at any depth by objectName and takes the first match, so
    // a name used on both pages would find the one on Settings.
    QObject* control(const char* name)
    {
        for (const auto& page : pages)
            if (QObject* found = page->findChild<QObject*>(QLatin1String(name)))
                return found;
        ADD_FAILURE() << "no control " << name;
        static QObject none;
        return &none;
    }
    // Goes through the control's own "value" property, so the page's bindings and handlers react
    // to the change.
    void set(const char* name, const QVariant& value) { control(name)->setProperty("value", value); }
    QStringList args()
    {
        // Splitting at spaces also breaks up a value that contains spaces. Such an argument has to
        // be checked by its first word or against the whole commandLineText().
        return controller->config()->commandLineText().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    static QStringList matching(const QStringList& list, const char* pattern)
    {
        // The pattern may match anywhere within an argument, so a short word such as "geometry" is
        // enough to find the option.
        return list.filter(QRegularExpression(QLatin1String(pattern)));
    }

    std::unique_ptr<QWindow> window;
    std::unique_ptr<LauncherController> controller;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<aerovane::WeatherScenariosModel> scenarios;
    std::vector<std::unique_ptr<QObject>> pages;
    QtMessageHandler previousHandler = nullptr;
};

TEST_F(SettingsPagesTest, AtTheirDefaultsThePagesAddTheDefaultArgumentsOnly)
{
    KS_GL_DRIVER_ALLOCATIONS;
    // One way of starting the pages, and the renderer arguments that go with it; the other
    // expected arguments are the same in both cases.
    struct Case {
        bool compositor;
        QStringList renderer;
    };
    const Case cases[] = {
        {true, {QStringLiteral("--compositor=Compositor/als")}},
        {false, {QStringLiteral("--disable-chiaro"), QStringLiteral("--prop:/sim/rendering/shaders/skydome=true")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compositor);
        ASSERT_NO_FATAL_FAILURE(openPages(c.compositor));
        const QStringList line = args();
        // The weather report contains spaces and args() has split it, so only its first word is
        // expected after --metar=.
        for (const QString& expected : QStringList{QStringLiteral("--disable-sentry"), QStringLiteral("--disable-tilepull"),
                                                   QStringLiteral("--prop:/sim/rendering/texture-cache/cache-enabled=false"),
                                                   QStringLiteral("--prop:/ember/local_weather/enabled=false"),
                                                   QStringLiteral("--metar=") + scenarios->metarForItem(1).split(' ').first(),
                                                   QStringLiteral("--prop:/environment/weather-scenario=Fair")}
                 + c.renderer)
            EXPECT_TRUE(line.contains(expected)) << expected.toStdString() << " in " << line.join(' ').toStdString();
        // None of these may appear while their controls are at the default. The pattern
        // enable-sentry does not match the expected --disable-sentry.
        EXPECT_TRUE(matching(line, "geometry|freeze|multi-sample|console|developer|callsign|multiplay|timeofday|season|"
                                   "enable-sentry|compositor=Compositor/low|start-date")
                        .isEmpty())
            << line.join(' ').toStdString();
        EXPECT_EQ(controller->settingsSummary(), QStringList{QStringLiteral("ALS")});
    }
    // The list is not cleared between the two rounds, so a QML error in either one fails here.
    EXPECT_TRUE(matching(messages, "qml|QML|Error|TypeError|ReferenceError").isEmpty()) << messages.join('\n').toStdString();
}

// Sets controls on both pages, saves, and reads the file with a separate program. It then reopens
// the pages and checks the arguments that follow from the restored values.
TEST_F(SettingsPagesTest, ChoicesBecomeArgumentsAndAreKeptAcrossARestart)
{
    KS_GL_DRIVER_ALLOCATIONS;
    ASSERT_NO_FATAL_FAILURE(openPages());
    set("start-paused", true);
    set("enable-sentry", true);
    set("window-size", 3);
    set("aa", 2);
    set("time-of-day", 3);
    set("winter-textures", 1);
    set("weather-scenario", 2);
    set("aws-enabled", true);
    set("extra-args", QStringLiteral("--prop:/sim/name=\"a b\" --airport=KSFO\n# a comment"));
    // Saved explicitly, because openPages() below destroys this controller together with its
    // choices.
    ASSERT_TRUE(controller->config()->saveToDefaultSettings());

    // Another Qt program reads what was stored, as the user's settings file.
    const std::string script =
        "import sys\nfrom PyQt5.QtCore import QSettings\ns = QSettings(sys.argv[1], QSettings.IniFormat)\n"
        "for k in ['start-paused', 'enable-sentry', 'window-size', 'time-of-day', 'weather-scenario', 'extra-args']:\n"
        "    print(k, repr(s.value(k)))\n";
    auto reader = keelson::platform::ChildProcess::start({"/usr/bin/python3", "-c", script, settingsFile().toStdString()}, true);
    ASSERT_TRUE(reader);
    // Reads until the program's output ends. The script prints each key with the Python repr of
    // its value.
    std::string stored, line;
    while (reader->readLine(line))
        stored += line + "\n";
    // Values read back from an INI file are strings, hence 'true' and '3' in quotes.
    EXPECT_NE(stored.find("start-paused 'true'"), std::string::npos) << stored;
    EXPECT_NE(stored.find("enable-sentry 'true'"), std::string::npos) << stored;
    EXPECT_NE(stored.find("window-size '3'"), std::string::npos) << stored;
    EXPECT_NE(stored.find("time-of-day '3'"), std::string::npos) << stored;
    // repr shows the line break as a backslash and an n, so the expected text has the backslash
    // doubled.
    EXPECT_NE(stored.find("extra-args '--prop:/sim/name=\"a b\" --airport=KSFO\\n# a comment'"), std::string::npos) << stored;

    ASSERT_NO_FATAL_FAILURE(openPages());
    // These come from the new controller, so each one shows that a choice was both stored and
    // restored.
    const QStringList line2 = args();
    // The selections are indices: window-size 3 gives 1920x1080, aa 2 gives 4 samples, time-of-day
    // 3 gives noon.
    for (const char* expected :
         {"--enable-freeze", "--enable-sentry", "--geometry=1920x1080", "--prop:/sim/rendering/multi-sample-buffers=1",
          "--prop:/sim/rendering/multi-samples=4", "--timeofday=noon", "--season=winter",
          "--prop:/ember/local_weather/enabled=true", "--prop:/sim/gui/dialogs/metar/mode/local-weather=true",
          "--airport=KSFO"})
        EXPECT_TRUE(line2.contains(QLatin1String(expected))) << expected << " in " << line2.join(' ').toStdString();
    EXPECT_TRUE(matching(line2, "disable-sentry").isEmpty());
    // Checked on the unsplit text because the value holds a space. The quotes typed around it are
    // gone.
    EXPECT_TRUE(controller->config()->commandLineText().contains(QStringLiteral("--prop:/sim/name=a b")));
    EXPECT_TRUE(controller->location()->skipFromArgs()) << "an airport among the extra arguments";
    // The extra arguments name an airport but no aircraft, so only the location is taken over by
    // them.
    EXPECT_FALSE(controller->skipAircraftFromArgs());
    bool extraSeen = false;
    // The origin shows that the airport came from the extra arguments and not from the location
    // page.
    for (const LaunchConfig::LaunchArg& arg : controller->config()->args())
        if (arg.name == QLatin1String("airport") && arg.value == QLatin1String("KSFO"))
            extraSeen = arg.origin == LaunchConfig::ExtraArgs;
    EXPECT_TRUE(extraSeen);
    EXPECT_EQ(controller->environmentSummary(), (QStringList{QStringLiteral("noon"), QStringLiteral("advanced weather")}));
}

// With multiplayer on but no server list, first checks that nothing is added, then selects the
// custom server and tries each text in turn.
TEST_F(SettingsPagesTest, CustomServerTextsGiveTheHostAndPortOrAMessage)
{
    KS_GL_DRIVER_ALLOCATIONS;
    // A text and its outcome. Either host and port are both set and message is null, or the host
    // is null and message names the complaint.
    struct Case {
        const char* text;
        const char* host; // nullptr: no multiplayer properties
        const char* port;
        const char* message;
    };
    // The text is divided at the colon: "localhost:7000" gives both parts, ":7000" has an empty
    // host, and a name without a colon gets port 5000.
    const Case cases[] = {
        {"localhost:7000", "localhost", "7000", nullptr},
        {":7000", nullptr, nullptr, "Custom MP server selected but no hostname defined"},
        {"mp.example.org", "mp.example.org", "5000", nullptr},
        {"mp.example.org:port", nullptr, nullptr, "Custom MP server port is not a number"},
        {"", nullptr, nullptr, "Custom MP server selected but no hostname defined"},
    };
    ASSERT_NO_FATAL_FAILURE(openPages());
    set("callsign", QStringLiteral("AB-12"));
    set("enabled", true); // asks for the server list: there is no HTTP client here
    MPServersModel* servers = controller->mpServersModel();
    EXPECT_FALSE(matching(messages, "refreshing MP servers failed").isEmpty()) << "switching multiplayer on asks for the list";
    EXPECT_EQ(servers->currentServer(), QStringLiteral("__noservers__"));
    // Drops the refresh failure so that the next check sees only what collecting the arguments
    // reports.
    messages.clear();
    EXPECT_TRUE(matching(args(), "multiplay").isEmpty());
    EXPECT_TRUE(messages.contains(QStringLiteral("MP enabled but no valid server selected, skipping")));
    // Row 1 is the entry that makes the custom-server text count.
    servers->setCurrentIndex(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        set("custom-server", QString::fromUtf8(c.text));
        // Cleared after the text is set and before args(), because the complaint is issued while
        // the arguments are collected and must not be left over from the previous case.
        messages.clear();
        const QStringList line = args();
        // A refused server text drops the multiplayer properties but not the callsign.
        EXPECT_TRUE(line.contains(QStringLiteral("--callsign=AB-12")));
        if (c.host) {
            EXPECT_TRUE(line.contains(QStringLiteral("--prop:/sim/multiplay/txhost=") + c.host)) << line.join(' ').toStdString();
            EXPECT_TRUE(line.contains(QStringLiteral("--prop:/sim/multiplay/txport=") + c.port)) << line.join(' ').toStdString();
        } else {
            EXPECT_TRUE(matching(line, "multiplay").isEmpty()) << line.join(' ').toStdString();
        }
        // The message serves as a regular expression here; the texts used contain no characters
        // with a special meaning.
        if (c.message)
            EXPECT_FALSE(matching(messages, c.message).isEmpty()) << messages.join('\n').toStdString();
    }
}

} // namespace

namespace {

// First follows one advanced setting as a search term is entered and cleared, then checks how a
// stored custom time is treated at startup and at a later restore.
TEST_F(SettingsPagesTest, ASearchShowsMatchingAdvancedSettingsAndAnOldStoredDateIsReplaced)
{
    KS_GL_DRIVER_ALLOCATIONS;
    // Stored before the pages open, so that startup finds a date of 1700.
    QSettings().setValue(QStringLiteral("custom-time"), QDateTime(QDate(1700, 1, 2), QTime(3, 4, 5)));
    ASSERT_NO_FATAL_FAILURE(openPages());
    // Both pointers belong to the open pages and stay valid only until openPages() or closePages()
    // is called.
    QObject* autoCoordination = control("auto-coordination");
    QObject* console = control("console");
    EXPECT_FALSE(autoCoordination->property("visible").toBool()) << "advanced, its section closed";
    controller->setSettingsSearchTerm(QStringLiteral("rudder"));
    EXPECT_TRUE(autoCoordination->property("visible").toBool());
    EXPECT_TRUE(autoCoordination->property("matchesSearch").toBool());
    EXPECT_FALSE(console->property("visible").toBool());
    // With the term gone, visibility depends on the section again, which was never opened.
    controller->setSettingsSearchTerm(QString());
    EXPECT_FALSE(autoCoordination->property("visible").toBool());

    // The year 1700 is not kept: the control starts from the current year.
    EXPECT_EQ(control("custom-time")->property("value").toDateTime().date().year(), QDate::currentDate().year());
    // A later restore shows the stored date in the field.
    const QDateTime stored(QDate(2019, 5, 6), QTime(7, 8));
    QSettings().setValue(QStringLiteral("custom-time"), stored);
    // Called by name and on the same thread, so restore() has finished before the next line reads
    // the field.
    QMetaObject::invokeMethod(controller->config(), "restore");
    // Reads the editing field itself, not the custom-time control, to show that the restored value
    // gets through to what the user sees.
    EXPECT_EQ(control("date-time-edit")->property("value").toDateTime(), stored);
}

} // namespace
