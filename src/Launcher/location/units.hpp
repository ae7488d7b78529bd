#pragma once
// Quantities with units, as the location and flight-plan pages show and edit them.
//
// `Units` carries the unit codes and the groups of units one edit field may offer;
// `QuantityValue` is a value and its unit, with conversions, a text form and a one-byte-tag
// stream form stored in launch configurations; `UnitsModel` is the list model behind an edit
// field's unit chooser. The per-unit table is constant data built at compile time.
//
// Conversions never throw: a pair without a rule gives an invalid quantity (unit NoUnits),
// also when it fails half-way through a two-step chain. Mach is taken as 667 knots (the
// launcher's fixed factor, not the ISA sea-level 661.47 kt).
// Everything here belongs to the GUI thread except QuantityValue, a plain value.
#include <QAbstractListModel>
#include <QDataStream>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QValidator>
#include <QVector>

class Units : public QObject
{
    Q_OBJECT
public:
    enum Type {
        NoUnits = 0,
        FeetMSL,
        FeetAGL,
        FeetAboveFieldElevation,
        FlightLevel,
        MetersMSL,
        Knots,
        Mach,
        KilometersPerHour,
        DegreesTrue,
        DegreesMagnetic,
        TimeUTC,
        TimeLocal,
        NauticalMiles,
        Kilometers,
        FreqMHz,
        FreqKHz,
    };
    Q_ENUM(Type)

    enum Mode {
        Altitude = 0,
        AltitudeIncludingAGL,
        AltitudeIncludingMeters,
        Speed,
        SpeedWithoutMach,
        Heading,
        Timezone,
        Distance,
        AltitudeIncludingMetersAndAboveField,
        HeadingOnlyTrue,
    };
    Q_ENUM(Mode)

    // Presentation data of one unit.
    struct Info {
        const char* shortName;
        const char* longName;
        const char* maxText;
        bool prefix;
        bool wraps;
        double min;
        double max;
        double step;
        int decimals;
    };
    static const Info& info(Type unit);        // NoUnits' row for a code outside the table
    static QVector<Type> unitsOf(Mode mode);   // empty for a mode outside the table
    static QString shortName(Type unit);       // translated
    static QString longName(Type unit);        // translated
};

class QuantityValue
{
    Q_GADGET
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(Units::Type unit READ unit WRITE setUnit)
public:
    QuantityValue() = default;
    QuantityValue(Units::Type unit, double value) : m_value(value), m_unit(unit) {}
    QuantityValue(Units::Type unit, int value) : m_value(value), m_unit(unit) {}

    double value() const { return m_value; }
    Units::Type unit() const { return m_unit; }
    void setValue(double v);
    void setUnit(Units::Type u) { m_unit = u; }

    Q_INVOKABLE QuantityValue convertToUnit(int u) const;
    Q_INVOKABLE QString toString() const;
    Q_INVOKABLE bool isValid() const { return m_unit != Units::NoUnits; }

    // Equal when the units match and the values agree to the unit's decimal places.
    bool operator==(const QuantityValue& other) const;
    bool operator!=(const QuantityValue& other) const { return !(*this == other); }

private:
    double m_value = 0.0;
    Units::Type m_unit = Units::NoUnits;
};

QDataStream& operator<<(QDataStream& out, const QuantityValue& q);
QDataStream& operator>>(QDataStream& in, QuantityValue& q);

Q_DECLARE_METATYPE(QuantityValue)

class UnitsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Units::Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(int numChoices READ numChoices NOTIFY modeChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(int selectedUnit READ selectedUnit WRITE setSelectedUnit NOTIFY selectionChanged)
    Q_PROPERTY(double minValue READ minValue NOTIFY selectionChanged)
    Q_PROPERTY(double maxValue READ maxValue NOTIFY selectionChanged)
    Q_PROPERTY(double stepSize READ stepSize NOTIFY selectionChanged)
    Q_PROPERTY(int numDecimals READ numDecimals NOTIFY selectionChanged)
    Q_PROPERTY(QString maxTextForMetrics READ maxTextForMetrics NOTIFY selectionChanged)
    Q_PROPERTY(QString shortText READ shortText NOTIFY selectionChanged)
    Q_PROPERTY(bool isPrefix READ isPrefix NOTIFY selectionChanged)
    Q_PROPERTY(bool wraps READ wraps NOTIFY selectionChanged)
    Q_PROPERTY(QValidator* validator READ validator NOTIFY selectionChanged)
public:
    enum Role {
        LongNameRole = Qt::UserRole + 1,
        IsPrefixRole,
        MinValueRole,
        MaxValueRole,
        StepSizeRole,
        DecimalPlacesRole,
        ValueDoesWrapRole,
    };

    explicit UnitsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Units::Mode mode() const { return m_mode; }
    int numChoices() const { return m_units.size(); }
    int selectedIndex() const { return m_selectedIndex; }
    int selectedUnit() const { return selected(); }
    double minValue() const { return Units::info(selected()).min; }
    double maxValue() const { return Units::info(selected()).max; }
    double stepSize() const { return Units::info(selected()).step; }
    int numDecimals() const { return Units::info(selected()).decimals; }
    QString maxTextForMetrics() const { return QString::fromUtf8(Units::info(selected()).maxText); }
    QString shortText() const { return Units::shortName(selected()); }
    bool isPrefix() const { return Units::info(selected()).prefix; }
    bool wraps() const { return Units::info(selected()).wraps; }
    // A new validator on each read, owned by the QML engine (JavaScript ownership).
    QValidator* validator() const;

    Q_INVOKABLE bool isUnitInMode(int unit) const;

public Q_SLOTS:
    void setMode(Units::Mode mode);
    void setSelectedIndex(int selectedIndex);
    void setSelectedUnit(int u);

Q_SIGNALS:
    void modeChanged(Units::Mode mode);
    void selectionChanged(int selectedIndex);

private:
    // The unit at the selected row; NoUnits when a mode change left the index beyond the list.
    Units::Type selected() const;

    Units::Mode m_mode = Units::Altitude;
    int m_selectedIndex = 0;
    QVector<Units::Type> m_units;
};
