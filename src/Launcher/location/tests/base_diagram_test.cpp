#include "src/Launcher/location/tests/diagram_fixture.hpp"

#include "src/Launcher/location/map_projection.hpp"
#include "src/Navaids/polyline.hpp"

#include "keelson/platform/process.hpp"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using loctest::DiagramTest;
using loctest::pixel;

// Each paint fits the collected bounds into the item with 32 pixels to spare on the limiting
// axis; the bounds centre is the item centre, and the scale stays within its limits.
TEST_F(DiagramTest, PaintFitsTheBoundsWithinTheScaleLimits)
{
    auto d = diagram(400, 300, {{-5000, -2000}, {5000, 2000}});
    QImage image = d->render();
    EXPECT_DOUBLE_EQ(d->pixelsPerMetre(), 336.0 / 10000.0);
    EXPECT_EQ(d->overlays, 1);
    EXPECT_EQ(pixel(image, 10, 10), QColor(63, 63, 63)); // no cache: background only
    const QPointF centre = d->viewTransform().map(d->contentBounds().center());
    EXPECT_DOUBLE_EQ(centre.x(), 200.0);
    EXPECT_DOUBLE_EQ(centre.y(), 150.0);

    struct Case {
        int w, h;
        std::vector<QPointF> content;
        double scale;
    } cases[] = {
        {400, 300, {}, BaseDiagram::kMaxScale},                              // bounds of no extent
        {60, 300, {{-5000, -5000}, {5000, 5000}}, BaseDiagram::kMinScale},   // smaller than the margin
        {64, 64, {}, BaseDiagram::kMaxScale},                                // 0 / 0
        {4000, 4000, {{-10, -10}, {10, 10}}, BaseDiagram::kMaxScale},        // would be 196.8
        {1000, 1000, {{-60000, 0}, {60000, 0}}, 936.0 / 120000.0},              // 120 km east-west
    };
    for (const Case& c : cases) {
        auto fitted = diagram(c.w, c.h, c.content);
        fitted->render();
        EXPECT_DOUBLE_EQ(fitted->pixelsPerMetre(), c.scale) << c.w << "x" << c.h;
    }
}

// Bounds start at the centre and only grow; a point 150 km off is dropped with a warning.
TEST_F(DiagramTest, BoundsGrowByPointsAndMarginsAndRefuseDistantPoints)
{
    auto d = diagram(400, 300, {{1000, 2000}}, 500.0);
    EXPECT_EQ(d->contentBounds(), QRectF(QPointF(0, 0), QPointF(1500, 2500)));

    static QStringList warnings;
    warnings.clear();
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
        if (type == QtWarningMsg)
            warnings << m;
    });
    d->growBounds(QPointF(150000, 0));
    d->growBounds(QPointF(NAN, 0));
    qInstallMessageHandler(previous);
    EXPECT_EQ(d->contentBounds(), QRectF(QPointF(0, 0), QPointF(1500, 2500)));
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].startsWith("Excessively distant point QPointF(150000,0)")) << warnings[0].toStdString();

    auto west = diagram(400, 300, {{-3000, -100}});
    EXPECT_TRUE(west->contentBounds().contains(QPointF(0, 0)));
    EXPECT_EQ(west->contentBounds(), QRectF(QPointF(-3000, -100), QPointF(0, 0)));
}

// One standard notch zooms; a turn of direction starts the count afresh; any wheel event,
// horizontal ones too, ends the fitted view.
TEST_F(DiagramTest, WheelNotchesZoomByStepsWithinTheLimits)
{
    struct Case {
        const char* what;
        std::vector<int> notches;
        double factor;
    } cases[] = {
        {"one notch in", {120}, 1.5},
        {"two notches in", {120, 120}, 2.25},
        {"one notch out", {-120}, 0.75},
        {"half notches", {60, 60}, 1.5},
        {"a turn of direction", {60, -60, 60}, 1.0},
        {"a half notch", {60}, 1.0},
    };
    for (const Case& c : cases) {
        auto d = diagram(400, 300, {{-5000, -5000}, {5000, 5000}});
        d->render();
        const double fitted = d->pixelsPerMetre();
        for (int dy : c.notches)
            d->wheel(QPoint(0, dy));
        EXPECT_FALSE(d->isAutoFit()) << c.what;
        EXPECT_NEAR(d->pixelsPerMetre(), fitted * c.factor, 1e-12) << c.what;
        d->render();
        EXPECT_NEAR(d->pixelsPerMetre(), fitted * c.factor, 1e-12) << c.what << " (kept by the paint)";
    }

    auto d = diagram(400, 300, {{-5000, -5000}, {5000, 5000}});
    d->wheel(QPoint(120, 0));
    EXPECT_FALSE(d->isAutoFit());
    for (int i = 0; i < 40; ++i)
        d->wheel(QPoint(0, 120));
    EXPECT_DOUBLE_EQ(d->pixelsPerMetre(), BaseDiagram::kMaxScale);
    for (int i = 0; i < 80; ++i)
        d->wheel(QPoint(0, -120));
    EXPECT_DOUBLE_EQ(d->pixelsPerMetre(), BaseDiagram::kMinScale);
}

// A drag moves the map with the pointer; resetZoom brings back the fitted, centred view.
TEST_F(DiagramTest, DragPansWithThePointerAndResetZoomRefits)
{
    auto d = diagram(400, 300, {{-5000, -2000}, {5000, 2000}});
    d->render();
    const double scale = d->pixelsPerMetre();
    const QPointF before = d->viewTransform().map(QPointF(1000, 1000));
    d->press(QPointF(100, 100));
    d->move(QPointF(130, 90));
    d->move(QPointF(150, 120));
    EXPECT_FALSE(d->isAutoFit());
    d->render();
    const QPointF after = d->viewTransform().map(QPointF(1000, 1000));
    EXPECT_NEAR(after.x() - before.x(), 50.0, 1e-9);
    EXPECT_NEAR(after.y() - before.y(), 20.0, 1e-9);
    EXPECT_DOUBLE_EQ(d->pixelsPerMetre(), scale);

    d->resetZoom();
    d->render();
    EXPECT_TRUE(d->isAutoFit());
    EXPECT_EQ(d->panOffset(), QPointF());
    EXPECT_DOUBLE_EQ(d->pixelsPerMetre(), scale);
    EXPECT_EQ(d->viewTransform().map(d->contentBounds().center()), QPointF(200, 150));
}

// Coastlines come from shapefiles (made here with ogr2ogr from GeoJSON) through the polyline
// index, and are drawn in the map's line colour over the background.
TEST_F(DiagramTest, CoastlinesFromShapefilesAreDrawnOverTheBackground)
{
    open();
    const std::string json = (tmp->path() / "coast.geojson").utf8Str();
    const std::string shp = (tmp->path() / "coast.shp").utf8Str();
    // A coast due east-west 1000 m south of the centre, and a short one far away.
    const double south = 49.19 - 1000.0 / 111200.0;
    std::ofstream(json) << "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{},"
                           "\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[-123.4,"
                        << south << "],[-122.9," << south << "]]}}]}";
    ASSERT_EQ(keelson::platform::runProgram({"ogr2ogr", "-f", "ESRI Shapefile", shp, json}), 0);
    std::string dump;
    ASSERT_EQ(keelson::platform::runProgram({"shpdump", shp}, &dump), 0);
    ASSERT_NE(dump.find("Shapefile Type: Arc"), std::string::npos) << dump;

    aerovane::PolyLineList lines;
    aerovane::SHPParser::parsePolyLines(KSPath(shp), aerovane::PolyLine::COASTLINE, lines, false);
    ASSERT_FALSE(lines.empty());
    aerovane::PolyLine::addAllToOctree(lines);

    auto d = diagram(400, 300, {{-4000, -4000}, {4000, 4000}});
    const QImage image = d->render();
    const QPointF coast =
        d->viewTransform().map(aerovane::launcher::geodToPlane(KSGeod::fromDeg(-123.18, south), kCentre));
    int coastRow = -1;
    for (int y = int(coast.y()) - 2; y <= int(coast.y()) + 2; ++y)
        if (pixel(image, 200, y) == QColor(64, 64, 255))
            coastRow = y;
    EXPECT_NE(coastRow, -1) << "no coastline near row " << coast.y();
    EXPECT_EQ(pixel(image, 200, 60), QColor(63, 63, 63));
}

} // namespace
