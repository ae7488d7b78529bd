#include "src/Launcher/location/tests/diagram_fixture.hpp"

#include "src/Launcher/location/location_map.hpp"
#include "src/Navaids/navrecord.hpp"

#include <QFontMetrics>
#include <QSignalSpy>

#include <cmath>

#include <gtest/gtest.h>

#include <set>

namespace {

using loctest::DiagramTest;
using loctest::TestDiagram;
using loctest::pixel;

class NavaidLayerTest : public DiagramTest
{
protected:
    void SetUp() override
    {
        DiagramTest::SetUp();
        open();
    }
    // `count` airports on a grid 6 km apart about the centre, the n-th with a runway of
    // 500 + 40 n metres; their ids in that order.
    std::vector<PositionedID> airportGrid(int count, const KSGeod& centre)
    {
        std::vector<PositionedID> ids;
        for (int n = 0; n < count; ++n) {
            const double east = (n % 7 - 3) * 6000.0;
            const double south = (n / 7 - 3) * 6000.0;
            const KSGeod pos = KSGeodesy::direct(KSGeodesy::direct(centre, 90.0, east), 180.0, south);
            ids.push_back(airport("X" + std::to_string(100 + n), "FIELD " + std::to_string(n), pos.getLongitudeDeg(),
                                  pos.getLatitudeDeg(), 500.0 + 40.0 * n));
        }
        return ids;
    }
    std::set<PositionedID> labelled(const TestDiagram& d) const
    {
        std::set<PositionedID> out;
        for (auto it = d.m_labelSlots.begin(); it != d.m_labelSlots.end(); ++it)
            out.insert(it.key());
        return out;
    }
};

// With more than 40 airports in range only the 40 with the longest runways are drawn; with
// fewer, all are; an airport the diagram hides is neither drawn nor labelled.
TEST_F(NavaidLayerTest, DrawsAtMostFortyAirportsLongestRunwaysFirst)
{
    const std::vector<PositionedID> ids = airportGrid(45, kCentre);
    auto d = diagram(1000, 800, {{-25000, -25000}, {25000, 25000}});
    d->render();
    EXPECT_EQ(labelled(*d), std::set<PositionedID>(ids.begin() + 5, ids.end()));

    const KSGeod elsewhere = KSGeod::fromDeg(-110.0, 49.19);
    const std::vector<PositionedID> few = airportGrid(39, elsewhere);
    auto all = diagram(1000, 800, {{-25000, -25000}, {25000, 25000}});
    all->m_mapCentre = elsewhere;
    all->hidePositioned(AVPositioned::loadById<AVPositioned>(few[20]));
    all->render();
    std::set<PositionedID> expected(few.begin(), few.end());
    expected.erase(few[20]);
    EXPECT_EQ(labelled(*all), expected);
}

// Labels: airports by their tidy names, other objects by ident, NDBs with kHz, VORs with MHz.
TEST_F(NavaidLayerTest, LabelTextsAndTheFixesShown)
{
    const KSGeod at = KSGeod::fromDeg(-123.1, 49.2);
    const PositionedID ndb = cache->insertNavaid(AVPositioned::NDB, "XX", "ABBOTSFORD NDB", at, 33800, 25, 0, 0, 0);
    const PositionedID vor = cache->insertNavaid(AVPositioned::VOR, "YVR", "VANCOUVER VORTAC", at, 11630, 130, 0, 0, 0);
    const PositionedID apt = airport("CYVR", "VANCOUVER INTL", -123.18, 49.19, 3000);
    const PositionedID fix = cache->insertFix("BLAKE", at);
    const struct {
        PositionedID id;
        const char* text;
    } labels[] = {{ndb, "XX\n338"}, {vor, "YVR\n116.3"}, {apt, "Vancouver International"}, {fix, "BLAKE"}};
    for (const auto& c : labels)
        EXPECT_EQ(TestDiagram::labelText(AVPositioned::loadById<AVPositioned>(c.id)), c.text);

    const struct {
        const char* ident;
        bool shown;
    } fixes[] = {{"ABC12", false}, {"AB1C2", true}, {"5020N", true}, {"ABCD", true}, {"AB123", false}};
    BaseDiagram::MapFilter filter;
    for (const auto& c : fixes) {
        AVPositioned p(0, AVPositioned::FIX, c.ident, at);
        EXPECT_EQ(filter.pass(&p), c.shown) << c.ident;
    }
    AVPositioned dme(0, AVPositioned::DME, "YVR", at);
    EXPECT_FALSE(filter.pass(&dme));
}

// A label first retries its place of the previous paint, then the places in order; with all
// eight taken it sits on its anchor's corner and blocks nothing.
TEST_F(NavaidLayerTest, LabelsKeepTheirPlaceAndAvoidEachOther)
{
    auto d = diagram(400, 300, {});
    const QRect anchor(100, 100, 20, 20);
    const QSize size(30, 10);
    int flags = 0;

    QRect r = d->placeLabel(1, anchor, size, flags);
    EXPECT_EQ(flags, int(Qt::TextWordWrap));
    EXPECT_EQ(r, d->labelPositioned(anchor, size, BaseDiagram::RightOf));
    EXPECT_EQ(r, QRect(123, 104, 30, 10));

    // Place 3 free last time: tried first again.
    d->clearTakenRects();
    d->m_labelSlots[2] = BaseDiagram::LeftOf;
    EXPECT_EQ(d->placeLabel(2, anchor, size, flags), QRect(66, 104, 30, 10));
    // Place 3 and 0 taken now: 3, then 0, 1 (above).
    d->clearTakenRects();
    d->takeRect(d->labelPositioned(anchor, size, BaseDiagram::LeftOf));
    d->takeRect(d->labelPositioned(anchor, size, BaseDiagram::RightOf));
    EXPECT_EQ(d->placeLabel(2, anchor, size, flags), QRect(94, 86, 30, 10));
    EXPECT_EQ(d->m_labelSlots.value(2), int(BaseDiagram::Above));

    // Every place taken.
    d->clearTakenRects();
    for (int p = 0; p < 8; ++p)
        d->takeRect(d->labelPositioned(anchor, size, BaseDiagram::LabelPosition(p)));
    const int before = d->m_takenRects.size();
    EXPECT_EQ(d->placeLabel(2, anchor, size, flags), QRect(anchor.topLeft(), size));
    EXPECT_EQ(d->m_takenRects.size(), before + 1); // the anchor only
    EXPECT_EQ(d->m_labelSlots.value(2), int(BaseDiagram::Above));

}

// Icons and labels land on the map: a VOR's icon at its position, its label in its colour.
TEST_F(NavaidLayerTest, NavaidsAreDrawnAtTheirPositions)
{
    const PositionedID vor = cache->insertNavaid(AVPositioned::VOR, "YVR", "VANCOUVER VOR", kCentre, 11630, 130, 0, 0, 0);
    auto d = diagram(400, 300, {{-3000, -3000}, {3000, 3000}});
    const QImage image = d->render();
    // The VOR icon's centre dot, in the map's blue, on the item centre.
    EXPECT_EQ(pixel(image, 200, 150), QColor(3, 131, 191));
    EXPECT_EQ(pixel(image, 30, 30), QColor(63, 63, 63));
    EXPECT_EQ(d->m_labelSlots.value(vor, -1), int(BaseDiagram::RightOf));
    // Its label takes the room of its two lines ("YVR", "116.3"), not of the wrap width.
    ASSERT_GE(d->m_takenRects.size(), 2);
    const QRect label = d->m_takenRects[1];
    const QFontMetrics metrics{QFont()};
    EXPECT_LT(label.width(), metrics.horizontalAdvance("116.3") + 8);
    EXPECT_GE(label.width(), metrics.horizontalAdvance("116.3"));
    EXPECT_GE(label.height(), 2 * metrics.height() - 2);
    EXPECT_LT(label.height(), 3 * metrics.height());

    // An airport whose hard runway spans 16 pixels or more is drawn as its runway plan about
    // the map centre: a blue strip with a white centre line.
    const KSGeod field = KSGeod::fromDeg(-120.0, 45.0);
    airport("XFLD", "PLAN FIELD", -120.0, 45.0, 3000.0);
    auto plan = diagram(400, 300, {{-3000, -3000}, {3000, 3000}});
    plan->m_mapCentre = field;
    const QImage planned = plan->render();
    EXPECT_EQ(pixel(planned, 260, 150), QColor(Qt::white));
    EXPECT_EQ(pixel(planned, 260, 147), QColor(3, 131, 191));
    EXPECT_EQ(pixel(planned, 260, 140), QColor(63, 63, 63));
}

// Labels are laid out once and drawn from their kept layout as QPainter::drawText draws the
// same text in the same rectangle: a two-line VOR label and an airport name wrapped at words.
TEST_F(NavaidLayerTest, LabelsLookAsDrawnTextInTheirRectangles)
{
    cache->insertNavaid(AVPositioned::VOR, "YVR", "VANCOUVER VOR", kCentre, 11630, 130, 0, 0, 0);
    const KSGeod south = KSGeodesy::direct(kCentre, 180.0, 1500.0);
    airport("XLNG", "LONG ESTUARY FIELD BY THE MANY RIVERS", south.getLongitudeDeg(), south.getLatitudeDeg(), 0.0);
    auto d = diagram(400, 400, {{-3000, -3000}, {3000, 3000}});
    d->render();
    const QImage image = d->render(); // the second paint draws from the kept layouts
    // Taken in drawing order: the airport's icon and label, then the VOR's.
    ASSERT_EQ(d->m_takenRects.size(), 4);
    const QRect labels[] = {d->m_takenRects[1], d->m_takenRects[3]};
    const char* texts[] = {"Long Estuary Field By The Many Rivers", "YVR\n116.3"};
    for (const QRect& label : labels) {
        ASSERT_TRUE(image.rect().contains(label));
        ASSERT_FALSE(label.intersects(d->m_takenRects[2])) << "no icon over a label";
    }
    EXPECT_GT(labels[0].height(), 2 * QFontMetrics(QFont()).height()) << "the name wraps";
    QImage expected = image;
    {
        QPainter painter(&expected);
        for (int i = 0; i < 2; ++i) {
            painter.fillRect(labels[i], QColor(63, 63, 63));
            painter.setPen(QColor(3, 131, 191));
            painter.drawText(labels[i], Qt::TextWordWrap, QString::fromUtf8(texts[i]));
        }
    }
    for (const QRect& label : labels) {
        int differing = 0;
        for (int y = label.top(); y <= label.bottom(); ++y)
            for (int x = label.left(); x <= label.right(); ++x)
                differing += image.pixel(x, y) != expected.pixel(x, y);
        EXPECT_EQ(differing, 0) << "label at " << label.x() << "," << label.y();
    }
}

} // namespace

namespace {

// The Location page's map centres on the object of a row id with 20 nm about it; a row id
// without an object shows the empty map about 0, 0 and reads back 0.
TEST_F(NavaidLayerTest, TheLocationMapCentresOnItsObject)
{
    const PositionedID cyvr = airport("CYVR", "VANCOUVER INTL", -123.18, 49.19, 3000);
    LocationMapDiagram map;
    map.setSize(QSizeF(400, 300));
    QSignalSpy changed(&map, &LocationMapDiagram::locationChanged);
    map.setGuidNumber(double(cyvr));
    EXPECT_EQ(map.guidNumber(), double(cyvr));
    EXPECT_EQ(map.ident(), "CYVR");
    EXPECT_NEAR(map.contentBounds().width(), 2 * 37040.0, 400.0);
    EXPECT_NEAR(map.contentBounds().center().x(), 0.0, 1.0);
    for (double bad : {0.0, 987654.0, double(NAN)}) {
        map.setGuidNumber(bad);
        EXPECT_EQ(map.guidNumber(), 0.0);
        EXPECT_EQ(map.ident(), "");
    }
    EXPECT_EQ(changed.count(), 4);
}

} // namespace
