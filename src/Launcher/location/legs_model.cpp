/*
 * Answers a view's questions about a flight plan one row at a time. Each data() call fetches the
 * leg by its index and works from three objects: the leg for track, distance and altitude, its
 * waypoint for label and type, and the waypoint's source for ident, name and frequency. rowCount()
 * and data() both take their bound from the plan, so the resets in setFlightPlan() and
 * waypointsChanged() are what keep an attached view in step with it.
 */
#include "src/Launcher/location/legs_model.hpp"

#include "src/Launcher/location/units.hpp"

#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/debug/logstream.hpp"

using aerovane::FlightPlan;
using aerovane::WayptRef;

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// Relies on the order of the type enumerators: a type from NDB to DME is taken to be an
// AVNavRecord, and the static_cast under FrequencyRole depends on that.
bool isNavRecord(const AVPositioned& pos) { return pos.type() >= AVPositioned::NDB && pos.type() <= AVPositioned::DME; }

} // namespace

LegsModel::LegsModel(QObject* parent) : QAbstractListModel(parent) {}

void LegsModel::setFlightPlan(const aerovane::FlightPlanRef& plan)
{
    // The plan is swapped between the begin and end calls, so a view never holds old rows against
    // the new plan.
    beginResetModel();
    m_plan = plan;
    endResetModel();
    emit numLegsChanged();
}

void LegsModel::waypointsChanged()
{
    beginResetModel();
    endResetModel();
    emit numLegsChanged();
}

int LegsModel::numLegs() const { return m_plan ? m_plan->numLegs() : 0; }

int LegsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : numLegs(); }

QVariant LegsModel::data(const QModelIndex& index, int role) const
{
    if (!m_plan || !index.isValid() || index.row() < 0 || index.row() >= m_plan->numLegs())
        return {};
    // An exception must not escape into the Qt view that asked, so a failing leg is logged and
    // gives an invalid value.
    try {
        const FlightPlan::LegRef leg = m_plan->legAtIndex(index.row());
        if (!leg)
            return {};
        const WayptRef& w = leg->waypoint();
        const AVPositionedRef source = w->source();
        const bool isVia = w->type() == "via";
        switch (role) {
        case LabelRole:
            if (isVia && source)
                return text(source->ident());
            return text(w->ident());
        case DistanceRole: return QVariant::fromValue(QuantityValue(Units::NauticalMiles, leg->distanceNm()));
        case TrackRole: return QVariant::fromValue(QuantityValue(Units::DegreesTrue, leg->courseDeg()));
        case ToRole:
            if (!source)
                return {};
            return text(source->ident());
        case ViaRole:
            // The type string "via" is what justifies the cast to Via.
            if (isVia) {
                const auto* via = static_cast<const aerovane::Via*>(w.get());
                if (via->airway())
                    return text(via->airway()->ident());
                return {};
            }
            if (w->flag(aerovane::WayptFlag::airway) && w->owner())
                return text(w->owner()->ident());
            return {};
        case WaypointTypeRole: return text(w->type());
        case ToNameRole: return source ? text(source->name()) : QString();
        case FrequencyRole:
            if (source && isNavRecord(*source)) {
                const auto* nav = static_cast<const AVNavRecord*>(source.get());
                // The stored number is in hundredths of the unit: 11030 becomes 110.3 MHz, and for
                // an NDB 36200 becomes 362 kHz.
                const Units::Type unit = source->type() == AVPositioned::NDB ? Units::FreqKHz : Units::FreqMHz;
                return QVariant::fromValue(QuantityValue(unit, nav->frequency() / 100.0));
            }
            // A row without a navaid still yields a QuantityValue here, not an invalid variant.
            return QVariant::fromValue(QuantityValue());
        case AltitudeFtRole: return leg->altitudeFt();
        case AltitudeTypeRole: return int(leg->altitudeRestriction());
        default: return {};
        }
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: leg " << index.row() << " of the flight plan: " << e.what());
        return {};
    }
}

QHash<int, QByteArray> LegsModel::roleNames() const
{
    return {{LabelRole, "label"},           {DistanceRole, "distance"}, {TrackRole, "track"},
            {ToRole, "to"},                 {ViaRole, "via"},           {WaypointTypeRole, "wpType"},
            {ToNameRole, "toName"},         {FrequencyRole, "frequency"}, {AltitudeFtRole, "altitudeFt"},
            {AltitudeTypeRole, "altitudeType"}};
}
