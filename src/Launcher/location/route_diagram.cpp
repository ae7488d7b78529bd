/*
 * Turns the launcher's flight plan into a geometric path and draws it over the base diagram.
 * Signals from the plan's controller lead to rebuildPath, which replaces the path, returns the
 * active leg to 0 and refits the view. The path stays null when there is no controller or the
 * build throws, so the methods that use it test it first. Exceptions from the path become
 * warnings, and what could be read is still shown.
 */
#include "src/Navaids/route/route_path.hpp"

#include "src/Launcher/location/route_diagram.hpp"

#include "keelson/math/geodesy.hpp"

#include <QDebug>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <exception>

namespace {

// NaN and infinite coordinates fail here. Longitudes up to 360 either way pass, so 237 is accepted
// as well as -123.
bool knownPosition(const KSGeod& g)
{
    return std::isfinite(g.getLatitudeDeg()) && std::isfinite(g.getLongitudeDeg()) && std::abs(g.getLatitudeDeg()) <= 90.0
           && std::abs(g.getLongitudeDeg()) <= 360.0;
}

} // namespace

RouteDiagram::RouteDiagram(QQuickItem* parent) : BaseDiagram(parent) {}

// Defined here because the header only declares RoutePath, and unique_ptr needs the complete type
// to delete it.
RouteDiagram::~RouteDiagram() = default;

int RouteDiagram::numLegs() const
{
    if (!m_flightplan)
        return 0;
    return m_flightplan->flightPlan()->numLegs();
}

void RouteDiagram::setFlightplan(FlightPlanController* ctl)
{
    if (ctl == m_flightplan)
        return;
    if (m_flightplan)
        disconnect(m_flightplan, nullptr, this, nullptr);
    m_flightplan = ctl;
    emit flightplanChanged(ctl);
    if (ctl) {
        connect(ctl, &FlightPlanController::infoChanged, this, &RouteDiagram::rebuildPath);
        connect(ctl, &FlightPlanController::waypointsChanged, this, &RouteDiagram::rebuildPath);
    }
    rebuildPath();
}

void RouteDiagram::setIndex(int index)
{
    if (index == m_activeLegIndex)
        return;
    m_activeLegIndex = index;
    emit legIndexChanged(index);
}

void RouteDiagram::rebuildPath()
{
    // Dropped before the build, so a constructor that throws leaves no path of the former plan
    // behind.
    m_path.reset();
    if (m_flightplan) {
        try {
            m_path = std::make_unique<aerovane::RoutePath>(m_flightplan->flightPlan().get());
        } catch (const std::exception& e) {
            qWarning() << "route diagram: the route's path could not be built:" << e.what();
        }
    }
    // Goes through setIndex because setActiveLegIndex would refuse 0 for a plan without legs.
    setIndex(0);
    const int legs = numLegs();
    if (legs != m_numLegs) {
        m_numLegs = legs;
        emit numLegsChanged();
    }
    if (legs > 0)
        centreOnLeg(0);
    refreshBounds(true);
    update();
}

void RouteDiagram::centreOnLeg(int index)
{
    if (!m_path || index >= m_path->numEntries())
        return;
    try {
        // Half the leg's own length, counted from its start: a length of 5000 asks for the point
        // at 2500.
        const KSGeod centre = m_path->positionForDistanceFrom(index, 0.5 * m_path->distanceForIndex(index));
        if (knownPosition(centre))
            m_mapCentre = centre;
    } catch (const std::exception& e) {
        qWarning() << "route diagram: leg" << index << ":" << e.what();
    }
}

void RouteDiagram::setActiveLegIndex(int activeLegIndex)
{
    if (activeLegIndex == m_activeLegIndex)
        return;
    if (activeLegIndex < 0 || activeLegIndex >= numLegs()) {
        qWarning() << Q_FUNC_INFO << "invalid leg index" << activeLegIndex;
        return;
    }
    // Set before the refresh, since collectBounds reads the index to choose which leg to fit.
    setIndex(activeLegIndex);
    centreOnLeg(activeLegIndex);
    refreshBounds(true);
    update();
}

void RouteDiagram::collectBounds()
{
    if (!m_path)
        return;
    try {
        std::vector<KSGeod> points = m_path->pathForIndex(m_activeLegIndex);
        // The first leg has no path of its own (nothing comes before its waypoint; at most
        // the turn there): the view then shows the whole route rather than a point.
        const bool wholeRoute = m_activeLegIndex == 0 || points.size() < 2;
        for (int i = 0; wholeRoute && i < m_path->numEntries(); ++i)
            for (const KSGeod& g : m_path->pathForIndex(i))
                growBounds(geodToPlane(g), 1.0);
        for (const KSGeod& g : points)
            growBounds(geodToPlane(g), 1.0);
    } catch (const std::exception& e) {
        qWarning() << "route diagram: leg" << m_activeLegIndex << ":" << e.what();
    }
}

void RouteDiagram::paintOverlay(QPainter* painter)
{
    if (!m_flightplan || !m_path)
        return;
    QVector<QLineF> normal, active;
    // The leg count is read live but the path dates from the last rebuild, so the smaller count
    // keeps i valid for both.
    const int legs = std::min(numLegs(), m_path->numEntries());
    for (int i = 0; i < legs; ++i) {
        std::vector<KSGeod> points;
        try {
            points = m_path->pathForIndex(i);
        } catch (const std::exception& e) {
            qWarning() << "route diagram: leg" << i << ":" << e.what();
            continue;
        }
        QVector<QLineF>& into = i == m_activeLegIndex ? active : normal;
        // Four points give three lines; none or one gives no line.
        for (size_t p = 1; p < points.size(); ++p)
            into.append(QLineF(geodToPlane(points[p - 1]), geodToPlane(points[p])));
    }
    QPen pen(Qt::magenta, 2);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->drawLines(normal);
    pen.setColor(Qt::yellow);
    painter->setPen(pen);
    // Drawn last, so yellow stays on top where legs overlap.
    painter->drawLines(active);
}
