// A navigation cache holding a small Vancouver of our own (CYVR with runways 08R/26L (ILS)
// and 08L/26R and a helipad, the heliport CBC7, CYYJ with a ground network of two stands,
// the YVR VOR, the XX NDB and the fix BLAKE), AI scenario files with carriers in the user
// folder's "Scenarios", the launcher settings in the test's home folder, and one GUI
// application (offscreen) for the whole program.
#pragma once

// The cache fixture brings the property tree, which must come before Qt defines "slots".
#include "src/Navaids/tests/cache_fixture.hpp"

#include "src/Airports/airport.hpp"
#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/location/location_controller.hpp"

#include "keelson/math/geodesy.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace loctest {

inline void ensureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "location-controller-tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);  // lives to the end of the program
    QCoreApplication::setOrganizationName(QStringLiteral("Aerovane"));
    QCoreApplication::setApplicationName(QStringLiteral("Aerovane"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

// Two carriers in one scenario, a pennant-only one in another, and entries that are no
// carriers; plus a file that does not read.
inline const char* kHarbourScenario = R"(<?xml version="1.0"?>
<PropertyList>
  <scenario>
    <name>Test harbour</name>
    <description>Carriers of the tests</description>
    <entry>
      <type>carrier</type><name>Osprey</name><pennant-number>CV-1</pennant-number>
      <description>Training carrier</description>
      <latitude>49.25</latitude><longitude>-123.75</longitude>
      <parking-pos><name>cat-1</name></parking-pos>
      <parking-pos><name>cat-2</name></parking-pos>
      <parking-pos><name>park-3</name></parking-pos>
    </entry>
    <entry><type>ship</type><name>Coho</name><latitude>49.3</latitude><longitude>-123.2</longitude></entry>
    <entry><type>Carrier</type><name>Lowercase</name></entry>
    <entry><type>carrier</type></entry>
    <entry>
      <type>carrier</type><name>Petrel</name><pennant-number>CV-2</pennant-number>
      <latitude>48.5</latitude><longitude>-124.0</longitude>
      <parking-pos><name>deck</name></parking-pos>
    </entry>
  </scenario>
</PropertyList>
)";

inline const char* kPennantScenario = R"(<?xml version="1.0"?>
<PropertyList>
  <scenario>
    <name>Pennant only</name><description>d</description>
    <entry><type>carrier</type><pennant-number>R-07</pennant-number></entry>
  </scenario>
</PropertyList>
)";

class LocationTest : public navtest::CacheTest
{
public:
    void SetUp() override
    {
        navtest::CacheTest::SetUp();
        ensureGuiApplication();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.utf8Str()));
        QSettings().clear();
        data = tmp->path() / "data";
        keelson::Dir(data).create(0755);
        std::ofstream((data / "defaults.xml").utf8Str())
            << "<PropertyList><sim><presets><airport-id>CYVR</airport-id></presets></sim></PropertyList>";
        globals->setDataRoot(data);
        const KSPath scenarios = home / "Scenarios";
        keelson::Dir(scenarios).create(0755);
        std::ofstream((scenarios / "harbour.xml").utf8Str()) << kHarbourScenario;
        std::ofstream((scenarios / "pennant.xml").utf8Str()) << kPennantScenario;
        std::ofstream((scenarios / "broken.xml").utf8Str()) << "<PropertyList><scenario><entry>";
        buildNavData();
    }
    void TearDown() override
    {
        owned.clear();
        controller.reset();
        config.reset();
        AVAirport::clearAirportsCache();
        navtest::CacheTest::TearDown();
    }

    void buildNavData()
    {
        NavDataCache& c = open();
        const KSGeod cyvrPos = KSGeod::fromDegM(-123.184, 49.194, 4.0);
        cyvr = c.insertAirport(AVPositioned::AIRPORT, "CYVR", "Vancouver Intl", cyvrPos);
        NavDataCache::RunwayEnd r08R{"08R", KSGeod::fromDegM(-123.205, 49.192, 4.0), 85.0, 0.0, 0.0};
        const KSGeod end26L = KSGeodesy::direct(r08R.pos, 85.0, 3030.0);
        NavDataCache::RunwayEnd r26L{"26L", KSGeod::fromDegM(end26L.getLongitudeDeg(), end26L.getLatitudeDeg(), 4.0), 265.0, 0.0, 0.0};
        std::tie(rwy08R, rwy26L) = c.insertRunwayPair(r08R, r26L, cyvr, 3030.0, 60.0, 1);
        NavDataCache::RunwayEnd r08L{"08L", KSGeod::fromDegM(-123.195, 49.204, 4.0), 85.0, 0.0, 0.0};
        NavDataCache::RunwayEnd r26R{"26R", KSGeod::fromDegM(-123.155, 49.207, 4.0), 265.0, 0.0, 0.0};
        c.insertRunwayPair(r08L, r26R, cyvr, 3000.0, 60.0, 1);
        ils26L = c.insertNavaid(AVPositioned::ILS, "IVR", "CYVR 26L ILS-cat-I", r08R.pos, 10970, 18, 265.0, cyvr, rwy26L);
        c.setRunwayILS(rwy26L, ils26L);
        helipad = c.insertRunway(AVPositioned::HELIPAD, "H1", KSGeod::fromDegM(-123.17, 49.19, 4.0), cyvr, 0.0, 20.0, 20.0,
                                 0.0, 0.0, 1);
        heliport = c.insertAirport(AVPositioned::HELIPORT, "CBC7", "Vancouver Harbour Heliport",
                                   KSGeod::fromDegM(-123.108, 49.287, 1.0));
        heliPad = c.insertRunway(AVPositioned::HELIPAD, "H1", KSGeod::fromDegM(-123.108, 49.287, 1.0), heliport, 0.0,
                                 20.0, 20.0, 0.0, 0.0, 1);
        cyyj = c.insertAirport(AVPositioned::AIRPORT, "CYYJ", "Victoria Intl", KSGeod::fromDegM(-123.426, 48.647, 19.0));
        kbli = c.insertAirport(AVPositioned::AIRPORT, "KBLI", "Bellingham Intl", KSGeod::fromDegM(-122.537, 48.793, 52.0));
        vor = c.insertNavaid(AVPositioned::VOR, "YVR", "VANCOUVER VORTAC", KSGeod::fromDegM(-123.149, 49.077, 3.0), 11630,
                             130, 21.0, 0, 0);
        ndb = c.insertNavaid(AVPositioned::NDB, "XX", "ABBOTSFORD NDB", KSGeod::fromDegM(-122.47, 49.02, 60.0), 35000,
                             25, 0.0, 0, 0);
        fix = c.insertFix("BLAKE", KSGeod::fromDeg(-123.0, 49.3));

        const KSPath scenery = tmp->path() / "scenery";
        keelson::Dir(scenery / "Airports" / "C" / "Y" / "Y").create(0755);
        std::ofstream((scenery / "Airports/C/Y/Y/CYYJ.groundnet.xml").utf8Str())
            << "<groundnet><parkingList>"
               "<Parking index=\"1\" type=\"gate\" name=\"A\" number=\"1\" lat=\"N48 38.800\" lon=\"W123 25.500\" heading=\"90\" radius=\"20\"/>"
               "<Parking index=\"2\" type=\"gate\" name=\"B\" number=\"2\" lat=\"N48 38.820\" lon=\"W123 25.500\" heading=\"90\" radius=\"20\"/>"
               "</parkingList></groundnet>";
        globals->appendSceneryPath(scenery);
    }

    LocationController& make()
    {
        config = std::make_unique<LaunchConfig>();
        controller = std::make_unique<LocationController>();
        controller->attachLaunchConfig(config.get());
        return *controller;
    }
    /// A wrapper of a row, as a page hands it over.
    static std::unique_ptr<QmlPositioned> wrap(PositionedID id)
    {
        auto p = std::make_unique<QmlPositioned>();
        p->setGuid(id);
        return p;
    }
    /// The airport's parking `index` as the page gets it (the wrappers are the test's).
    QmlPositioned* parking(LocationController& c, int index)
    {
        const QList<QObject*> list = c.airportParkings();
        for (QObject* o : list)
            owned.emplace_back(o);
        return qobject_cast<QmlPositioned*>(list.value(index));
    }
    /// The (name, value) list the launch hands to the option store.
    std::vector<std::pair<std::string, std::string>> collect()
    {
        config->clearArgs();
        Q_EMIT config->collect();
        return config->argsForOptionStore();
    }

    KSPath data;
    PositionedID cyvr = 0, rwy08R = 0, rwy26L = 0, ils26L = 0, helipad = 0, heliport = 0, heliPad = 0, cyyj = 0,
                 kbli = 0, vor = 0, ndb = 0, fix = 0;
    std::vector<std::unique_ptr<QObject>> owned;
    std::unique_ptr<LaunchConfig> config;
    std::unique_ptr<LocationController> controller;
};

} // namespace loctest
