// A diagram whose content is a list of plane points, open to the tests, and the fixture of
// the diagram tests: an offscreen application and the navigation cache in a temporary folder.
#pragma once

// The cache fixture brings the property tree, which must come before Qt defines "slots".
#include "src/Navaids/tests/cache_fixture.hpp"

#include "src/Launcher/location/base_diagram.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/platform/process.hpp"

#include <QImage>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTransform>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace loctest {

// A diagram whose content is a list of plane points; its protected parts are open to the tests.
class TestDiagram : public BaseDiagram
{
public:
    using BaseDiagram::clearTakenRects;
    using BaseDiagram::growBounds;
    using BaseDiagram::hidePositioned;
    using BaseDiagram::labelPositioned;
    using BaseDiagram::labelText;
    using BaseDiagram::m_labelSlots;
    using BaseDiagram::m_mapCentre;
    using BaseDiagram::m_takenRects;
    using BaseDiagram::placeLabel;
    using BaseDiagram::refreshBounds;
    using BaseDiagram::takeRect;
    using BaseDiagram::viewTransform;

    std::vector<QPointF> content;
    double margin = 0.0;
    int overlays = 0;

    void press(QPointF at)
    {
        QMouseEvent e(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        mousePressEvent(&e);
    }
    void move(QPointF at)
    {
        QMouseEvent e(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        mouseMoveEvent(&e);
    }
    void wheel(QPoint angle)
    {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
        wheelEvent(&e);
    }
    // One paint into an image of the item's size, without antialiasing so probes are exact.
    QImage render()
    {
        QImage image(int(width()), int(height()), QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        paint(&painter);
        return image;
    }

protected:
    void collectBounds() override
    {
        for (const QPointF& p : content)
            growBounds(p, margin);
    }
    void paintOverlay(QPainter*) override { ++overlays; }
};

inline QColor pixel(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

// A paint device that keeps the lines drawn with one pen colour, in the painter's own
// coordinates (the diagram's plane metres), and where each pixmap (the map's symbols) was
// drawn: its centre in device pixels and its rotation in degrees clockwise.
class LineRecorder : public QPaintDevice
{
public:
    explicit LineRecorder(QColor colour) : m_engine(colour) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    struct Symbol {
        QPointF centre;
        double rotationDeg = 0.0;
    };
    const std::vector<QLineF>& lines() const { return m_engine.lines; }
    const std::vector<Symbol>& symbols() const { return m_engine.symbols; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return 800;
        case PdmHeight: return 600;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return 1 * QPaintDevice::devicePixelRatioFScale();
        default: return 0;
        }
    }

private:
    struct Engine : QPaintEngine {
        explicit Engine(QColor c) : QPaintEngine(AllFeatures), colour(c) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & DirtyPen)
                recording = state.pen().color() == colour;
            if (state.state() & DirtyTransform)
                transform = state.transform();
        }
        void drawLines(const QLineF* l, int n) override
        {
            if (recording)
                lines.insert(lines.end(), l, l + n);
        }
        void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override
        {
            const double angle = std::atan2(transform.m12(), transform.m11()) * 180.0 / M_PI;
            symbols.push_back({transform.map(r.center()), angle});
        }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        Type type() const override { return User; }
        QColor colour;
        bool recording = false;
        QTransform transform;
        std::vector<QLineF> lines;
        std::vector<Symbol> symbols;
    };
    mutable Engine m_engine;
};

// The geodesic from a to b by GeographicLib's own tool: its azimuth at a (degrees) and its
// length (metres); a length of -1 when the tool failed.
inline std::pair<double, double> geodSolveInverse(const KSGeod& a, const KSGeod& b)
{
    std::ostringstream in;
    in.precision(12);
    in << a.getLatitudeDeg() << " " << a.getLongitudeDeg() << " " << b.getLatitudeDeg() << " " << b.getLongitudeDeg();
    std::string out;
    if (keelson::platform::runProgram({"GeodSolve", "-i", "-p", "4", "--input-string", in.str()}, &out) != 0)
        return {0.0, -1.0};
    double azi1 = 0, azi2 = 0, s12 = -1;
    std::istringstream(out) >> azi1 >> azi2 >> s12;
    return {azi1, s12};
}

inline double geodSolveDistance(const KSGeod& a, const KSGeod& b) { return geodSolveInverse(a, b).second; }



class DiagramTest : public navtest::CacheTest
{
protected:
    static std::unique_ptr<TestDiagram> diagram(int w, int h, std::vector<QPointF> content, double margin = 0.0)
    {
        auto d = std::make_unique<TestDiagram>();
        d->setSize(QSizeF(w, h));
        d->m_mapCentre = kCentre;
        d->content = std::move(content);
        d->margin = margin;
        d->refreshBounds(true);
        return d;
    }

    // An airport with one hard runway of `lengthM` due east from its reference point.
    PositionedID airport(const std::string& ident, const std::string& name, double lon, double lat, double lengthM)
    {
        const KSGeod pos = KSGeod::fromDeg(lon, lat);
        const PositionedID id = cache->insertAirport(AVPositioned::AIRPORT, ident, name, pos);
        if (lengthM > 0.0) {
            NavDataCache::RunwayEnd west{"09", pos, 90.0, 0.0, 0.0};
            NavDataCache::RunwayEnd east{"27", KSGeodesy::direct(pos, 90.0, lengthM), 270.0, 0.0, 0.0};
            cache->insertRunwayPair(west, east, id, lengthM, 45.0, 1);
        }
        return id;
    }

    static constexpr KSGeod kCentre = KSGeod::fromDeg(-123.18, 49.19);
};

} // namespace loctest
