// The map widget as a dialog builds it: settings, following the aircraft, panning, zooming,
// measuring and the queries it makes. PUI answers a fixed screen; nothing is drawn here.

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/GUI/map/map_widget.hpp"
#include "src/GUI/tests/gui_fixture.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/navaid_loader.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <functional>

namespace {

// Opens a real dialog holding one map and drives that widget directly. Tests change the property
// tree, call update(), and look at the widget's state or the settings.
class MapWidgetTest : public guitest::GuiTest
{
protected:
    // Places the aircraft first, so the map has a position to centre on. The widget is 400 by 300,
    // which is where the 200 and 150 in the tests below come from. Gives null after a failed
    // check, so callers assert on the result.
    MapWidget* openMap(const std::string& extra = "<property>/test/map</property>")
    {
        props()->setDoubleValue("/position/longitude-deg", -123.18);
        props()->setDoubleValue("/position/latitude-deg", 49.19);
        AVPUIDialog* dialog = open("<name>map-test</name><x>0</x><y>0</y><width>420</width><height>320</height>"
                                   "<map><name>m</name><x>10</x><y>10</y><width>400</width><height>300</height>" +
                                   extra + "</map>");
        EXPECT_TRUE(dialog);
        auto* map = dialog ? dynamic_cast<MapWidget*>(find(dialog, "m")) : nullptr;
        EXPECT_TRUE(map);
        return map;
    }
    // The node named by openMap's default property; it is created on demand, so a test can fill it
    // before the dialog opens.
    KSPropertyNode* settings() { return props()->getNode("/test/map", true); }
};

TEST_F(MapWidgetTest, OpeningResetsTheViewSettingsAndFollowsTheAircraft)
{
    // Both values are set before opening to show which survive: the zoom stays at 9, while
    // following the aircraft is switched back on.
    settings()->setIntValue("zoom", 9);
    settings()->setBoolValue("centre-on-aircraft", false);
    MapWidget* map = openMap();
    ASSERT_TRUE(map);
    EXPECT_EQ(settings()->getIntValue("zoom"), 9);
    EXPECT_TRUE(settings()->getBoolValue("centre-on-aircraft"));
    EXPECT_TRUE(settings()->getBoolValue("magnetic-headings"));
    EXPECT_EQ(settings()->getIntValue("max-zoom"), 12);
    EXPECT_TRUE(run("dialog-update", "<dialog-name>map-test</dialog-name>"));
    // The map is refreshed through the dialog command and the GUI here rather than by calling its
    // update(), which covers the path a running program takes. Setting 9 then gives level 12 - 9 =
    // 3.
    gui->update(0.0);
    EXPECT_NEAR(map->projection().centre().getLongitudeDeg(), -123.18, 1e-9);
    EXPECT_EQ(map->projection().zoomLevel(), 3);
    // At 8 m a pixel the widget's corner is only about 1.1 nm from its centre, so the range must
    // reach far beyond what is visible.
    EXPECT_GT(map->drawRangeNm(), 10.0);
}

TEST_F(MapWidgetTest, WithoutPropertyTheMapKeepsDefaultSettings)
{
    MapWidget* map = openMap("");
    ASSERT_TRUE(map);
    map->update();
    // Read from the map's own settings, since no property ties it to the fixture's node.
    EXPECT_EQ(map->settings()->getIntValue("zoom"), 6);
    EXPECT_EQ(map->projection().zoomLevel(), 6);
}

TEST_F(MapWidgetTest, DragKeepsTheGrabbedPointUnderThePointer)
{
    MapWidget* map = openMap();
    ASSERT_TRUE(map);
    map->update();
    // Widget pixels (100, 200), in the parent's coordinates at the widget's box corner.
    const int x0 = map->getABox()->min[0], y0 = map->getABox()->min[1];
    // Projected points count from the widget's middle, so half the width and height come off the
    // widget pixels: (100, 200) becomes (-100, 50).
    const KSGeod grabbed = map->unproject({100.0 - 200, 200.0 - 150});
    map->doHit(PU_LEFT_BUTTON, PU_DOWN, x0 + 100, y0 + 200);
    // Ten pixels to the right, so the grabbed point must now project to x = -90 with y unchanged.
    map->doHit(PU_LEFT_BUTTON, PU_DRAG, x0 + 110, y0 + 200);
    const MapPoint now = map->project(grabbed);
    EXPECT_NEAR(now.x, 110.0 - 200, 0.05);
    EXPECT_NEAR(now.y, 200.0 - 150, 0.05);
    map->doHit(PU_LEFT_BUTTON, PU_UP, x0 + 110, y0 + 200);
    // Dragging moves the centre at once but leaves the setting alone; the next update() writes it.
    // Reading the setting straight after the release would still say the map follows the aircraft.
    EXPECT_TRUE(settings()->getBoolValue("centre-on-aircraft"));
    map->update();
    EXPECT_FALSE(settings()->getBoolValue("centre-on-aircraft"));
    // If update() returned to the aircraft before noticing the pan, the grabbed point would jump
    // back by ten pixels.
    EXPECT_NEAR(map->project(grabbed).x, 110.0 - 200, 0.05) << "the panned centre stays";
}

TEST_F(MapWidgetTest, RightClickSetsTheMeasurePoint)
{
    MapWidget* map = openMap();
    ASSERT_TRUE(map);
    map->update();
    // Longitude zero is the unset state; the click must replace it.
    EXPECT_EQ(map->measurePoint().getLongitudeRad(), 0.0);
    const int x0 = map->getABox()->min[0], y0 = map->getABox()->min[1];
    // Widget pixel (300, 100) is 100 right of the middle and 50 below it, hence (100, -50).
    map->doHit(PU_RIGHT_BUTTON, PU_DOWN, x0 + 300, y0 + 100);
    const MapPoint p = map->project(map->measurePoint());
    EXPECT_NEAR(p.x, 100.0, 0.01);
    EXPECT_NEAR(p.y, -50.0, 0.01);
}

TEST_F(MapWidgetTest, WheelStaysWithinZeroToTwelve)
{
    MapWidget* map = openMap();
    ASSERT_TRUE(map);
    // Button 3 zooms in and 4 out. A setting outside the range is first brought to the nearer
    // limit and then stepped: -3 goes to 0 and on to 1, and 20 goes to 12 and down to 11. Zooming
    // out from -3 has nowhere to go, so the setting is left as it was.
    const struct {
        int start, button, expected;
    } cases[] = {{12, 3, 12}, {11, 3, 12}, {0, 4, 0}, {1, 4, 0}, {-3, 3, 1}, {20, 4, 11}, {-3, 4, -3}};
    const int x0 = map->getABox()->min[0], y0 = map->getABox()->min[1];
    for (const auto& c : cases) {
        settings()->setIntValue("zoom", c.start);
        // Both halves of a wheel click are sent, and the expected values allow one step for the
        // pair.
        map->doHit(c.button, PU_DOWN, x0 + 5, y0 + 5);
        map->doHit(c.button, PU_UP, x0 + 5, y0 + 5);
        EXPECT_EQ(settings()->getIntValue("zoom"), c.expected) << c.start << " " << c.button;
    }
}

TEST_F(MapWidgetTest, NoFixOrNavaidQueryWhenBothAreOff)
{
    MapWidget* map = openMap();
    ASSERT_TRUE(map);
    map->update();
    EXPECT_EQ(map->navaidQueries(), 0);
    // The counter rises by one for an update that has to look, so turning on a single kind is
    // enough to see it move.
    settings()->setBoolValue("draw-fixes", true);
    map->update();
    EXPECT_EQ(map->navaidQueries(), 1);
}

// A still map keeps the items of its last range queries; whatever changes the answer (the
// navigation data, the centre, the range, the settings) makes it ask again.
TEST_F(MapWidgetTest, ItemsFollowTheNavigationDataWhileAStillMapAsksNothingAgain)
{
    // Loads one VOR into the navigation data before the map opens, about 700 m from the aircraft,
    // so that it is in range at each zoom used below.
    NavaidDatReader reader;
    ASSERT_GT(reader.parseNavaidLine("3 49.19 -123.17 0 11590 130 0.0 YVR VANCOUVER VOR", "nav.dat", 1,
                                     AVPositioned::INVALID, 810), 0);
    MapWidget* map = openMap();
    ASSERT_TRUE(map);
    settings()->setBoolValue("draw-navaids", true);
    settings()->setBoolValue("draw-fixes", true);
    NavDataCache* cache = NavDataCache::instance();
    ASSERT_TRUE(cache);
    // Looks at the items the map holds after its last update, without causing a query itself.
    auto shown = [map](const std::string& ident) {
        for (const AVPositionedRef& item : map->items())
            if (item->ident() == ident)
                return true;
        return false;
    };
    // Gives 0 when the map shows no such item, which the loop below takes as not found yet.
    auto idOf = [map](const std::string& ident) -> PositionedID {
        for (const AVPositionedRef& item : map->items())
            if (item->ident() == ident)
                return item->guid();
        return 0;
    };
    // The steps capture this by reference. It is still 0 when the table is built and is filled
    // once the new VOR is first shown, before the steps that move it run.
    PositionedID added = 0;
    const KSGeod near = KSGeod::fromDeg(-123.185, 49.192), far = KSGeod::fromDeg(-100, 10);
    // Order matters: each step starts from what the one before left behind, so "the fix removed"
    // needs "a fix made". The quiet steps in between prove that a query happened because of the
    // change and not on every update.
    const struct {
        const char* step;
        std::function<void()> change;
        bool queried;
        const char* ident; // what must be shown, or (after '-') must not be
    } steps[] = {
        {"first update", [] {}, true, "YVR"},
        {"nothing changed", [] {}, false, "YVR"},
        {"a navaid added at run time",
         [&] {
             // Lies within range, about 260 m from the aircraft, and its own line number keeps it
             // apart from the first record.
             ASSERT_GT(reader.parseNavaidLine("3 49.192 -123.182 0 11700 130 0.0 NEW NEW VOR", "nav.dat", 2,
                                              AVPositioned::INVALID, 810), 0);
         },
         true, "NEW"},
        {"still again", [] {}, false, "NEW"},
        {"the navaid moved away", [&] { cache->updatePosition(added, far); }, true, "-NEW"},
        {"and back", [&] { cache->updatePosition(added, near); }, true, "NEW"},
        {"a fix made", [&] { cache->insertFix("FIXA", near); }, true, "FIXA"},
        {"the fix removed", [&] { EXPECT_TRUE(cache->removePOI(AVPositioned::FIX, "FIXA")); }, true, "-FIXA"},
        {"a fix inserted and rolled back",
         [&] {
             // The transaction is never committed, so it rolls back at the end of the block. The
             // fix must not show, yet a query is still expected, because the data was touched on
             // the way.
             NavDataCache::Transaction rows(cache);
             cache->insertFix("FIXB", near);
         },
         true, "-FIXB"},
        {"navaids off", [&] { settings()->setBoolValue("draw-navaids", false); }, true, "-YVR"},
        {"navaids on", [&] { settings()->setBoolValue("draw-navaids", true); }, true, "YVR"},
        {"zoomed", [&] { settings()->setIntValue("zoom", 2); }, true, "YVR"},
        {"the aircraft moved", [&] { props()->setDoubleValue("/position/longitude-deg", -123.1801); }, true, "YVR"},
        {"still at last", [] {}, false, "YVR"},
    };
    for (const auto& s : steps) {
        s.change();
        // Taken after the change and before the update, so only queries made by update() are
        // counted.
        const int before = map->navaidQueries();
        map->update();
        EXPECT_EQ(map->navaidQueries() - before, s.queried ? 1 : 0) << s.step;
        const bool absent = s.ident[0] == '-';
        // Skips the leading minus, so "-NEW" asks for "NEW" and expects it to be absent.
        EXPECT_EQ(shown(s.ident + (absent ? 1 : 0)), !absent) << s.step;
        // Once found, the id is kept: a later lookup would give 0 while the VOR is moved out of
        // range, and the step that moves it back needs the id.
        if (!added)
            added = idOf("NEW");
    }
}

TEST_F(MapWidgetTest, TrafficWithinRangeBecomesMarkersAndBadNodesAreSkipped)
{
    MapWidget* map = openMap();
    ASSERT_TRUE(map);
    settings()->setBoolValue("draw-traffic", true);
    // The three nodes differ in one respect each time: one is a few kilometres away, one is valid
    // but on another continent, and one has text for a longitude.
    KSPropertyNode* good = props()->getNode("/ai/models/aircraft", 0, true);
    good->setIntValue("id", 3);
    good->setDoubleValue("position/longitude-deg", -123.1);
    good->setDoubleValue("position/latitude-deg", 49.2);
    good->setDoubleValue("position/altitude-ft", 3000);
    KSPropertyNode* far = props()->getNode("/ai/models/aircraft", 1, true);
    far->setIntValue("id", 4);
    far->setDoubleValue("position/longitude-deg", 10);
    far->setDoubleValue("position/latitude-deg", 10);
    far->setDoubleValue("position/altitude-ft", 3000);
    KSPropertyNode* bad = props()->getNode("/ai/models/aircraft", 2, true);
    bad->setIntValue("id", 5);
    bad->setStringValue("position/longitude-deg", "nowhere");
    map->update();
    // Must be fatal, since the next line indexes the first marker.
    ASSERT_EQ(map->traffic().size(), 1u);
    EXPECT_EQ(map->traffic()[0].id, 3);
    settings()->setIntValue("zoom", 2); // level 10: no traffic gathered
    map->update();
    EXPECT_TRUE(map->traffic().empty());
}

// An AI aircraft's marker names the airports of the flight its plan is made for; one whose
// plan has no airports, and any object while no AI runs, shows no route line.
TEST_F(MapWidgetTest, AiTrafficShowsItsPlansDepartureAndArrival)
{
    // The smallest object the AI manager will take: the base class with just its type name filled
    // in.
    struct Aircraft : AVAIBase {
        Aircraft() : AVAIBase(otAircraft, false) {}
        const char* getTypeString() const override { return "aircraft"; }
    };
    MapWidget* map = openMap();
    ASSERT_TRUE(map);
    settings()->setBoolValue("draw-traffic", true);
    KSSharedPtr<AVAIManager> ai(new AVAIManager);
    // Registered under this name before the map updates, since the map's marker must find the plan
    // through the running manager and not through the property tree, which holds no airports here.
    globals->getSubsystemMgr()->add("ai-model", ai, KSSubsystemMgr::GENERAL, 0.0);
    ai->bind();
    ai->init();
    KSSharedPtr<AVAIBase> planned[2] = {new Aircraft, new Aircraft};
    for (int i = 0; i < 2; ++i) {
        auto plan = std::make_unique<AVAIFlightPlan>();
        // The second plan stays without airports, so its marker shows that having a plan alone
        // adds no route line.
        if (i == 0)
            plan->setAirports("CYVR", "CYYJ");
        planned[i]->setFlightPlan(std::move(plan));
        planned[i]->setCallsign(i == 0 ? "ACA123" : "ACA124");
        planned[i]->setLongitude(-123.1 - 0.01 * i);
        planned[i]->setLatitude(49.2);
        planned[i]->setAltitude(3000);
        // Attached only once plan, callsign and position are in place, so the first update already
        // sees a complete aircraft.
        ai->attach(planned[i]);
    }
    map->update();
    ASSERT_EQ(map->traffic().size(), 2u);
    for (const TrafficMarker& marker : map->traffic()) {
        // Markers are told apart by their property node, so the order in which traffic is gathered
        // does not matter.
        const bool first = marker.node == planned[0]->getProps();
        EXPECT_EQ(marker.dataText.find("\nCYVR -> CYYJ") != std::string::npos, first) << marker.dataText;
    }

    // Taken down in the reverse of the order above, and removed from the subsystem manager last,
    // so the map's next update finds no AI at all.
    ai->shutdown();
    ai->unbind();
    globals->getSubsystemMgr()->remove("ai-model");
    // Makes sure the node carries an id, without which readPosition would skip it.
    props()->getNode("/ai/models/aircraft", 0, true)->setIntValue("id", 7);
    map->update();
    // The loop below would pass on an empty list, so a marker must be there for it to mean
    // anything.
    ASSERT_FALSE(map->traffic().empty());
    for (const TrafficMarker& marker : map->traffic())
        EXPECT_EQ(marker.dataText.find("->"), std::string::npos) << marker.dataText;
}

TEST_F(MapWidgetTest, NavRadioDrawsTheNearestVorOnItsFrequencyTunedWhenTheIdentMatches)
{
    NavaidDatReader reader;
    // YVR and FAR share 115.90 MHz, written 11590 in the data; YVR is about 13 km from the
    // aircraft and FAR over 60 km. OTH is alone on 113.00.
    ASSERT_GT(reader.parseNavaidLine("3 49.07 -123.15 0 11590 130 0.0 YVR VANCOUVER VOR", "nav.dat", 1,
                                     AVPositioned::INVALID, 810), 0);
    ASSERT_GT(reader.parseNavaidLine("3 49.5 -123.9 0 11590 130 0.0 FAR FARTHER VOR", "nav.dat", 2,
                                     AVPositioned::INVALID, 810), 0);
    ASSERT_GT(reader.parseNavaidLine("3 49.3 -123.0 0 11300 130 0.0 OTH OTHER VOR", "nav.dat", 3,
                                     AVPositioned::INVALID, 810), 0);
    MapWidget* map = openMap();
    ASSERT_TRUE(map);
    map->update();
    // A VOR counts as tuned only if the radio is in range, is not slaved to the GPS, and reports
    // the ident of the nearest station on its frequency. The rows break these one at a time, then
    // try a frequency with no station and a radio that is set to nothing.
    const struct {
        double mhz;
        const char* navId;
        bool inRange, slaved;
        const char* expected; // null: nothing drawn tuned
    } cases[] = {
        {115.9, "YVR", true, false, "YVR"},  {113.0, "OTH", true, false, "OTH"},
        {115.9, "FAR", true, false, nullptr}, // the nearest on the frequency is YVR
        {115.9, "YVR", false, false, nullptr}, {115.9, "YVR", true, true, nullptr},
        {117.0, "YVR", true, false, nullptr},  {0.0, "", true, false, nullptr},
    };
    KSPropertyNode* radio = props()->getNode("/instrumentation/nav", 0, true);
    // One radio node is reused, so each row writes all four values; a value left from the row
    // before could otherwise decide the result.
    for (const auto& c : cases) {
        radio->setDoubleValue("frequencies/selected-mhz", c.mhz);
        radio->setStringValue("nav-id", c.navId);
        radio->setBoolValue("in-range", c.inRange);
        radio->setBoolValue("slaved-to-gps", c.slaved);
        const auto tuned = map->tunedNavaid(radio);
        if (c.expected) {
            // Fatal because the ident is read through the result on the next line.
            ASSERT_TRUE(tuned) << c.mhz << " " << c.navId;
            EXPECT_EQ(tuned->ident(), c.expected);
        } else {
            EXPECT_FALSE(tuned) << c.mhz << " " << c.navId << " " << c.inRange << c.slaved;
        }
        EXPECT_FALSE(map->tunedLocalizerRunway(radio)); // no nav-loc
    }
    // A missing radio is an accepted argument and means that nothing is tuned.
    EXPECT_FALSE(map->tunedNavaid(nullptr));
    radio->setStringValue("frequencies/selected-mhz", "nan");
    EXPECT_FALSE(map->tunedNavaid(radio));
}

} // namespace
