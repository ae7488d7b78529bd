/*
 * Turns plane metres into a pannable, zoomable picture and leaves the content to subclasses. The
 * collected bounds give each paint its scale while auto-fit is on; scale, pan and the bounds'
 * centre then give the view transform. Dragging and the wheel switch auto-fit off, change pan or
 * scale and request a repaint. Each paint saves its transforms for the area query and the symbols,
 * which therefore have to run after that step.
 */
#include "src/Launcher/location/base_diagram.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "src/Launcher/location/map_projection.hpp"
#include "src/Launcher/location/nav_lookup.hpp"
#include "src/Navaids/polyline.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QWheelEvent>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

namespace {

constexpr double kMaxBoundsDistanceM = 100000.0;
// Both sides together: a fitted map keeps at least 32 pixels free at each edge, unless the scale
// is held at its lower limit.
constexpr int kFitMarginPx = 64;
constexpr int kWheelStep = 120;

const QColor kBackground(63, 63, 63);
const QColor kLineColour(64, 64, 255);
const QColor kUrbanColour(192, 192, 96);
const QColor kLakeColour(128, 128, 255);

double clampScale(double s) { return std::clamp(s, BaseDiagram::kMinScale, BaseDiagram::kMaxScale); }

int sign(int v) { return (v > 0) - (v < 0); }

// A cosmetic pen ignores the world transform; otherwise a width of 1 would mean one metre on the
// map.
QPen cosmeticPen(const QColor& colour, qreal width)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    return pen;
}

} // namespace

// The map icons are compiled into this library; a static library's resources are entered
// by hand (and outside any namespace).
static void initLocationResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(location_icons);
        return true;
    }();
    (void)done;
}

BaseDiagram::BaseDiagram(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    initLocationResources();
    setAcceptedMouseButtons(Qt::LeftButton);
    setFlag(ItemHasContents, true);
    setOpaquePainting(true);
    setAntialiasing(true);
}

BaseDiagram::~BaseDiagram() = default;

void BaseDiagram::resetZoom()
{
    m_autoFit = true;
    m_pixelsPerMetre = 1.0;
    m_pan = QPointF();
    update();
}

QPointF BaseDiagram::geodToPlane(const KSGeod& geod) const { return geodToPlane(geod, m_mapCentre); }

QPointF BaseDiagram::geodToPlane(const KSGeod& geod, const KSGeod& centre)
{
    return aerovane::launcher::geodToPlane(geod, centre);
}

KSGeod BaseDiagram::planeToGeod(const QPointF& plane, const KSGeod& centre)
{
    return aerovane::launcher::planeToGeod(plane, centre);
}

void BaseDiagram::growRect(QRectF& rect, const QPointF& p)
{
    if (p.x() < rect.left())
        rect.setLeft(p.x());
    else if (p.x() > rect.right())
        rect.setRight(p.x());
    if (p.y() < rect.top())
        rect.setTop(p.y());
    else if (p.y() > rect.bottom())
        rect.setBottom(p.y());
}

void BaseDiagram::growBounds(const QPointF& point, double margin)
{
    // The distance is taken from the centre of the bounds so far, so the order of the points can
    // decide whether a far one is kept.
    const QPointF offset = point - m_contentBounds.center();
    const double d = std::hypot(offset.x(), offset.y());
    // A non-finite point would poison the bounds for good: it is as distant as it gets.
    if (!(d <= kMaxBoundsDistanceM)) {
        qWarning() << "Excessively distant point" << point << d;
        return;
    }
    if (margin > 0.0) {
        growRect(m_contentBounds, point - QPointF(margin, margin));
        growRect(m_contentBounds, point + QPointF(margin, margin));
    } else {
        growRect(m_contentBounds, point);
    }
}

void BaseDiagram::refreshBounds(bool refit)
{
    // A null rectangle lies at (0, 0), the plane position of the map centre, and points only
    // extend it. The map centre therefore stays inside the bounds even when no point is added.
    m_contentBounds = QRectF();
    collectBounds();
    if (refit) {
        m_autoFit = true;
        m_pixelsPerMetre = 1.0;
        m_pan = QPointF();
    }
    update();
}

// QTransform applies the last call first: a point is taken relative to the bounds' centre, shifted
// by the pan in metres, scaled, then moved to the item's middle. With the pan inside the scale,
// zooming keeps the same plane point in the middle.
QTransform BaseDiagram::viewTransform() const
{
    QTransform t;
    t.translate(width() * 0.5, height() * 0.5);
    t.scale(m_pixelsPerMetre, m_pixelsPerMetre);
    t.translate(m_pan.x(), m_pan.y());
    const QPointF c = m_contentBounds.center();
    t.translate(-c.x(), -c.y());
    return t;
}

void BaseDiagram::paintOverlay(QPainter*) {}

void BaseDiagram::collectBounds() {}

void BaseDiagram::paint(QPainter* painter)
{
    const int w = int(width());
    const int h = int(height());
    painter->fillRect(QRect(0, 0, w, h), kBackground);

    // The tighter axis decides. For bounds of 1200 by 400 m in an item of 664 by 464 pixels, sx is
    // 600 / 1200 = 0.5 and sy is 400 / 400 = 1, so the scale is 0.5 pixels per metre.
    if (m_autoFit) {
        const double sx = (width() - kFitMarginPx) / m_contentBounds.width();
        const double sy = (height() - kFitMarginPx) / m_contentBounds.height();
        // Bounds of no extent give infinities, and an item smaller than the margin negative
        // scales: both end at the limits, never at NaN.
        double s = std::min(sx, sy);
        if (std::isnan(s))
            s = kMaxScale;
        m_pixelsPerMetre = clampScale(s);
    }

    // Read before the world transform is replaced, because afterwards it would include the view.
    // Symbols draw under it alone.
    m_deviceXform = painter->deviceTransform();
    m_viewXform = viewTransform();
    painter->setWorldTransform(m_viewXform * m_deviceXform);
    // Cached plane positions serve one paint only, since the map centre may change before the
    // next.
    m_planeCache.clear();

    paintGeography(painter);
    drawNavLayer(painter);
    paintOverlay(painter);
}

void BaseDiagram::visibleArea(KSGeod& centre, double& rangeNm) const
{
    const QTransform inverse = m_viewXform.inverted();
    const QRect item(0, 0, int(width()), int(height()));
    const KSGeod topLeft = planeToGeod(inverse.map(item.topLeft()), m_mapCentre);
    centre = planeToGeod(inverse.map(item.center()), m_mapCentre);
    const KSGeod bottomRight = planeToGeod(inverse.map(item.bottomRight()), m_mapCentre);
    rangeNm = std::max(KSGeodesy::distanceNm(centre, bottomRight), KSGeodesy::distanceNm(centre, topLeft));
}

void BaseDiagram::paintGeography(QPainter* painter)
{
    if (!aerovane::launcher::navCacheOpen())
        return;
    KSGeod centre;
    double rangeNm = 0.0;
    visibleArea(centre, rangeNm);
    if (!std::isfinite(rangeNm) || !centre.isValid())
        return;

    auto project = [this](const aerovane::PolyLineRef& line) {
        QPolygonF points;
        points.reserve(int(line->pointCount()));
        for (unsigned int i = 0; i < line->pointCount(); ++i)
            points.append(geodToPlane(line->pointAt(i)));
        return points;
    };
    auto stroke = [&](aerovane::PolyLine::Type type) {
        painter->setPen(cosmeticPen(kLineColour, 1));
        painter->setBrush(Qt::NoBrush);
        for (const aerovane::PolyLineRef& line : aerovane::PolyLine::linesNear(centre, rangeNm, type))
            painter->drawPolyline(project(line));
    };
    auto fill = [&](aerovane::PolyLine::Type type, const QColor& colour) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        for (const aerovane::PolyLineRef& line : aerovane::PolyLine::linesNear(centre, rangeNm, type))
            painter->drawPolygon(project(line), Qt::OddEvenFill);
    };

    // Each layer covers the one before: rivers stay visible across urban areas, and lakes hide the
    // river lines inside them. An exception skips the remaining layers, but the paint goes on with
    // the navaids.
    try {
        stroke(aerovane::PolyLine::COASTLINE);
        fill(aerovane::PolyLine::URBAN, kUrbanColour);
        stroke(aerovane::PolyLine::RIVER);
        fill(aerovane::PolyLine::LAKE, kLakeColour);
    } catch (const std::exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN, "launcher map: geography not drawn: " << e.what());
    }
    // The fills leave a brush set, which would otherwise fill closed shapes drawn by later layers.
    painter->setBrush(Qt::NoBrush);
}

// The position is mapped through the view by hand and the pixmap drawn under the device transform
// alone, so its size does not change with the zoom. Translating before rotating turns the symbol
// about its own position.
void BaseDiagram::drawSymbol(QPainter* painter, const KSGeod& geod, int headingDeg, const QString& resource)
{
    const QPointF at = m_viewXform.map(geodToPlane(geod));
    const QPixmap pixmap(resource);
    painter->save();
    painter->setWorldTransform(m_deviceXform);
    painter->translate(at);
    painter->rotate(headingDeg);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Centred on the position itself: an integer rectangle's centre lies half a pixel off
    // for even sizes, and a whole pixel once moved.
    const QRectF r(-pixmap.width() / 2.0, -pixmap.height() / 2.0, pixmap.width(), pixmap.height());
    painter->drawPixmap(r, pixmap, QRectF(pixmap.rect()));
    painter->restore();
}

void BaseDiagram::drawAircraftSymbol(QPainter* painter, const KSGeod& geod, int headingDeg)
{
    drawSymbol(painter, geod, headingDeg, QStringLiteral(":/airplane-icon"));
}

void BaseDiagram::drawCarrierSymbol(QPainter* painter, const KSGeod& geod, int headingDeg)
{
    drawSymbol(painter, geod, headingDeg, QStringLiteral(":/svg/aircraft-carrier"));
}

// Objects are compared by address, so hiding the same one twice keeps a single entry; an empty
// reference is ignored.
void BaseDiagram::hidePositioned(const AVPositionedRef& pos)
{
    if (!pos.valid())
        return;
    for (const AVPositionedRef& hidden : m_hidden)
        if (hidden.get() == pos.get())
            return;
    m_hidden.append(pos);
}

void BaseDiagram::clearHiddenPositioned() { m_hidden.clear(); }

void BaseDiagram::mousePressEvent(QMouseEvent* event)
{
    if (!hasActiveFocus())
        forceActiveFocus();
    m_lastPointer = QPointF(event->pos());
    event->accept();
}

void BaseDiagram::mouseMoveEvent(QMouseEvent* event)
{
    m_autoFit = false;
    const QPointF position(event->pos());
    // Dividing by the scale turns pixels into metres, so the map follows the pointer: 30 pixels at
    // 0.5 pixels per metre add 60 m.
    m_pan += (position - m_lastPointer) / m_pixelsPerMetre;
    m_lastPointer = position;
    update();
}

void BaseDiagram::wheelEvent(QWheelEvent* event)
{
    m_autoFit = false;
    const int dy = event->angleDelta().y();
    if (dy == 0)
        return;
    // Small deltas add up to a notch: three events of 40 give one zoom step, at the third. Turning
    // the other way first drops what was collected, so a reversal does not have to work it off.
    if (sign(m_wheelRemainder) != sign(dy))
        m_wheelRemainder = 0;
    m_wheelRemainder += dy;
    // One standard notch (120) is one step.
    if (m_wheelRemainder >= kWheelStep) {
        m_pixelsPerMetre *= 1.5;
        m_wheelRemainder = 0;
    } else if (m_wheelRemainder <= -kWheelStep) {
        m_pixelsPerMetre *= 0.75;
        m_wheelRemainder = 0;
    }
    m_pixelsPerMetre = clampScale(m_pixelsPerMetre);
    update();
}
