// The launcher's flight plan on the small Vancouver of the location tests: the controller's
// edits, files and launch argument, the legs model's rows and the route diagram.
#include "location_fixture.hpp"

#include "src/Launcher/location/flight_plan_controller.hpp"
#include "src/Launcher/location/legs_model.hpp"
#include "src/Launcher/location/positioned.hpp"
#include "src/Launcher/location/route_diagram.hpp"

#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route_performance.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "src/Main/whitelist.hpp"

#include "keelson/platform/process.hpp"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using keelson::platform::runProgram;

// Qt's warnings while the capture lives.
class QtWarnings
{
public:
    QtWarnings()
    {
        seen().clear();
        _previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg)
                seen().push_back(m.toStdString());
        });
    }
    ~QtWarnings() { qInstallMessageHandler(_previous); }
    bool saw(const std::string& part) const
    {
        for (const std::string& line : seen())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    static std::vector<std::string>& seen()
    {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    QtMessageHandler _previous = nullptr;
};

// The aircraft's turns as the program's aircraft model gives them: a rate-one turn at 250 kt.
class FixedPerformance : public AVRoutePerformance
{
public:
    int trueAirspeedKts(int) const override { return 250; }
    double turnRadiusM(int) const override { return 2200.0; }
    double climbDescentDistanceNm(int fromFt, int toFt) const override { return std::abs(toFt - fromFt) / 500.0; }
    int altitudeAfterClimb(double distanceM, int fromFt) const override { return fromFt + int(distanceM / 3.7); }
    int altitudeBeforeDescent(double distanceM, int toFt) const override { return toFt + int(distanceM / 3.7); }
    static std::unique_ptr<AVRoutePerformance> make() { return std::make_unique<FixedPerformance>(); }
};

std::string slurp(const KSPath& path)
{
    std::ifstream in(path.utf8Str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FlightPlanTest : public loctest::LocationTest
{
protected:
    void SetUp() override
    {
        loctest::LocationTest::SetUp();
        if (HasFatalFailure())
            return;
        avSetRoutePerformanceMaker(&FixedPerformance::make);
        // The write list of this test's user folder.
        avInitAllowedPaths();
        vor115 = cache->insertNavaid(AVPositioned::VOR, "YYJ", "VICTORIA VOR", KSGeod::fromDegM(-123.48, 48.72, 10.0),
                                     11530, 130, 20.0, 0, 0);
        // One high airway, J500: BLAKE, YVR, YYJ.
        const KSPath airways = tmp->path() / "awy.dat";
        std::ofstream(airways.utf8Str()) << "I\n640\nBLAKE 49.3 -123.0 YVR 49.077 -123.149 2 180 450 J500\n"
                                             "YVR 49.077 -123.149 YYJ 48.72 -123.48 2 180 450 J500\n99\n";
        aerovane::Airway::load(airways);
        config = std::make_unique<LaunchConfig>();
        fp = std::make_unique<FlightPlanController>(nullptr, config.get());
    }
    void TearDown() override
    {
        fp.reset();
        avSetRoutePerformanceMaker(nullptr);
        loctest::LocationTest::TearDown();
    }
    // The deferred reset of the legs model.
    static void settle() { QCoreApplication::processEvents(); }
    std::vector<std::string> labels() const
    {
        std::vector<std::string> out;
        LegsModel* legs = fp->legs();
        for (int r = 0; r < legs->rowCount(); ++r)
            out.push_back(legs->data(legs->index(r), LegsModel::LabelRole).toString().toStdString());
        return out;
    }
    // CYVR to CYYJ by BLAKE and the VOR YVR.
    void planCyvrToCyyj()
    {
        fp->setDeparture(wrap(cyvr).get());
        fp->setDestination(wrap(cyyj).get());
        ASSERT_TRUE(fp->tryParseRoute(QStringLiteral("DCT BLAKE DCT YVR")));
        settle();
    }
    std::vector<std::pair<std::string, std::string>> collect()
    {
        config->clearArgs();
        Q_EMIT config->collect();
        return config->argsForOptionStore();
    }

    PositionedID vor115 = 0;
    std::unique_ptr<FlightPlanController> fp;
};

// ---- Files --------------------------------------------------------------------------------

// A route gpsbabel writes from a CSV of idents loads with those idents as its legs, and
// the plan is then enabled.
TEST_F(FlightPlanTest, GpxRouteWrittenByGpsbabelLoadsWithItsIdents)
{
    const KSPath csv = tmp->path() / "route.csv";
    const KSPath gpx = tmp->path() / "route.gpx";
    std::ofstream(csv.utf8Str()) << "name,lat,lon\nCYVR,49.194,-123.184\nBLAKE,49.3,-123.0\nUSR1,49.0,-123.3\n"
                                    "CYYJ,48.647,-123.426\n";
    ASSERT_EQ(runProgram({"gpsbabel", "-i", "unicsv", "-f", csv.utf8Str(), "-x", "transform,rte=wpt,del", "-o",
                          "gpx,gpxver=1.1", "-F", gpx.utf8Str()}),
              0);
    fp->setFileChooser([&](bool save, const QString&, const QString&, const QString& filter) {
        EXPECT_FALSE(save);
        EXPECT_EQ(filter, QStringLiteral("*.avfp *.gpx"));
        return QString::fromStdString(gpx.utf8Str());
    });
    QSignalSpy enabled(fp.get(), &FlightPlanController::enabledChanged);
    ASSERT_TRUE(fp->loadPlan());
    settle();
    EXPECT_TRUE(fp->enabled());
    EXPECT_EQ(enabled.count(), 1);
    // The first and last points are the airports.
    EXPECT_EQ(labels(), (std::vector<std::string>{"BLAKE", "USR1"}));
    std::unique_ptr<QmlPositioned> dep(fp->departure()), dest(fp->destination());
    EXPECT_EQ(dep->ident(), QStringLiteral("CYVR"));
    EXPECT_EQ(dest->ident(), QStringLiteral("CYYJ"));
    EXPECT_EQ(QSettings().value("flightplan-lastdir").toString().toStdString(), tmp->path().utf8Str());
}

// Files that are not plans, or hostile ones, leave the plan, its legs and the switch as they
// were, with a line for the user.
TEST_F(FlightPlanTest, FilesThatDoNotLoadLeaveThePlanAsItWas)
{
    planCyvrToCyyj();
    auto before = fp->flightPlan();
    const auto legsBefore = labels();
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"missing.gpx", nullptr},
        {"empty.gpx", ""},
        {"garbage.avfp", "\x01\x02 not a plan \xff"},
        {"truncated.gpx", "<?xml version=\"1.0\"?><gpx><rte><rtept lat=\"49\" lon=\"-123\"><name>A"},
        {"no-route.gpx", "<?xml version=\"1.0\"?><gpx version=\"1.1\"></gpx>"},
        {"entities.gpx",
         "<?xml version=\"1.0\"?><!DOCTYPE g [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><gpx><rte><rtept lat=\"1\" lon=\"2\"><name>&c;</name></rtept></rte></gpx>"},
        {"external.gpx",
         "<?xml version=\"1.0\"?><!DOCTYPE g [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<gpx><rte><rtept lat=\"1\" lon=\"2\"><name>&x;</name></rtept></rte></gpx>"},
        {"bad-numbers.gpx", "<?xml version=\"1.0\"?><gpx><rte><rtept lat=\"north\" lon=\"1e999\"><name>Q</name></rtept>"
                            "</rte></gpx>"},
        {"plan.avfp", "<?xml version=\"1.0\"?><PropertyList><version type=\"int\">2</version><route><wp><type>navaid</type>"
                      "<ident>NOSUCH</ident></wp></route></PropertyList>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KSPath path = tmp->path() / c.name;
        if (c.text)
            std::ofstream(path.utf8Str(), std::ios::binary) << c.text;
        const bool loaded = fp->loadFromPath(QString::fromStdString(path.utf8Str()));
        settle();
        if (loaded) {
            // A plan that did read took nothing from outside the file.
            for (const std::string& label : labels())
                EXPECT_EQ(label.find("root:"), std::string::npos) << c.name;
            fp->clearPlan();
            planCyvrToCyyj();
            before = fp->flightPlan();
            continue;
        }
        EXPECT_EQ(fp->flightPlan(), before);
        EXPECT_EQ(labels(), legsBefore);
        EXPECT_FALSE(fp->statusMessage().isEmpty());
        EXPECT_FALSE(fp->enabled());
    }
}

// Fly with the plan on writes launcher.avfp (a well-formed document) and hands its path over;
// off, nothing is written or handed over; a plan that cannot be written is not handed over and
// the failure is told.
TEST_F(FlightPlanTest, CollectingHandsTheSavedPlanOverOnlyWhenItWasWritten)
{
    planCyvrToCyyj();
    KSPath written = home / "launcher.avfp";
    EXPECT_TRUE(collect().empty());
    EXPECT_FALSE(written.exists());

    fp->setEnabled(true);
    const auto args = collect();
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0].first, "flight-plan");
    EXPECT_EQ(args[0].second, written.utf8Str());
    ASSERT_TRUE(written.exists());
    std::string lint;
    EXPECT_EQ(runProgram({"xmllint", "--noout", written.utf8Str()}, &lint), 0) << lint;
    EXPECT_NE(slurp(written).find("BLAKE"), std::string::npos);

    // The simulator reads the file back into the same route.
    aerovane::FlightPlanRef read(new aerovane::FlightPlan);
    ASSERT_TRUE(read->load(written));
    EXPECT_EQ(read->numLegs(), 2);
    ASSERT_TRUE(read->destinationAirport());
    EXPECT_EQ(read->destinationAirport()->ident(), "CYYJ");

    // A folder in the file's place: the save fails, no argument, a message.
    written.remove();
    keelson::Dir(written).create(0755);
    QtWarnings warnings;
    EXPECT_TRUE(collect().empty());
    EXPECT_TRUE(warnings.saw("Failed to save flightplan"));
    EXPECT_FALSE(fp->statusMessage().isEmpty());
}

// Saving adds ".avfp" to a name without it (case matters), goes through the simulator's write
// list, and tells of a refusal.
TEST_F(FlightPlanTest, SavingAppendsTheExtensionAndKeepsToTheWriteList)
{
    planCyvrToCyyj();
    const KSPath exports = home / "Export";
    keelson::Dir(exports).create(0755);
    QString answer = QString::fromStdString((exports / "route.AVFP").utf8Str());
    QString startedIn;
    fp->setFileChooser([&](bool save, const QString&, const QString& folder, const QString& filter) {
        EXPECT_TRUE(save);
        EXPECT_EQ(filter, QStringLiteral("*.avfp"));
        startedIn = folder;
        return answer;
    });
    ASSERT_TRUE(fp->savePlan());
    EXPECT_EQ(startedIn.toStdString(), exports.utf8Str());
    EXPECT_TRUE((exports / "route.AVFP.avfp").exists());
    EXPECT_FALSE((exports / "route.AVFP").exists());

    // Outside the write list: refused, nothing written, told.
    const KSPath elsewhere = tmp->path() / "elsewhere";
    keelson::Dir(elsewhere).create(0755);
    answer = QString::fromStdString((elsewhere / "plan.avfp").utf8Str());
    EXPECT_FALSE(fp->savePlan());
    EXPECT_FALSE((elsewhere / "plan.avfp").exists());
    EXPECT_TRUE(fp->statusMessage().contains(QStringLiteral("could not be saved")));

    // Cancelled: nothing.
    answer.clear();
    EXPECT_FALSE(fp->savePlan());
}

// The plan and its switch are kept in the launch configuration and come back at the next
// start; a stored text that does not read leaves the new plan empty.
TEST_F(FlightPlanTest, ThePlanIsKeptAcrossLaunches)
{
    planCyvrToCyyj();
    fp->setCallsign(QStringLiteral("CGABC"));
    fp->setEnabled(true);
    Q_EMIT config->save();

    FlightPlanController next(nullptr, config.get());
    settle();
    EXPECT_TRUE(next.enabled());
    EXPECT_EQ(next.callsign(), QStringLiteral("CGABC"));
    EXPECT_EQ(next.legs()->numLegs(), 2);
    std::unique_ptr<QmlPositioned> dest(next.destination());
    EXPECT_EQ(dest->ident(), QStringLiteral("CYYJ"));

    config->setValueForKey(QString(), QStringLiteral("fp"), QStringLiteral("<PropertyList><route>"));
    FlightPlanController broken(nullptr, config.get());
    EXPECT_EQ(broken.legs()->numLegs(), 0);
}

// ---- Edits --------------------------------------------------------------------------------

// Altitudes and speeds in every unit the page offers reach the plan (metres and km/h
// converted); a knots value is truncated, and the same knots again change nothing.
TEST_F(FlightPlanTest, CruiseValuesInEachUnitReachThePlan)
{
    const struct {
        QuantityValue given;
        QuantityValue read;
    } altitudes[] = {
        {{Units::FeetMSL, 35000}, {Units::FeetMSL, 35000}},
        {{Units::FlightLevel, 350}, {Units::FlightLevel, 350}},
        {{Units::MetersMSL, 3000}, {Units::FeetMSL, 9843}},
        {{Units::FeetMSL, 9500.7}, {Units::FeetMSL, 9500}},
    };
    for (const auto& c : altitudes) {
        fp->setCruiseAltitude(c.given);
        EXPECT_EQ(fp->cruiseAltitude().unit(), c.read.unit()) << c.given.toString().toStdString();
        EXPECT_DOUBLE_EQ(fp->cruiseAltitude().value(), c.read.value()) << c.given.toString().toStdString();
    }
    const struct {
        QuantityValue given;
        QuantityValue read;
    } speeds[] = {
        {{Units::Knots, 250.9}, {Units::Knots, 250}},
        {{Units::KilometersPerHour, 400}, {Units::Knots, 216}},
        {{Units::Mach, 0.78}, {Units::Mach, 0.78}},
        {{Units::Knots, 120}, {Units::Knots, 120}},
    };
    for (const auto& c : speeds) {
        fp->setCruiseSpeed(c.given);
        EXPECT_EQ(fp->cruiseSpeed().unit(), c.read.unit()) << c.given.toString().toStdString();
        EXPECT_NEAR(fp->cruiseSpeed().value(), c.read.value(), 1e-9) << c.given.toString().toStdString();
    }
    QSignalSpy info(fp.get(), &FlightPlanController::infoChanged);
    fp->setCruiseSpeed(QuantityValue(Units::Knots, 120.4));
    EXPECT_EQ(info.count(), 0);
    fp->setCruiseSpeed(QuantityValue(Units::DegreesTrue, 90));
    EXPECT_EQ(fp->cruiseSpeed().value(), 120);
}

// The description follows the airports and the legs, and says so with descriptionChanged.
TEST_F(FlightPlanTest, EditsAnnounceTheDescription)
{
    QSignalSpy description(fp.get(), &FlightPlanController::descriptionChanged);
    fp->setDeparture(wrap(cyvr).get());
    fp->setDestination(wrap(cyyj).get());
    EXPECT_EQ(fp->description(), QStringLiteral("No flight-plan"));
    EXPECT_EQ(description.count(), 0);
    ASSERT_TRUE(fp->tryParseRoute(QStringLiteral("DCT BLAKE")));
    EXPECT_EQ(fp->description(), QStringLiteral("From CYVR (Vancouver Intl) to CYYJ (Victoria Intl)"));
    ASSERT_EQ(description.count(), 1);
    EXPECT_EQ(description[0][0].toString(), fp->description());
    fp->clearPlan();
    EXPECT_EQ(description.count(), 2);
    EXPECT_FALSE(fp->enabled());
}

// An object that is no airport, a route with an unknown ident and a generation without its
// airports change nothing and say why; a null airport clears the slot.
TEST_F(FlightPlanTest, BadChoicesLeaveThePlanAsItWas)
{
    planCyvrToCyyj();
    const auto legsBefore = labels();
    QtWarnings warnings;

    fp->setDeparture(wrap(vor).get());
    fp->setDestination(wrap(0).get());
    std::unique_ptr<QmlPositioned> dep(fp->departure()), dest(fp->destination());
    EXPECT_EQ(dep->ident(), QStringLiteral("CYVR"));
    EXPECT_EQ(dest->ident(), QStringLiteral("CYYJ"));
    EXPECT_TRUE(fp->statusMessage().contains(QStringLiteral("not an airport")));

    EXPECT_FALSE(fp->tryParseRoute(QStringLiteral("DCT BLAKE DCT NOSUCHFIX DCT YVR")));
    settle();
    EXPECT_EQ(labels(), legsBefore);
    EXPECT_FALSE(fp->statusMessage().isEmpty());

    fp->setDestination(nullptr);
    std::unique_ptr<QmlPositioned> none(fp->destination());
    EXPECT_FALSE(none->valid());
    EXPECT_FALSE(fp->tryGenerateRoute());
    EXPECT_TRUE(warnings.saw("departure or destination not set"));
    settle();
    EXPECT_EQ(labels(), legsBefore);
}

// ---- Legs ---------------------------------------------------------------------------------

// Each row's roles: NDB kHz and VOR MHz texts, a position without an object, legs of an
// airway.
TEST_F(FlightPlanTest, LegsShowTheirNavaidsFrequenciesAndAirways)
{
    fp->setDeparture(wrap(cyvr).get());
    ASSERT_TRUE(fp->tryParseRoute(QStringLiteral("DCT XX DCT YYJ 4906N12318W")));
    settle();
    LegsModel* legs = fp->legs();
    ASSERT_EQ(legs->rowCount(), 3);
    auto role = [&](int row, int r) { return legs->data(legs->index(row), r); };
    EXPECT_EQ(role(0, LegsModel::FrequencyRole).value<QuantityValue>().toString(), QStringLiteral("350kHz"));
    EXPECT_EQ(role(0, LegsModel::ToNameRole).toString(), QStringLiteral("ABBOTSFORD NDB"));
    EXPECT_EQ(role(0, LegsModel::WaypointTypeRole).toString(), QStringLiteral("navaid"));
    EXPECT_EQ(role(1, LegsModel::FrequencyRole).value<QuantityValue>().toString(), QStringLiteral("115.300MHz"));
    EXPECT_EQ(role(1, LegsModel::ToRole).toString(), QStringLiteral("YYJ"));
    EXPECT_EQ(role(1, LegsModel::TrackRole).value<QuantityValue>().unit(), Units::DegreesTrue);
    EXPECT_GT(role(1, LegsModel::DistanceRole).value<QuantityValue>().value(), 10.0);
    EXPECT_FALSE(role(2, LegsModel::FrequencyRole).value<QuantityValue>().isValid());
    EXPECT_FALSE(role(2, LegsModel::ToRole).isValid());
    EXPECT_TRUE(role(2, LegsModel::ToNameRole).toString().isEmpty());
    EXPECT_FALSE(role(2, LegsModel::ViaRole).isValid());
    EXPECT_FALSE(role(3, LegsModel::LabelRole).isValid());
    EXPECT_FALSE(role(0, Qt::UserRole + 99).isValid());

    // An airway leg shows its end point and the airway; a waypoint expanded from an airway
    // names the airway it came from.
    ASSERT_TRUE(fp->tryParseRoute(QStringLiteral("DCT BLAKE J500 YYJ")));
    settle();
    ASSERT_EQ(legs->rowCount(), 2);
    EXPECT_EQ(role(1, LegsModel::WaypointTypeRole).toString(), QStringLiteral("via"));
    EXPECT_EQ(role(1, LegsModel::LabelRole).toString(), QStringLiteral("YYJ"));
    EXPECT_EQ(role(1, LegsModel::ViaRole).toString(), QStringLiteral("J500"));

    const aerovane::AirwayRef j500 = aerovane::Airway::findByIdent("J500", 2);
    ASSERT_TRUE(j500);
    aerovane::WayptRef yvrOnAirway = j500->findWaypoint("YVR");
    ASSERT_TRUE(yvrOnAirway);
    yvrOnAirway->setFlag(aerovane::WayptFlag::airway);
    fp->flightPlan()->insertWayptAtIndex(yvrOnAirway, 1);
    settle();
    EXPECT_EQ(role(1, LegsModel::ViaRole).toString(), QStringLiteral("J500"));
    EXPECT_EQ(role(1, LegsModel::LabelRole).toString(), QStringLiteral("YVR"));
}

// A generated route runs from the airway nearest the departure to the one nearest the
// destination.
TEST_F(FlightPlanTest, GeneratedRouteFollowsTheHighAirways)
{
    fp->setDeparture(wrap(cyvr).get());
    fp->setDestination(wrap(cyyj).get());
    ASSERT_TRUE(fp->tryGenerateRoute());
    settle();
    const auto route = labels();
    ASSERT_GE(route.size(), 2u);
    EXPECT_EQ(route.back(), "YYJ");
    std::unique_ptr<QmlPositioned> dep(fp->departure());
    EXPECT_EQ(dep->ident(), QStringLiteral("CYVR"));
}

// ---- Route diagram ------------------------------------------------------------------------

class RouteDiagramTest : public FlightPlanTest
{
protected:
    void SetUp() override
    {
        FlightPlanTest::SetUp();
#if defined(__SANITIZE_ADDRESS__)
        // Fontconfig's process-wide state, made when the map's labels first ask for a font,
        // is never freed.
        __lsan::ScopedDisabler fontconfigState;
#endif
        QFontMetrics(QFont()).height();
    }
    std::unique_ptr<RouteDiagram> diagram()
    {
        auto d = std::make_unique<RouteDiagram>();
        d->setSize(QSizeF(400, 300));
        d->setFlightplan(fp.get());
        return d;
    }
    // How many pixels of the colour the diagram paints.
    static int pixels(RouteDiagram& d, QColor colour)
    {
        QImage image(400, 300, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        d.paint(&painter);
        painter.end();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += QColor(image.pixel(x, y)) == colour;
        return n;
    }
};

// The active leg is yellow over the magenta route; the index outside the legs is refused.
TEST_F(RouteDiagramTest, ActiveLegIsYellowAndOutOfRangeIndicesAreRefused)
{
    planCyvrToCyyj();
    ASSERT_TRUE(fp->tryParseRoute(QStringLiteral("DCT BLAKE DCT YVR DCT XX")));
    auto d = diagram();
    ASSERT_EQ(d->numLegs(), 3);
    // The first leg has no path (nothing before its waypoint): all of the route is magenta,
    // and the view holds the whole route.
    EXPECT_EQ(pixels(*d, Qt::yellow), 0);
    const int route = pixels(*d, Qt::magenta);
    EXPECT_GT(route, 100);
    // BLAKE to YVR to XX: some 50 km east to west and 30 km north to south.
    EXPECT_GT(d->contentBounds().width(), 40000.0);
    EXPECT_GT(d->contentBounds().height(), 25000.0);

    QSignalSpy index(d.get(), &RouteDiagram::legIndexChanged);
    QtWarnings warnings;
    for (int bad : {-1, 3}) {
        d->setActiveLegIndex(bad);
        EXPECT_EQ(d->activeLegIndex(), 0);
    }
    EXPECT_TRUE(warnings.saw("invalid leg index"));
    EXPECT_EQ(index.count(), 0);
    d->setActiveLegIndex(0);
    EXPECT_EQ(index.count(), 0);

    d->setActiveLegIndex(2);
    ASSERT_EQ(index.count(), 1);
    EXPECT_EQ(index[0][0].toInt(), 2);
    EXPECT_GT(pixels(*d, Qt::yellow), 100);
    // Fitted to the leg alone: YVR to XX runs 50 km east and 6 km south, BLAKE to YVR 11 km
    // west and 25 km south.
    EXPECT_GT(d->contentBounds().width(), 40000.0);
    EXPECT_LT(d->contentBounds().height(), 10000.0);
    d->setActiveLegIndex(1);
    EXPECT_LT(d->contentBounds().width(), 15000.0);
    EXPECT_GT(d->contentBounds().height(), 20000.0);
    EXPECT_GT(pixels(*d, Qt::yellow), 100);
    EXPECT_GT(pixels(*d, Qt::magenta), 0);
}

// Editing the legs announces the new count and the index's return to the first leg.
TEST_F(RouteDiagramTest, EditsAnnounceTheLegCountAndTheIndex)
{
    planCyvrToCyyj();
    auto d = diagram();
    d->setActiveLegIndex(1);
    QSignalSpy count(d.get(), &RouteDiagram::numLegsChanged);
    QSignalSpy index(d.get(), &RouteDiagram::legIndexChanged);
    ASSERT_TRUE(fp->tryParseRoute(QStringLiteral("DCT BLAKE DCT YVR DCT XX")));
    EXPECT_EQ(d->numLegs(), 3);
    EXPECT_GE(count.count(), 1);
    ASSERT_GE(index.count(), 1);
    EXPECT_EQ(index.last()[0].toInt(), 0);
    EXPECT_EQ(d->activeLegIndex(), 0);

    fp->clearPlan();
    EXPECT_EQ(d->numLegs(), 0);
    EXPECT_EQ(pixels(*d, Qt::yellow), 0);

    QSignalSpy changed(d.get(), &RouteDiagram::flightplanChanged);
    d->setFlightplan(nullptr);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(d->numLegs(), 0);
}

} // namespace
