/*
 * Keeps one position, places the aircraft at it or at an offset from it, and draws both over the
 * base map. Both location setters end in showPosition, which recentres the map and has its bounds
 * refitted to the points collectBounds supplies. The start point is not stored: startPosition
 * works it out from the current offset for the bounds and again for each paint.
 */
#include "src/Launcher/location/navaid_diagram.hpp"

#include "src/Launcher/location/nav_lookup.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/math/geodesy.hpp"

#include <QPainter>
#include <QPen>

namespace {
constexpr double kReachM = 37040.0; // 20 nautical miles each way

// 5 nautical miles become 9.26 km and so 9260 m. A distance that does not convert gives 0, which
// leaves the offset point on the position itself.
double metres(const QuantityValue& distance)
{
    const QuantityValue km = distance.convertToUnit(Units::Kilometers);
    return km.isValid() ? km.value() * 1000.0 : 0.0;
}
} // namespace

NavaidDiagram::NavaidDiagram(QQuickItem* parent) : BaseDiagram(parent) {}

// Defined here because the header only forward-declares AVNavRecord, which m_navaid has to
// release.
NavaidDiagram::~NavaidDiagram() = default;

qlonglong NavaidDiagram::navaid() const { return m_navaid.valid() ? m_navaid->guid() : 0; }

void NavaidDiagram::setNavaid(qlonglong id)
{
    const AVPositionedRef pos = aerovane::launcher::loadPositionedOrEmpty(id);
    m_navaid = KSSharedPtr<AVNavRecord>(AVPositioned::isNavaidType(pos.get()) ? dynamic_cast<AVNavRecord*>(pos.get())
                                                                              : nullptr);
    showPosition(pos.valid() ? pos->geod() : KSGeod::fromDegM(0.0, 0.0, 0.0), pos.valid());
}

void NavaidDiagram::setGeod(const KSGeod& geod)
{
    m_navaid.clear();
    showPosition(geod, true);
}

void NavaidDiagram::showPosition(const KSGeod& geod, bool shown)
{
    m_geod = geod;
    m_mapCentre = geod;
    m_hasLocation = shown;
    refreshBounds(true);
    Q_EMIT locationChanged();
}

void NavaidDiagram::setHeading(const QuantityValue& heading)
{
    m_heading = heading;
    update();
    Q_EMIT offsetChanged();
}

void NavaidDiagram::setOffsetBearing(const QuantityValue& bearing)
{
    m_offsetBearing = bearing;
    update();
    Q_EMIT offsetChanged();
}

void NavaidDiagram::setOffsetEnabled(bool on)
{
    if (on == m_offsetEnabled)
        return;
    m_offsetEnabled = on;
    refreshBounds(true);
    Q_EMIT offsetChanged();
}

void NavaidDiagram::setOffsetDistance(const QuantityValue& distance)
{
    if (distance == m_offsetDistance)
        return;
    m_offsetDistance = distance;
    update();
    Q_EMIT offsetChanged();
}

KSGeod NavaidDiagram::startPosition() const
{
    if (!m_offsetEnabled)
        return m_geod;
    return KSGeodesy::direct(m_geod, m_offsetBearing.value(), metres(m_offsetDistance));
}

void NavaidDiagram::collectBounds()
{
    growBounds(geodToPlane(m_geod), 1.0);
    for (double course : {0.0, 90.0, 180.0, 270.0})
        growBounds(geodToPlane(KSGeodesy::direct(m_geod, course, kReachM)), 1.0);
    // The start point may lie outside the four points above: an offset of 30 nautical miles is
    // 55560 m against their 37040 m.
    if (m_offsetEnabled)
        growBounds(geodToPlane(startPosition()), 1.0);
}

void NavaidDiagram::paintOverlay(QPainter* painter)
{
    if (!m_hasLocation)
        return;
    const KSGeod start = startPosition();
    if (m_offsetEnabled) {
        QPen pen(Qt::green, 1);
        // The line's ends are in plane metres; a cosmetic pen stays one pixel wide at any zoom.
        pen.setCosmetic(true);
        painter->setPen(pen);
        painter->drawLine(geodToPlane(m_geod), geodToPlane(start));
    }
    drawAircraftSymbol(painter, start, int(m_heading.value()));
}
