/*
 * Loads a navigation object by its row id and frames the map around it. setGuid stores the object,
 * the id and the centre before it refreshes the bounds, because collectBounds measures from that
 * centre.
 */
#include "src/Launcher/location/location_map.hpp"

#include "keelson/math/geodesy.hpp"
#include "src/Launcher/location/nav_lookup.hpp"

#include <cmath>

namespace {
constexpr double kReachM = 37040.0; // 20 nautical miles
}

LocationMapDiagram::LocationMapDiagram(QQuickItem* parent) : BaseDiagram(parent) {}

void LocationMapDiagram::setGuidNumber(double guid)
{
    // Converting a NaN, an infinity or a double beyond the 64-bit range to qint64 is undefined, so
    // such numbers become id 0, the same id setGuid keeps when nothing loads.
    setGuid(std::isfinite(guid) && std::abs(guid) < 9e18 ? qint64(guid) : 0);
}

void LocationMapDiagram::setGuid(qint64 guid)
{
    m_positioned = aerovane::launcher::loadPositionedOrEmpty(guid);
    m_guid = m_positioned.valid() ? guid : 0;
    m_mapCentre = m_positioned.valid() ? m_positioned->geod() : KSGeod::fromRad(0.0, 0.0);
    refreshBounds(true);
    emit locationChanged();
}

QString LocationMapDiagram::ident() const
{
    return m_positioned.valid() ? QString::fromStdString(m_positioned->ident()) : QString();
}

void LocationMapDiagram::collectBounds()
{
    growBounds(geodToPlane(m_mapCentre), 1.0);
    for (double course : {0.0, 90.0, 180.0, 270.0})
        growBounds(geodToPlane(KSGeodesy::direct(m_mapCentre, course, kReachM)), 1.0);
}
