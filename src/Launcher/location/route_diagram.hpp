#pragma once
// The map of the flight-plan route: over the background layers of the base diagram, every
// leg of the launcher's flight plan drawn along its geometric path in magenta and the active
// leg in yellow, the view fitted to the active leg.
//
// The path is built again whenever the controller's plan changes (its information or its
// legs); the active leg then returns to 0 and the view refits. A leg without a path of its own
// (the first) is shown with the whole route. Every change of the active
// index, including that return, is announced with `legIndexChanged`, and every change of the
// plan's legs with `numLegsChanged`, so the page's buttons and bindings follow.
//
// An index outside the legs is refused with the warning "invalid leg index" and changes
// nothing. A path that cannot be built draws no route; painting never throws. GUI thread only.
#include "src/Launcher/location/base_diagram.hpp"
#include "src/Launcher/location/flight_plan_controller.hpp"

#include <QPointer>

#include <memory>

namespace aerovane {
class RoutePath;
}

class RouteDiagram : public BaseDiagram
{
    Q_OBJECT
    Q_PROPERTY(FlightPlanController* flightplan READ flightplan WRITE setFlightplan NOTIFY flightplanChanged)
    Q_PROPERTY(int activeLegIndex READ activeLegIndex WRITE setActiveLegIndex NOTIFY legIndexChanged)
    Q_PROPERTY(int numLegs READ numLegs NOTIFY numLegsChanged)
public:
    explicit RouteDiagram(QQuickItem* parent = nullptr);
    ~RouteDiagram() override;

    FlightPlanController* flightplan() const { return m_flightplan; }
    void setFlightplan(FlightPlanController* ctl);
    int activeLegIndex() const { return m_activeLegIndex; }
    int numLegs() const;

public Q_SLOTS:
    void setActiveLegIndex(int activeLegIndex);

Q_SIGNALS:
    void flightplanChanged(FlightPlanController* flightplan);
    void legIndexChanged(int activeLegIndex);
    void numLegsChanged();

protected:
    void paintOverlay(QPainter* painter) override;
    void collectBounds() override;

private Q_SLOTS:
    void rebuildPath();

private:
    // The map centre halfway along a leg's path, when the path knows where that is.
    void centreOnLeg(int index);
    void setIndex(int index);

    QPointer<FlightPlanController> m_flightplan;
    std::unique_ptr<aerovane::RoutePath> m_path;
    int m_activeLegIndex = 0;
    int m_numLegs = 0;
};
