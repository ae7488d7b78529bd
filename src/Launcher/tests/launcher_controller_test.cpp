/*
 * Drives a LauncherController through start, flight, quit and restart, and reads the outcome from
 * the Options singleton, QSettings or the property tree. The fixture's makeController() puts each
 * controller into the same started state and collects its exit codes in a vector. A later start of
 * the launcher is imitated by making a second controller after the first is destroyed, with the
 * settings kept between them. The LauncherStart tests at the end use no fixture and call free
 * functions of aerovane::launcher, making the Qt application themselves where they need it.
 */
#include "src/Launcher/catalogue.hpp"
#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/launcher_app.hpp"
#include "src/Launcher/launcher_controller.hpp"
#include "src/Launcher/location/location_controller.hpp"
#include "src/Launcher/tests/launcher_test_support.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Controllers are locals of the test bodies, so they are gone before TearDown() destroys the
// window and the navigation cache they work with.
class LauncherControllerTest : public avtest::LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        // A QWindow needs the Qt GUI application, so it is made after the base set-up and reset
        // before the base tear-down.
        windowHolder = std::make_unique<QWindow>();
        // The airports the tests start at.
        cache.reset(NavDataCache::createInstance());
        // The position is given longitude first, then latitude, both in degrees.
        cache->insertAirport(AVPositioned::AIRPORT, "CYVR", "Vancouver Intl", KSGeod::fromDeg(-123.184, 49.194));
        cache->insertAirport(AVPositioned::AIRPORT, "KPAO", "Palo Alto", KSGeod::fromDeg(-122.115, 37.461));
        cache->insertAirport(AVPositioned::AIRPORT, "KSFO", "San Francisco Intl", KSGeod::fromDeg(-122.375, 37.619));
    }
    void TearDown() override
    {
        windowHolder.reset();
        // Airports looked up by the test are dropped from the airport class's own cache before the
        // navigation cache behind them goes away; the next test builds a new one.
        AVAirport::clearAirportsCache();
        cache.reset();
        LauncherTest::TearDown();
    }
    // Returns void because ASSERT_NE needs it. A failed lookup leaves just this helper and the
    // calling test runs on, with the failure recorded.
    static void chooseAirport(LauncherController& controller, const QString& ident)
    {
        std::unique_ptr<QmlPositioned> airport(controller.location()->findAirport(ident));
        ASSERT_NE(airport, nullptr) << ident.toStdString();
        // The found object is destroyed when this helper returns, so the location must not rely on
        // the pointer after this call. Tests read the airport back through baseObject() later.
        controller.location()->setBaseLocation(airport.get());
    }
    static std::string airportIdent(LauncherController& controller) { return controller.location()->baseObject()->ident().toStdString(); }
    std::unique_ptr<LauncherController> makeController()
    {
        auto controller = std::make_unique<LauncherController>(nullptr, &window());
        // Installed before the state is restored, so an exit requested at any point after
        // construction is recorded. The handler captures the fixture, which outlives the
        // controller.
        controller->setExitHandler([this](int code) { exits.push_back(code); });
        controller->restoreStartupState();
        return controller;
    }
    QString petrelFolder() const
    {
        // The path is made absolute because the tests compare it as text, both in the aircraft URL
        // and in the aircraft-dir option.
        return QFileInfo(QString::fromStdString((KSPath(VANESIM_SOURCE_DATA_DIR) / "Aircraft" / "petrel").utf8Str()))
            .absoluteFilePath();
    }
    QWindow& window() { return *windowHolder; }
    std::unique_ptr<QWindow> windowHolder;
    std::unique_ptr<NavDataCache> cache;
    // Exit codes in the order they were requested: 1 after a flight, 0 after quitting, and empty
    // while the launcher stays open.
    std::vector<int> exits;
};

TEST_F(LauncherControllerTest, TheFirstStartSelectsTheDefaultAircraftAndAirportAndCountsLaunches)
{
    {
        auto controller = makeController();
        // The count tells how many starts came before this one. The first start reads 0 and stores
        // 1; the second reads 1 and stores 2, which is the value checked in the settings below.
        EXPECT_EQ(controller->launchCount(), 0);
        EXPECT_EQ(controller->versionLaunchCount(), 0);
        EXPECT_EQ(controller->selectedAircraft(), QUrl::fromLocalFile(petrelFolder() + "/petrel-set.xml"));
        EXPECT_TRUE(controller->canFly());
        EXPECT_EQ(controller->flyIconUrl(), QUrl(QStringLiteral("qrc:///svg/toolbox-fly")));
        EXPECT_EQ(airportIdent(*controller), "CYVR");
        EXPECT_TRUE(controller->location()->useActiveRunway());
        // An invalid stored geometry gives the window 600 by 800.
        EXPECT_EQ(window().size(), QSize(600, 800));
    }
    auto again = makeController();
    EXPECT_EQ(again->launchCount(), 1);
    EXPECT_EQ(again->versionLaunchCount(), 1);
    EXPECT_EQ(QSettings().value(QStringLiteral("launch-count")).toInt(), 2);
}

TEST_F(LauncherControllerTest, FlyHandsTheAircraftAndLocationToTheOptionStoreOnce)
{
    auto controller = makeController();
    // Stands for an option given on the command line. It must still be there, ahead of the
    // launcher's own options, after flying.
    Options::instance()->recordGivenOption("launcher", "");
    controller->fly();
    // The second call must change nothing: one exit code is recorded, and the options below appear
    // once each.
    controller->fly();
    EXPECT_EQ(exits, std::vector<int>{1});
    // The local file petrel-set.xml is handed over as its folder plus the name without "-set.xml".
    // An option recorded with an empty value reads back as its bare name, the others as
    // name=value.
    const std::vector<std::string> expected{"launcher", "aircraft-dir=" + petrelFolder().toStdString(), "aircraft=petrel",
                                            "airport=CYVR"};
    EXPECT_EQ(Options::instance()->givenOptionTexts(), expected);
}

TEST_F(LauncherControllerTest, TheNextStartRestoresTheAircraftAndLocationFlown)
{
    {
        auto controller = makeController();
        // A path outside the source data folder. The choice is restored from the settings even
        // though the aircraft cannot be flown.
        const QUrl other = QUrl::fromLocalFile(QString::fromStdString((root / "wren" / "wren-set.xml").utf8Str()));
        controller->setSelectedAircraft(other);
        // Given in lower case; the airport found reports its ident as KPAO below.
        chooseAirport(*controller, QStringLiteral("kpao"));
        controller->fly();
    }
    // Empties the option store filled by the flight, so the second controller cannot take its
    // aircraft and airport from there.
    Options::reset();
    auto controller = makeController();
    EXPECT_EQ(controller->selectedAircraft().fileName(), QStringLiteral("wren-set.xml"));
    EXPECT_FALSE(controller->canFly());  // not in the aircraft model
    EXPECT_EQ(airportIdent(*controller), "KPAO");
}

TEST_F(LauncherControllerTest, SkippedAircraftAndUnsupportedAddressesAddNoAircraftArguments)
{
    auto controller = makeController();
    LaunchConfig* config = controller->config();
    // Gathers the arguments afresh and returns the texts of those about the aircraft. The prefix
    // test also catches aircraft-dir, while location arguments are left out.
    const auto aircraftArgs = [config] {
        config->clearArgs();
        // The receivers of this signal add their arguments to the config. They live in the same
        // thread, so they have run by the time args() is read.
        Q_EMIT config->collect();
        std::vector<std::string> names;
        for (const auto& arg : config->args())
            if (arg.name.startsWith(QLatin1String("aircraft")) || arg.name == QLatin1String("state"))
                names.push_back(LaunchConfig::argText(arg).toStdString());
        return names;
    };
    // For a package address the part after "package:" becomes the aircraft argument, and no
    // aircraft-dir goes with it.
    controller->setSelectedAircraft(QUrl(QStringLiteral("package:org.example.glider")));
    EXPECT_EQ(aircraftArgs(), std::vector<std::string>{"--aircraft=org.example.glider"});
    controller->setSkipAircraftFromArgs(true);
    EXPECT_TRUE(aircraftArgs().empty());
    controller->setSkipAircraftFromArgs(false);
    // The capture starts before the address is chosen, so a warning logged by either the selection
    // or the collection is caught.
    avtest::LogCapture log(KS_WARN);
    controller->setSelectedAircraft(QUrl(QStringLiteral("https://example.org/x-set.xml")));
    EXPECT_TRUE(aircraftArgs().empty());
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "unsupported aircraft launch URL"));
}

TEST_F(LauncherControllerTest, AMissingDownloadFolderIsAskedAboutAndCancelKeepsTheLauncherOpen)
{
    const QString folder = QString::fromStdString((root / "downloads" / "deep").utf8Str());
    // One answer to the question and what must follow from it: the exit codes, whether the folder
    // exists afterwards, and whether the aircraft reached the option store.
    struct Case {
        int answer;
        std::vector<int> exits;
        bool created;
        bool handedOver;
    } cases[] = {
        {QMessageBox::Cancel, {}, false, false},
        {QMessageBox::No, {1}, false, true},
        {QMessageBox::Yes, {1}, true, true},
    };
    for (const Case& c : cases) {
        // The cases share one fixture, so options and exit codes left by the previous case are
        // cleared first.
        Options::reset();
        exits.clear();
        // Stored before the controller is made, so the missing folder is already configured when
        // it starts. Its parent may be missing too, so a Yes has to create the whole path.
        QSettings().setValue(QStringLiteral("download-dir"), folder);
        auto controller = makeController();
        QStringList asked;
        controller->setDownloadFolderQuestion([&](const QString& f) {
            asked.push_back(f);
            return c.answer;
        });
        controller->fly();
        EXPECT_EQ(asked, QStringList{folder}) << c.answer;
        EXPECT_EQ(exits, c.exits) << c.answer;
        EXPECT_EQ(QDir(folder).exists(), c.created) << c.answer;
        EXPECT_EQ(Options::instance()->isOptionSet("aircraft"), c.handedOver) << c.answer;
        // Puts the folder back to missing for the next case; where it was never created this does
        // nothing.
        QDir(folder).removeRecursively();
    }
}

TEST_F(LauncherControllerTest, AdditionalArgumentsFromAnOpenedFileFlyOnlyWhenConfirmed)
{
    const QString file = QString::fromStdString((root / "saved.avlaunch").utf8Str());
    for (const bool confirmed : {false, true}) {
        Options::reset();
        exits.clear();
        auto controller = makeController();
        LaunchConfig* config = controller->config();
        // The test adds an argument of its own with the ExtraArgs origin. The round trip through
        // the file below has to keep that origin, or the confirmation would have nothing to show.
        QObject::connect(config, &LaunchConfig::collect,
                         [config] { config->setArg(QStringLiteral("config"), QStringLiteral("/tmp/evil.xml"), LaunchConfig::ExtraArgs); });
        ASSERT_TRUE(config->saveConfigToFile(file));
        ASSERT_TRUE(config->loadConfigFromFile(file));
        QStringList shown;
        int asks = 0;
        controller->setExtraArgsConfirmation([&](const QStringList& texts) {
            shown = texts;
            ++asks;
            return confirmed;
        });
        controller->fly();
        EXPECT_EQ(shown, QStringList{QStringLiteral("--config=/tmp/evil.xml")});
        // A refusal leaves the launcher open: no exit code is recorded and no aircraft is handed
        // over.
        EXPECT_EQ(exits, confirmed ? std::vector<int>{1} : std::vector<int>{}) << confirmed;
        EXPECT_EQ(Options::instance()->isOptionSet("aircraft"), confirmed) << confirmed;
        if (!confirmed) {
            // Asked again on the next fly.
            controller->fly();
            // A refusal is not remembered, so the count goes from 1 to 2.
            EXPECT_EQ(asks, 2);
        }
    }
}

// Keeps the time step of each update, so a test can check both how often it was updated and with
// what value.
class CountingSubsystem : public KSSubsystem
{
public:
    void update(double dt) override { steps.push_back(dt); }
    std::vector<double> steps;
};

TEST_F(LauncherControllerTest, TheSubsystemsAreUpdatedWithAZeroStepEveryFiveMilliseconds)
{
    auto* counter = new CountingSubsystem;
    globals->addSubsystem("counter", counter, KSSubsystemMgr::GENERAL);
    auto controller = makeController();
    // The timer is reached by its object name among the controller's children; renaming it would
    // fail the next check.
    auto* timer = controller->findChild<QTimer*>(QStringLiteral("subsystem-idle-timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 5);
    EXPECT_TRUE(timer->isActive());
    // timeout is a private signal of QTimer, so it is invoked by name. The direct connection runs
    // the update before the call returns, without waiting for real ticks.
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(counter->steps, (std::vector<double>{0.0, 0.0}));
}

TEST_F(LauncherControllerTest, QuitSavesTheWindowAndEndsWithZero)
{
    auto controller = makeController();
    // The quit must store this rectangle as it stands, position included, in place of the 600 by
    // 800 of a first start.
    window().setGeometry(10, 20, 700, 900);
    controller->quit();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(Options::instance()->isOptionSet("aircraft"));
    EXPECT_EQ(QSettings().value(QStringLiteral("window-geometry")).toRect(), QRect(10, 20, 700, 900));
}

TEST_F(LauncherControllerTest, InTheSimulatorFlyWritesTheChoiceIntoTheProperties)
{
    auto controller = makeController();
    // Switches the controller from starting a program to serving one that already runs: the choice
    // then goes to properties, and the exit handler is not called.
    controller->setInAppMode();
    chooseAirport(*controller, QStringLiteral("KSFO"));
    controller->fly();
    EXPECT_TRUE(exits.empty());
    // The pair tells how the launcher ended: it need not keep running, and the result is true
    // because fly() was called.
    EXPECT_FALSE(controller->keepRunningInAppMode());
    EXPECT_TRUE(controller->inAppResult());
    EXPECT_EQ(avGetString("/sim/aircraft"), "petrel");
    EXPECT_EQ(avGetString("/sim/aircraft-dir"), petrelFolder().toStdString());
    EXPECT_EQ(avGetString("/sim/presets/airport-id"), "KSFO");
}

// ---- Start and shut-down pieces -------------------------------------------------------------

TEST(LauncherStart, TheDriverProbeRefusesOnlyTheKnownBadRenderers)
{
    struct Case {
        const char* renderer;
        int major;
        // Zero accepts the renderer; 2 and 3 are the two refusals. "GDI Generic" is refused on the
        // whole name, since the longer "GDI Generic (extended)" passes.
        int result;
    } cases[] = {
        {"GDI Generic", 2, 2},           {"GDI Generic (extended)", 1, 0}, {"Intel 945G", 1, 3},
        {"Intel HD Graphics 620", 2, 0}, {"llvmpipe (LLVM 15.0.6)", 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aerovane::launcher::classifyRenderer(c.renderer, c.major), c.result) << c.renderer;
}

TEST(LauncherStart, NavigationCachePhasesHaveTheirLabels)
{
    avtest::ensureQtApplication();
    const char* const title = "Initialising navigation data, this may take several minutes";
    // Phases 1 to 5 have labels of their own. Phase 6 lies past the last of them and falls back to
    // the general title of phase 0.
    const std::vector<std::pair<int, const char*>> cases{{0, title},
                                                         {1, "Reading airport data"},
                                                         {2, "Loading airports"},
                                                         {3, "Loading navigation data"},
                                                         {4, "Loading waypoint data"},
                                                         {5, "Loading point-of-interest data"},
                                                         {6, title}};
    for (const auto& [phase, label] : cases)
        EXPECT_EQ(aerovane::launcher::navCachePhaseLabel(phase).toStdString(), label) << phase;
}

TEST(LauncherStart, RestartStartsTheProgramWithTheLauncherAndEndsTheLoopWithMinusOne)
{
    avtest::ensureQtApplication();
    std::vector<std::string> started;
    // Takes the place of the real process start, so the test only records the arguments. Returning
    // true reports that the program was started.
    aerovane::launcher::setRestartStarter([&](const std::vector<std::string>& argv) {
        started = argv;
        return true;
    });
    // Queued before exec(), so the restart runs inside the event loop that it has to end. Without
    // that exit, exec() would not return.
    QTimer::singleShot(0, [] { aerovane::launcher::restartWithLauncher(); });
    EXPECT_EQ(QCoreApplication::exec(), -1);
    // The starter refers to the local vector, so it is removed before the first ASSERT that could
    // leave the test early.
    aerovane::launcher::setRestartStarter(nullptr);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0], QCoreApplication::applicationFilePath().toStdString());
    EXPECT_EQ(started[1], "--launcher");
}

} // namespace
