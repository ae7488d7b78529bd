/*
 * Maps a carrier and the aircraft's start near it, with the carrier's position as the map centre.
 * The setters store a value and refresh or repaint the view; start position and heading are worked
 * out on demand from the stored switches, so bounds and painting use the same rule.
 */
#include "src/Launcher/location/carrier_diagram.hpp"

#include "keelson/math/geodesy.hpp"

#include <QPainter>
#include <QPen>

namespace {
constexpr double kReachM = 37040.0; // 20 nautical miles each way

// A value that does not convert to kilometres counts as 0, which puts an offset start on the
// carrier itself.
double metres(const QuantityValue& distance)
{
    const QuantityValue km = distance.convertToUnit(Units::Kilometers);
    return km.isValid() ? km.value() * 1000.0 : 0.0;
}
} // namespace

CarrierDiagram::CarrierDiagram(QQuickItem* parent) : BaseDiagram(parent) {}

void CarrierDiagram::setGeod(const KSGeod& geod)
{
    m_geod = geod;
    // Must precede the refresh, because the bounds are projected about this centre.
    m_mapCentre = geod;
    refreshBounds(true);
    Q_EMIT locationChanged();
}

void CarrierDiagram::setOffsetEnabled(bool on)
{
    if (on == m_offsetEnabled)
        return;
    m_offsetEnabled = on;
    refreshBounds(true);
    Q_EMIT offsetChanged();
}

void CarrierDiagram::setAbeam(bool on)
{
    if (on == m_abeam)
        return;
    m_abeam = on;
    refreshBounds(true);
    Q_EMIT offsetChanged();
}

void CarrierDiagram::setOffsetDistance(const QuantityValue& distance)
{
    if (distance == m_offsetDistance)
        return;
    m_offsetDistance = distance;
    update();
    Q_EMIT offsetChanged();
}

KSGeod CarrierDiagram::startPosition() const
{
    if (!m_offsetEnabled)
        return m_geod;
    return KSGeodesy::direct(m_geod, m_abeam ? 0.0 : kFinalBearingDeg, metres(m_offsetDistance));
}

int CarrierDiagram::startHeadingDeg() const
{
    if (!m_offsetEnabled)
        return 90;
    return m_abeam ? -90 : kFinalHeadingDeg;
}

void CarrierDiagram::collectBounds()
{
    growBounds(geodToPlane(m_geod), 1.0);
    // These points keep a square of about 74 km in view, with or without an offset.
    for (double course : {0.0, 90.0, 180.0, 270.0})
        growBounds(geodToPlane(KSGeodesy::direct(m_geod, course, kReachM)), 1.0);
    if (m_offsetEnabled)
        growBounds(geodToPlane(startPosition()), 1.0);
}

void CarrierDiagram::paintOverlay(QPainter* painter)
{
    const KSGeod start = startPosition();
    if (m_offsetEnabled) {
        QPen pen(Qt::green, 1);
        pen.setCosmetic(true);
        painter->setPen(pen);
        painter->drawLine(geodToPlane(m_geod), geodToPlane(start));
    }
    drawCarrierSymbol(painter, m_geod, 0);
    // Drawn last, so that on deck the aircraft lies over the carrier.
    drawAircraftSymbol(painter, start, startHeadingDeg());
}
