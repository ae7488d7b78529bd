#pragma once
// The list of a flight plan's legs for the flight-plan page: one row per leg with its label,
// airway, navaid name and frequency, altitude restriction, track and distance. Everything is
// read live from the plan; the model keeps no copy, so it is reset whenever the plan's legs
// change (the flight-plan controller tells it) or another plan is shown.
//
// A row outside the plan's legs, or a role the model does not know, gives an invalid value.
// GUI thread only.
#include "src/Navaids/route/flightplan.hpp"

#include <QAbstractListModel>

class LegsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int numLegs READ numLegs NOTIFY numLegsChanged)
public:
    enum Roles {
        LabelRole = Qt::DisplayRole,
        DistanceRole = Qt::UserRole,
        TrackRole,
        ToRole,
        ViaRole,
        WaypointTypeRole,
        ToNameRole,
        FrequencyRole,
        AltitudeFtRole,
        AltitudeTypeRole,
    };

    explicit LegsModel(QObject* parent = nullptr);

    // Shows another plan (never null).
    void setFlightPlan(const aerovane::FlightPlanRef& plan);
    const aerovane::FlightPlanRef& flightPlan() const { return m_plan; }
    // The plan's legs changed: the rows are read again.
    void waypointsChanged();

    int numLegs() const;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void numLegsChanged();

private:
    aerovane::FlightPlanRef m_plan;
};
