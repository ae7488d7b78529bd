// The carrier and navaid maps: where the aircraft starts from the carrier or the navaid, the
// green line back to it, and the symbols as they are drawn (recorded by a paint device of the
// test); distances and azimuths checked with GeographicLib's GeodSolve.
#include "src/Launcher/location/tests/diagram_fixture.hpp"

#include "src/Launcher/location/carrier_diagram.hpp"
#include "src/Launcher/location/map_projection.hpp"
#include "src/Launcher/location/navaid_diagram.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using loctest::geodSolveInverse;
using loctest::LineRecorder;

// What one paint's overlay drew (the navaid layer's icons before it are left out): the green
// lines in plane metres, the symbols as positions.
struct Drawing {
    std::vector<QLineF> lines;
    std::vector<KSGeod> symbolAt;
    std::vector<double> symbolRotation;
};

template <typename Diagram>
class Open : public Diagram
{
public:
    using Diagram::m_mapCentre;
    using Diagram::viewTransform;

    Drawing draw()
    {
        LineRecorder recorder{QColor(Qt::green)};
        m_recorder = &recorder;
        {
            QPainter painter(&recorder);
            this->paint(&painter);
        }
        m_recorder = nullptr;
        Drawing drawing;
        drawing.lines.assign(recorder.lines().begin() + long(m_linesBefore), recorder.lines().end());
        const QTransform toPlane = viewTransform().inverted();
        for (size_t i = m_symbolsBefore; i < recorder.symbols().size(); ++i) {
            const LineRecorder::Symbol& s = recorder.symbols()[i];
            drawing.symbolAt.push_back(aerovane::launcher::planeToGeod(toPlane.map(s.centre), m_mapCentre));
            drawing.symbolRotation.push_back(s.rotationDeg);
        }
        return drawing;
    }
    QPointF plane(const KSGeod& g) const { return aerovane::launcher::geodToPlane(g, m_mapCentre); }

protected:
    void paintOverlay(QPainter* painter) override
    {
        m_linesBefore = m_recorder->lines().size();
        m_symbolsBefore = m_recorder->symbols().size();
        Diagram::paintOverlay(painter);
    }

private:
    const LineRecorder* m_recorder = nullptr;
    size_t m_linesBefore = 0;
    size_t m_symbolsBefore = 0;
};

double metresBetween(const KSGeod& a, const KSGeod& b) { return KSGeodesy::distanceM(a, b); }

class OffsetDiagramsTest : public loctest::DiagramTest
{
protected:
    static constexpr KSGeod kCarrier = KSGeod::fromDegM(-123.9, 49.3, 0.0);
};

// On final the start lies the offset distance out on a bearing of 260, the aircraft pointing
// at heading 80; abeam it lies due north pointing west; on deck it sits on the carrier
// pointing east, with no line. The carrier is always drawn heading north.
TEST_F(OffsetDiagramsTest, TheCarrierStartLiesOnFinalAbeamOrOnDeck)
{
    const QuantityValue threeNm(Units::NauticalMiles, 3.0);
    const struct {
        const char* name;
        bool offset;
        bool abeam;
        QuantityValue distance;
        double azimuth; // of the start from the carrier
        double metres;
        double heading;
    } cases[] = {
        {"on final", true, false, threeNm, -100.0, 5556.0, 80.0},
        {"abeam", true, true, threeNm, 0.0, 5556.0, -90.0},
        {"on deck", false, false, threeNm, 0.0, 0.0, 90.0},
        {"no unit", true, false, QuantityValue(), 0.0, 0.0, 80.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open<CarrierDiagram> d;
        d.setSize(QSizeF(800, 600));
        d.setGeod(kCarrier);
        d.setOffsetDistance(c.distance);
        d.setAbeam(c.abeam);
        d.setOffsetEnabled(c.offset);
        const KSGeod start = d.startPosition();
        const Drawing drawing = d.draw();

        if (c.metres > 0.0) {
            const auto [azimuth, metres] = geodSolveInverse(kCarrier, start);
            EXPECT_NEAR(metres, c.metres, 0.01);
            EXPECT_NEAR(azimuth, c.azimuth, 0.001);
        } else {
            EXPECT_LT(metresBetween(start, kCarrier), 1e-6);
        }
        if (c.offset) {
            ASSERT_EQ(drawing.lines.size(), 1u);
            EXPECT_LT(QLineF(drawing.lines[0].p1(), d.plane(kCarrier)).length(), 1e-6);
            EXPECT_LT(QLineF(drawing.lines[0].p2(), d.plane(start)).length(), 1e-6);
        } else {
            EXPECT_TRUE(drawing.lines.empty());
        }
        // The carrier, then the aircraft.
        ASSERT_EQ(drawing.symbolAt.size(), 2u);
        EXPECT_LT(metresBetween(drawing.symbolAt[0], kCarrier), 0.01);
        EXPECT_NEAR(drawing.symbolRotation[0], 0.0, 1e-9);
        EXPECT_LT(metresBetween(drawing.symbolAt[1], start), 0.01);
        EXPECT_NEAR(drawing.symbolRotation[1], c.heading, 1e-9);
        // The fitted view shows about 20 nm each way about the carrier (the projection's
        // east and west points lie a little inside 20 nm of plane x).
        EXPECT_GE(d.contentBounds().width(), 2 * 37040.0 * 0.99);
        EXPECT_GE(d.contentBounds().height(), 2 * 37040.0 * 0.99);
    }
}

// The position and the offset switches refit and tell on every write; the distance tells
// only when it changes, and repaints without a refit.
TEST_F(OffsetDiagramsTest, TheCarrierMapTellsOfItsChanges)
{
    CarrierDiagram d;
    d.setSize(QSizeF(800, 600));
    QSignalSpy location(&d, &CarrierDiagram::locationChanged);
    QSignalSpy offset(&d, &CarrierDiagram::offsetChanged);
    d.setGeod(kCarrier);
    d.setGeod(kCarrier);
    EXPECT_EQ(location.count(), 2);
    d.setOffsetDistance(QuantityValue(Units::NauticalMiles, 3.0));
    d.setOffsetDistance(QuantityValue(Units::NauticalMiles, 3.0));
    EXPECT_EQ(offset.count(), 1);
    d.setAbeam(true); // on deck: no drawing changes, but the view refits
    d.setAbeam(true);
    EXPECT_EQ(offset.count(), 2);
    EXPECT_TRUE(d.isAutoFit());
    EXPECT_TRUE(d.geod().valid());
    EXPECT_NEAR(d.geod().latitudeDeg(), 49.3, 1e-9);
}

class NavaidDiagramTest : public OffsetDiagramsTest
{
protected:
    void SetUp() override
    {
        OffsetDiagramsTest::SetUp();
        NavDataCache& c = open();
        vor = c.insertNavaid(AVPositioned::VOR, "YVR", "Vancouver", kVor, 11590, 130, 20.0, 0, 0);
        fix = c.insertFix("BLAKE", kFix);
    }
    static constexpr KSGeod kVor = KSGeod::fromDegM(-123.15, 49.08, 0.0);
    static constexpr KSGeod kFix = KSGeod::fromDegM(-123.0, 49.3, 0.0);
    PositionedID vor = 0, fix = 0;
};

// A navaid start 10 nm on bearing 90: the aircraft 18520 m east of the VOR at the heading's
// whole degrees, with a green line back to the VOR; the offset off puts it on the VOR.
TEST_F(NavaidDiagramTest, TheStartLiesAtTheOffsetFromTheNavaid)
{
    Open<NavaidDiagram> d;
    d.setSize(QSizeF(800, 600));
    QSignalSpy location(&d, &NavaidDiagram::locationChanged);
    d.setNavaid(vor);
    d.setNavaid(vor);
    EXPECT_EQ(location.count(), 2);
    EXPECT_EQ(d.navaid(), vor);
    d.setOffsetBearing(QuantityValue(Units::DegreesTrue, 90.0));
    d.setOffsetDistance(QuantityValue(Units::NauticalMiles, 10.0));
    d.setHeading(QuantityValue(Units::DegreesTrue, 359.9));
    d.setOffsetEnabled(true);

    const KSGeod start = d.startPosition();
    const auto [azimuth, metres] = geodSolveInverse(kVor, start);
    EXPECT_NEAR(metres, 18520.0, 0.01);
    EXPECT_NEAR(azimuth, 90.0, 0.001);
    Drawing drawing = d.draw();
    ASSERT_EQ(drawing.lines.size(), 1u);
    EXPECT_LT(QLineF(drawing.lines[0].p1(), d.plane(kVor)).length(), 1e-6);
    EXPECT_LT(QLineF(drawing.lines[0].p2(), d.plane(start)).length(), 1e-6);
    ASSERT_EQ(drawing.symbolAt.size(), 1u);
    EXPECT_LT(metresBetween(drawing.symbolAt[0], start), 0.01);
    EXPECT_NEAR(drawing.symbolRotation[0], -1.0, 1e-9); // 359 degrees

    d.setOffsetEnabled(false);
    drawing = d.draw();
    EXPECT_TRUE(drawing.lines.empty());
    ASSERT_EQ(drawing.symbolAt.size(), 1u);
    EXPECT_LT(metresBetween(drawing.symbolAt[0], kVor), 0.01);

    // A free position is shown without a navaid.
    d.setGeod(kFix);
    EXPECT_EQ(d.navaid(), 0);
    EXPECT_LT(metresBetween(d.draw().symbolAt.at(0), kFix), 0.01);
}

// A row id without an object (or a cache that cannot load it) draws nothing on the map and
// never throws; another kind of object (a fix) shows its own position, as no navaid.
TEST_F(NavaidDiagramTest, ARowWithoutANavaidDrawsNothingOrItsPosition)
{
    const struct {
        const char* name;
        qlonglong id;
        bool drawn;
    } cases[] = {{"minus one", -1, false}, {"zero", 0, false}, {"no such row", 987654, false}, {"a fix", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open<NavaidDiagram> d;
        d.setSize(QSizeF(800, 600));
        d.setOffsetEnabled(true);
        d.setOffsetDistance(QuantityValue(Units::NauticalMiles, 5.0));
        d.setNavaid(vor);
        QSignalSpy location(&d, &NavaidDiagram::locationChanged);
        const qlonglong id = c.drawn ? qlonglong(fix) : c.id;
        EXPECT_NO_THROW(d.setNavaid(id));
        EXPECT_EQ(location.count(), 1);
        EXPECT_EQ(d.navaid(), 0);
        Drawing drawing;
        EXPECT_NO_THROW(drawing = d.draw());
        EXPECT_EQ(d.hasLocation(), c.drawn);
        EXPECT_EQ(drawing.lines.size(), c.drawn ? 1u : 0u);
        ASSERT_EQ(drawing.symbolAt.size(), c.drawn ? 1u : 0u);
        if (c.drawn) {
            EXPECT_LT(metresBetween(drawing.symbolAt[0], KSGeodesy::direct(kFix, 0.0, 9260.0)), 0.01);
        }
    }
}

} // namespace
