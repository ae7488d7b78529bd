// A diagram whose content is a list of plane points, open to the tests, and the fixture of
// the diagram tests: an offscreen application and the navigation cache in a temporary folder.
#pragma once

// The cache fixture brings the property tree, which must come before Qt defines "slots".
#include "src/Navaids/tests/cache_fixture.hpp"

#include "src/Launcher/location/base_diagram.hpp"

#include "keelson/math/geodesy.hpp"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <memory>
#include <string>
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
