/*
 * Answers questions about units from one constant table and builds value conversion, text,
 * streaming and the chooser model on top of it. A unit code is the index of its table row, and
 * info() does that lookup for the rest of the code. Altitude conversions meet in feet MSL and
 * speed conversions in knots, so convertToUnit() calls itself for pairs without a direct rule.
 * UnitsModel lists the units of its mode, and its selected row decides which limits, step and
 * validator an edit field gets.
 */
#include "src/Launcher/location/units.hpp"

#include <QCoreApplication>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QQmlEngine>
#include <QtDebug>

#include <cmath>

namespace {

// Rows stand in the order of Units::Type, since info() uses the enum value as the index; a unit
// added to the enum needs its row at the same position. The columns follow Units::Info: three
// texts, prefix, wraps, min, max, step, decimals.
const Units::Info unitTable[] = {
    {"", "", "", false, false, 0, 9999999, 1, 0},
    {"ft", "feet above sea-level (MSL)", "000000", false, false, -2000, 180000, 50, 0},
    {"ft AGL", "feet above ground level (AGL)", "000000", false, false, 0, 180000, 50, 0},
    {"ft above field", "feet above airfield", "000000", false, false, 0, 180000, 50, 0},
    {"FL", "Flight-level", "000", true, false, 0, 500, 5, 0},
    {"m", "meters above sea-level (MSL)", "000000", false, false, -500, 100000, 50, 0},
    {"kts", "Knots", "9999", false, false, 0, 999999, 10, 0},
    {"M", "Mach", "00.000", true, false, 0, 99, 0.05, 3},
    {"KM/H", "Kilometers/hour", "9999", false, false, 0, 999999, 10, 0},
    {"\u00b0True", "degrees true", "000", false, true, 0, 359, 5, 0},
    {"\u00b0Mag", "degrees magnetic", "000", false, true, 0, 359, 5, 0},
    {"UTC", "Universal coordinated time", "", false, false, 0, 9999999, 1, 0},
    {"Local", "Local time", "", false, false, 0, 9999999, 1, 0},
    {"Nm", "Nautical miles", "00000", false, false, 0, 999999, 1, 1},
    {"Km", "Kilometers", "00000", false, false, 0, 999999, 1, 1},
    {"MHz", "MHz", "00000", false, false, 105, 140, 0.025, 3},
    {"kHz", "kHz", "00000", false, false, 200, 400, 1, 0},
};
constexpr int unitCount = int(sizeof(unitTable) / sizeof(unitTable[0]));

// Knots per Mach: the launcher's fixed factor.
constexpr double knotsPerMach = 667.0;
constexpr double feetPerMeter = 3.2808398950131235;
constexpr double metersPerFoot = 0.3048;

const QuantityValue invalidQuantity;

} // namespace

const Units::Info& Units::info(Type unit)
{
    const int code = int(unit);
    // Codes arrive here unchecked, as setUnit() and the stream reader accept a number beyond the
    // enum, so the range test keeps the lookup inside the table.
    return (code >= 0 && code < unitCount) ? unitTable[code] : unitTable[0];
}

QVector<Units::Type> Units::unitsOf(Mode mode)
{
    switch (mode) {
    case Altitude: return {FeetMSL, FlightLevel};
    case AltitudeIncludingAGL: return {FeetMSL, FeetAGL, FlightLevel};
    case AltitudeIncludingMeters: return {FeetMSL, MetersMSL, FlightLevel};
    case Speed: return {Knots, Mach, KilometersPerHour};
    case SpeedWithoutMach: return {Knots, KilometersPerHour};
    case Heading: return {DegreesMagnetic, DegreesTrue};
    case Timezone: return {TimeLocal, TimeUTC};
    case Distance: return {NauticalMiles, Kilometers};
    case AltitudeIncludingMetersAndAboveField: return {FeetMSL, MetersMSL, FeetAboveFieldElevation};
    case HeadingOnlyTrue: return {DegreesTrue};
    }
    return {};
}

QString Units::shortName(Type unit)
{
    return QCoreApplication::translate("UnitsModel", info(unit).shortName);
}

QString Units::longName(Type unit)
{
    return QCoreApplication::translate("UnitsModel", info(unit).longName);
}

void QuantityValue::setValue(double v)
{
    if (std::isnan(v) || v != m_value)
        m_value = v;
}

QuantityValue QuantityValue::convertToUnit(int u) const
{
    const auto target = Units::Type(u);
    if (target == m_unit)
        return *this;
    if (m_unit == Units::NoUnits)
        return invalidQuantity;

    // The second step of a chain starts from the first step's result; a failed first step
    // leaves the whole chain invalid.
    auto via = [this, target](Units::Type middle) {
        const QuantityValue step = convertToUnit(middle);
        return step.isValid() ? step.convertToUnit(target) : invalidQuantity;
    };

    switch (target) {
    case Units::FeetMSL:
        switch (m_unit) {
        case Units::FlightLevel: return {target, m_value * 100.0};
        case Units::MetersMSL: return {target, m_value * feetPerMeter};
        // Neither ground nor field elevation is known here, so the number passes unchanged: 500 ft
        // AGL becomes 500 ft MSL.
        case Units::FeetAGL:
        case Units::FeetAboveFieldElevation: return {target, m_value};
        default: return invalidQuantity;
        }
    case Units::FeetAGL:
    case Units::FeetAboveFieldElevation: {
        const QuantityValue msl = convertToUnit(Units::FeetMSL);
        return msl.isValid() ? QuantityValue(target, msl.value()) : invalidQuantity;
    }
    case Units::FlightLevel:
        // Flight levels are whole hundreds, cut and not rounded: 12,550 ft gives FL125, and
        // converting back gives 12,500 ft.
        if (m_unit == Units::FeetMSL)
            return {target, std::trunc(m_value / 100.0)};
        return via(Units::FeetMSL);
    case Units::MetersMSL: {
        // Flight levels reach meters through feet: FL100 gives 10,000 ft, then 3,048 m. The inner
        // call cannot loop, because the FeetMSL case makes no further conversion.
        const QuantityValue msl = convertToUnit(Units::FeetMSL);
        return msl.isValid() ? QuantityValue(target, msl.value() * metersPerFoot) : invalidQuantity;
    }
    case Units::Knots:
        if (m_unit == Units::Mach)
            return {target, m_value * knotsPerMach};
        // Kilometers per hour go to meters per second and then to knots: 100 km/h is about 27.8
        // m/s, or 54 kt.
        if (m_unit == Units::KilometersPerHour)
            return {target, m_value * 0.2777777777777778 * 1.9438444924406046};
        return invalidQuantity;
    case Units::Mach:
        if (m_unit == Units::Knots)
            return {target, m_value / knotsPerMach};
        if (m_unit == Units::KilometersPerHour)
            return via(Units::Knots);
        return invalidQuantity;
    case Units::KilometersPerHour:
        if (m_unit == Units::Knots)
            return {target, m_value * 0.5144444444444445 * 3.6};
        // Only Mach gets through here: Mach 1 becomes 667 kt, then about 1,235 km/h. Other units
        // fail in the first step.
        return via(Units::Knots);
    case Units::DegreesTrue:
    case Units::DegreesMagnetic:
        // No magnetic variation is applied: 90 degrees true gives 90 degrees magnetic.
        if (m_unit == Units::DegreesTrue || m_unit == Units::DegreesMagnetic)
            return {target, m_value};
        return invalidQuantity;
    case Units::NauticalMiles:
        if (m_unit == Units::Kilometers)
            return {target, m_value * 0.0005399568034557235 * 1000.0};
        return invalidQuantity;
    case Units::Kilometers:
        if (m_unit == Units::NauticalMiles)
            return {target, m_value * 1852.0 * 0.001};
        return invalidQuantity;
    // Time and frequency targets, NoUnits and codes outside the enum end here. An equal unit or a
    // source without a unit has returned earlier, so neither logs the warning.
    default:
        qWarning() << Q_FUNC_INFO << "unhandled case:" << u << "from" << int(m_unit);
        return invalidQuantity;
    }
}

QString QuantityValue::toString() const
{
    if (m_unit == Units::NoUnits)
        return QStringLiteral("<no unit>");
    const Units::Info& info = Units::info(m_unit);
    // Units without decimals are cut toward zero, while the others are rounded by the formatting:
    // 120.9 kt reads "120kts", Mach 0.8 reads "M0.800".
    const QString number = info.decimals > 0
        ? QString::number(m_value, 'f', info.decimals)
        : QString::number(static_cast<qint64>(std::trunc(m_value)));
    const QString name = Units::shortName(m_unit);
    return info.prefix ? name + number : number + name;
}

bool QuantityValue::operator==(const QuantityValue& other) const
{
    if (m_unit != other.m_unit)
        return false;
    // Both values are scaled and cut before the comparison: Mach 0.8001 and 0.8009 both become 800
    // and are equal, while 0.7999 becomes 799 and differs from 0.8001.
    const double scale = std::pow(10.0, Units::info(m_unit).decimals);
    return std::trunc(m_value * scale) == std::trunc(other.m_value * scale);
}

QDataStream& operator<<(QDataStream& out, const QuantityValue& q)
{
    // The enum number itself is stored, so renumbering Units::Type would change the meaning of
    // saved data. A quantity without a unit is the tag byte alone.
    out << static_cast<qint8>(q.unit());
    if (q.unit() != Units::NoUnits)
        out << q.value();
    return out;
}

QDataStream& operator>>(QDataStream& in, QuantityValue& q)
{
    qint8 code = 0;
    in >> code;
    q.setUnit(Units::Type(code));
    // Mirrors the writer: no number follows tag 0, and reading one would eat the next item's
    // bytes. The old value of q then stays, under NoUnits.
    if (code != 0) {
        double v = 0.0;
        in >> v;
        q.setValue(v);
    }
    return in;
}

UnitsModel::UnitsModel(QObject* parent)
    : QAbstractListModel(parent), m_units(Units::unitsOf(Units::Altitude))
{
}

int UnitsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_units.size();
}

QVariant UnitsModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (row < 0 || row >= m_units.size())
        return {};
    const Units::Type unit = m_units.at(row);
    const Units::Info& info = Units::info(unit);
    switch (role) {
    case Qt::DisplayRole: return Units::shortName(unit);
    case LongNameRole: return Units::longName(unit);
    case IsPrefixRole: return info.prefix;
    case MinValueRole: return info.min;
    case MaxValueRole: return info.max;
    case StepSizeRole: return info.step;
    case DecimalPlacesRole: return info.decimals;
    case ValueDoesWrapRole: return info.wraps;
    default: return {};
    }
}

QHash<int, QByteArray> UnitsModel::roleNames() const
{
    return {{Qt::DisplayRole, "shortName"},  {LongNameRole, "longName"},
            {IsPrefixRole, "isPrefix"},       {MinValueRole, "minValue"},
            {MaxValueRole, "maxValue"},       {StepSizeRole, "stepSize"},
            {DecimalPlacesRole, "decimalPlaces"}, {ValueDoesWrapRole, "valueDoesWrap"}};
}

Units::Type UnitsModel::selected() const
{
    if (m_selectedIndex < 0 || m_selectedIndex >= m_units.size())
        return Units::NoUnits;
    return m_units.at(m_selectedIndex);
}

QValidator* UnitsModel::validator() const
{
    const Units::Type unit = selected();
    const Units::Info& info = Units::info(unit);
    QValidator* v = nullptr;
    if (info.decimals == 0) {
        // Times get no validator; their rows have no decimals, so this test must come before the
        // integer validator is built.
        if (unit == Units::TimeUTC || unit == Units::TimeLocal)
            return nullptr;
        v = new QIntValidator(int(info.min), int(info.max));
    } else {
        v = new QDoubleValidator(info.min, info.max, info.decimals);
    }
    // The validator has no parent, so the engine has to collect it; otherwise every read of the
    // property would leave an object behind.
    QQmlEngine::setObjectOwnership(v, QQmlEngine::JavaScriptOwnership);
    return v;
}

bool UnitsModel::isUnitInMode(int unit) const
{
    return m_units.contains(Units::Type(unit));
}

void UnitsModel::setMode(Units::Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit modeChanged(mode);
    beginResetModel();
    m_units = Units::unitsOf(mode);
    endResetModel();
}

void UnitsModel::setSelectedIndex(int selectedIndex)
{
    if (selectedIndex == m_selectedIndex || selectedIndex < 0 || selectedIndex >= m_units.size())
        return;
    m_selectedIndex = selectedIndex;
    emit selectionChanged(selectedIndex);
}

void UnitsModel::setSelectedUnit(int u)
{
    // The unit is looked up in the current mode's list, so the mode has to be set first; a unit
    // the mode lacks leaves the selection as it was.
    const int index = m_units.indexOf(Units::Type(u));
    if (index < 0) {
        qWarning() << Q_FUNC_INFO << "unit" << u << "not enabled for mode" << int(m_mode);
        return;
    }
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    emit selectionChanged(index);
}
