// The airport diagram on a small Vancouver of our own: CYVR with runways 08R/26L (ILS) and
// 08L/26R, a helipad on the 08L/26R strip and two stands of its ground network; CPRK, an
// airfield of one stand facing west.
#include "src/Launcher/location/tests/diagram_fixture.hpp"

#include "src/Airports/airport.hpp"
#include "src/Launcher/location/airport_diagram.hpp"
#include "src/Launcher/location/map_projection.hpp"
#include "src/Launcher/location/positioned.hpp"

#include "keelson/misc/dir.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace {

using loctest::pixel;

using loctest::geodSolveDistance;
using loctest::LineRecorder;

class TestAirportDiagram : public AirportDiagram
{
public:
    using AirportDiagram::m_helipads;
    using AirportDiagram::m_mapCentre;
    using AirportDiagram::m_parkings;
    using AirportDiagram::m_runways;
    using AirportDiagram::viewTransform;

    void press(QPointF at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton); }
    void move(QPointF at) { send(QEvent::MouseMove, at, Qt::NoButton); }
    void release(QPointF at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton); }
    void click(QPointF at)
    {
        press(at);
        release(at);
    }
    // The item point of a plane point under the current view.
    QPointF item(QPointF plane) const { return viewTransform().map(plane); }
    QImage render()
    {
        QImage image(int(width()), int(height()), QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        paint(&painter);
        return image;
    }

private:
    void send(QEvent::Type type, QPointF at, Qt::MouseButton button)
    {
        QMouseEvent e(type, at, button, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        if (type == QEvent::MouseButtonPress)
            mousePressEvent(&e);
        else if (type == QEvent::MouseMove)
            mouseMoveEvent(&e);
        else
            mouseReleaseEvent(&e);
    }
};

class AirportDiagramTest : public loctest::DiagramTest
{
protected:
    void SetUp() override
    {
        loctest::DiagramTest::SetUp();
        NavDataCache& c = open();
        cyvr = c.insertAirport(AVPositioned::AIRPORT, "CYVR", "Vancouver Intl", KSGeod::fromDegM(-123.184, 49.194, 4.0));
        NavDataCache::RunwayEnd r08R{"08R", KSGeod::fromDegM(-123.205, 49.192, 4.0), 85.0, 0.0, 0.0};
        const KSGeod end26L = KSGeodesy::direct(r08R.pos, 85.0, 3030.0);
        NavDataCache::RunwayEnd r26L{"26L", KSGeod::fromDegM(end26L.getLongitudeDeg(), end26L.getLatitudeDeg(), 4.0),
                                     265.0, 0.0, 0.0};
        std::tie(rwy08R, rwy26L) = c.insertRunwayPair(r08R, r26L, cyvr, 3030.0, 60.0, 1);
        NavDataCache::RunwayEnd r08L{"08L", KSGeod::fromDegM(-123.195, 49.204, 4.0), 85.0, 0.0, 0.0};
        const KSGeod end26R = KSGeodesy::direct(r08L.pos, 85.0, 3000.0);
        NavDataCache::RunwayEnd r26R{"26R", KSGeod::fromDegM(end26R.getLongitudeDeg(), end26R.getLatitudeDeg(), 4.0),
                                     265.0, 0.0, 0.0};
        c.insertRunwayPair(r08L, r26R, cyvr, 3000.0, 60.0, 1);
        const PositionedID ils = c.insertNavaid(AVPositioned::ILS, "IVR", "CYVR 26L ILS-cat-I", r08R.pos, 10970, 18,
                                                265.0, cyvr, rwy26L);
        c.setRunwayILS(rwy26L, ils);
        // On the middle of the 08L/26R strip.
        helipadPos = KSGeodesy::direct(r08L.pos, 85.0, 1500.0);
        helipad = c.insertRunway(AVPositioned::HELIPAD, "H1", helipadPos, cyvr, 0.0, 20.0, 20.0, 0.0, 0.0, 1);
        cprk = c.insertAirport(AVPositioned::AIRPORT, "CPRK", "Parking Field", KSGeod::fromDegM(-123.5, 49.5, 10.0));
        notAnAirport = c.insertFix("BLAKE", KSGeod::fromDeg(-123.0, 49.3));

        const KSPath scenery = tmp->path() / "scenery";
        keelson::Dir(scenery / "Airports" / "C" / "Y" / "V").create(0755);
        keelson::Dir(scenery / "Airports" / "C" / "P" / "R").create(0755);
        // Stand A1 faces east, B2 west, both south of the runways.
        std::ofstream((scenery / "Airports/C/Y/V/CYVR.groundnet.xml").utf8Str())
            << "<groundnet><parkingList>"
               "<Parking index=\"1\" type=\"gate\" name=\"A\" number=\"1\" lat=\"N49 11.100\" lon=\"W123 11.000\" heading=\"90\" radius=\"20\"/>"
               "<Parking index=\"2\" type=\"gate\" name=\"B\" number=\"2\" lat=\"N49 11.100\" lon=\"W123 10.000\" heading=\"270\" radius=\"20\"/>"
               "</parkingList></groundnet>";
        std::ofstream((scenery / "Airports/C/P/R/CPRK.groundnet.xml").utf8Str())
            << "<groundnet><parkingList>"
               "<Parking index=\"1\" type=\"gate\" name=\"W\" number=\"7\" lat=\"N49 30.000\" lon=\"W123 30.000\" heading=\"270\" radius=\"20\"/>"
               "</parkingList></groundnet>";
        globals->appendSceneryPath(scenery);
    }
    void TearDown() override
    {
        AVAirport::clearAirportsCache();
        loctest::DiagramTest::TearDown();
    }

    static std::unique_ptr<TestAirportDiagram> diagramOf(PositionedID id, int w = 800, int h = 600)
    {
        auto d = std::make_unique<TestAirportDiagram>();
        d->setSize(QSizeF(w, h));
        d->setAirport(id);
        d->render(); // the fit of the view happens in the paint
        return d;
    }
    // The ident of what a signal carried (and frees the wrapper); "" for no signal.
    static std::string picked(QSignalSpy& spy)
    {
        if (spy.isEmpty())
            return "";
        std::unique_ptr<QmlPositioned> pos(spy.takeFirst().at(0).value<QmlPositioned*>());
        spy.clear();
        return pos ? pos->ident().toStdString() : "(null)";
    }

    PositionedID cyvr = 0, rwy08R = 0, rwy26L = 0, helipad = 0, cprk = 0, notAnAirport = 0;
    KSGeod helipadPos;
};

// Each runway pair is one strip, labelled with both ends; helipads and stands come from the
// airport and its ground network.
TEST_F(AirportDiagramTest, TakesOneStripPerRunwayPairAndTheStandsAndPads)
{
    auto d = diagramOf(cyvr);
    EXPECT_EQ(d->airport(), cyvr);
    ASSERT_EQ(d->m_runways.size(), 2);
    EXPECT_EQ(d->m_runways[0].runway->ident(), "08R");
    EXPECT_EQ(d->m_runways[0].runway->reciprocalRunway()->ident(), "26L");
    EXPECT_EQ(d->m_runways[0].width, 60);
    EXPECT_NEAR(QLineF(d->m_runways[0].start, d->m_runways[0].end).length(), 3030.0, 20.0); // the projection's scale away from the centre
    EXPECT_EQ(d->m_runways[1].runway->ident(), "08L");
    ASSERT_EQ(d->m_helipads.size(), 1);
    ASSERT_EQ(d->m_parkings.size(), 2);
    EXPECT_EQ(d->m_parkings[0].parking->ident(), "A1");

    // No airport, an id without an object and a row that is no airport all give an empty map.
    QSignalSpy changed(d.get(), &AirportDiagram::airportChanged);
    for (qlonglong id : {qlonglong(-1), qlonglong(0), qlonglong(987654), qlonglong(notAnAirport)}) {
        d->setAirport(cyvr);
        d->setAirport(id);
        EXPECT_EQ(d->airport(), 0) << id;
        EXPECT_TRUE(d->m_runways.isEmpty() && d->m_parkings.isEmpty() && d->m_helipads.isEmpty()) << id;
        EXPECT_DOUBLE_EQ(d->m_mapCentre.getLatitudeDeg(), 0.0);
        d->render(); // paints the background only, and never throws
    }
    EXPECT_EQ(changed.size(), 8); // every write signals, also of the same id
}

// A release picks what lies under it: the runway end of the nearer half, a helipad before a
// runway, the stand's arrow; empty ground and the end of a pan pick nothing.
TEST_F(AirportDiagramTest, AReleasePicksTheRunwayEndHelipadOrStandUnderThePointer)
{
    auto d = diagramOf(cyvr);
    QSignalSpy clicked(d.get(), &AirportDiagram::clicked);
    const QPointF start = d->m_runways[0].start, end = d->m_runways[0].end;
    struct Case {
        double along;
        const char* ident;
    } cases[] = {{0.3, "08R"}, {0.7, "26L"}, {0.5, "08R"}, {0.02, "08R"}, {0.98, "26L"}};
    for (const Case& c : cases) {
        d->click(d->item(start + (end - start) * c.along));
        EXPECT_EQ(picked(clicked), c.ident) << c.along;
    }

    d->click(d->item(d->m_helipads[0].position));
    EXPECT_EQ(picked(clicked), "H1"); // over the 08L/26R strip: the pad wins

    // A1 faces east: its arrow's body lies west of the stand.
    const QPointF a1 = d->m_parkings[0].position;
    d->click(d->item(a1) + QPointF(-3, 0));
    EXPECT_EQ(picked(clicked), "A1");
    d->click(d->item(a1) + QPointF(0, 40));
    EXPECT_EQ(picked(clicked), ""); // empty ground

    // Pressing on the strip and dragging: the map pans, and the release over 26L picks nothing.
    const QPointF on26L = d->item(start + (end - start) * 0.7);
    d->press(on26L - QPointF(0, 30));
    d->move(on26L - QPointF(0, 15));
    d->move(on26L);
    const QPointF still26L = d->item(start + (end - start) * 0.7);
    d->release(still26L);
    EXPECT_EQ(picked(clicked), "");
    d->click(still26L); // the next plain click picks again
    EXPECT_EQ(picked(clicked), "26L");
}

// A stand facing west draws its arrow pointing west, tip on the stand, and picks on its body
// east of the stand but not west of it; the chosen stand is yellow.
TEST_F(AirportDiagramTest, AStandFacingWestPointsWestWithItsTipOnTheStand)
{
    auto d = diagramOf(cprk, 400, 300);
    ASSERT_EQ(d->m_parkings.size(), 1);
    const QPointF tip = d->item(d->m_parkings[0].position);
    ASSERT_GT(d->pixelsPerMetre(), 1.5); // about 2 px per metre: the arrow is 128 px long
    QImage image = d->render();
    const QColor standColour(255, 196, 196);
    const int x = int(tip.x()), y = int(tip.y());
    EXPECT_EQ(pixel(image, x + 6, y), standColour);   // the point, just east of the tip
    EXPECT_EQ(pixel(image, x + 100, y), QColor(Qt::white)); // the label box in the body
    EXPECT_EQ(pixel(image, x + 120, y + 28), standColour);  // the body's south-east corner
    EXPECT_NE(pixel(image, x - 6, y), standColour);   // nothing west of the tip
    EXPECT_NE(pixel(image, x + 6, y + 20), standColour); // the point narrows to the tip

    QSignalSpy clicked(d.get(), &AirportDiagram::clicked);
    d->click(tip + QPointF(10, 0));
    EXPECT_EQ(picked(clicked), "W7");
    d->click(tip + QPointF(-10, 0));
    EXPECT_EQ(picked(clicked), "");

    QmlPositioned stand(AVPositionedRef(d->m_parkings[0].parking));
    QSignalSpy selection(d.get(), &AirportDiagram::selectionChanged);
    d->setSelection(&stand);
    d->setSelection(&stand); // the same object again: no signal
    EXPECT_EQ(selection.size(), 1);
    image = d->render();
    EXPECT_EQ(pixel(image, x + 6, y), QColor(Qt::yellow));
    std::unique_ptr<QmlPositioned> read(d->selection());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ident(), "W7");
    d->setSelection(nullptr);
    d->setSelection(nullptr);
    EXPECT_EQ(selection.size(), 3);
    EXPECT_EQ(d->selection(), nullptr);
}

// The 26L localizer's feather (range 18 nm) on the approach side: its centre line ends
// 18 nm from the localizer and its sides 10 % farther.
TEST_F(AirportDiagramTest, TheLocalizerFeatherReachesTheIlsRange)
{
    auto d = diagramOf(cyvr);
    LineRecorder recorder(QColor(95, 95, 95));
    {
        QPainter painter(&recorder);
        d->paint(&painter);
    }
    ASSERT_EQ(recorder.lines().size(), 5u); // threshold to the three far points, sides to the centre
    const KSGeod localizer = KSGeod::fromDegM(-123.205, 49.192, 4.0);
    std::vector<double> far;
    for (const QLineF& line : recorder.lines()) {
        if (line.p1() == recorder.lines()[0].p1()) // from the threshold
            far.push_back(geodSolveDistance(localizer, aerovane::launcher::planeToGeod(line.p2(), d->m_mapCentre)));
    }
    ASSERT_EQ(far.size(), 3u);
    std::sort(far.begin(), far.end());
    EXPECT_NEAR(far[0], 33336.0, 0.5);
    EXPECT_NEAR(far[1], 36669.6, 0.5);
    EXPECT_NEAR(far[2], 36669.6, 0.5);
}

} // namespace
