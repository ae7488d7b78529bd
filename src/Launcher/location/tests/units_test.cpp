/*
 * Pins down the launcher's quantities and its unit chooser. A QuantityValue pairs a unit with a
 * number, and the tests convert it, print it, compare it and stream it to bytes and back.
 * UnitsModel lists the units of a mode, keeps the selected index and answers for the unit at that
 * index with its decimals, text and validator. The mode has to be set before a unit is selected,
 * as a unit outside the mode is ignored.
 */
#include "src/Launcher/location/units.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// One table row: value in the unit from, converted to the unit to, must give expected in
// expectedUnit. Where no conversion exists, expectedUnit is NoUnits and the number is 0.
struct Conversion {
    Units::Type from;
    double value;
    Units::Type to;
    Units::Type expectedUnit;
    double expected;
};

TEST(QuantityValueTest, ConvertsBetweenUnits)
{
    // Flight levels are hundreds of feet cut toward zero: 35099 gives 350, and -150 gives -1, not
    // -2. Mach 1 is a fixed 667 knots, so 100 km/h is 100 / 1.852 / 667, about Mach 0.081.
    // Magnetic to true keeps the number, with no variation applied.
    const Conversion cases[] = {
        {Units::FeetMSL, 35000, Units::FlightLevel, Units::FlightLevel, 350},
        {Units::FeetMSL, 35099, Units::FlightLevel, Units::FlightLevel, 350},
        {Units::FeetMSL, -150, Units::FlightLevel, Units::FlightLevel, -1},
        {Units::FlightLevel, 350, Units::FeetMSL, Units::FeetMSL, 35000},
        {Units::MetersMSL, 0.3048, Units::FeetMSL, Units::FeetMSL, 1.0},
        {Units::FeetMSL, 1000, Units::MetersMSL, Units::MetersMSL, 304.8},
        {Units::FlightLevel, 100, Units::MetersMSL, Units::MetersMSL, 3048},
        {Units::FeetAGL, 500, Units::FeetAboveFieldElevation, Units::FeetAboveFieldElevation, 500},
        {Units::NauticalMiles, 10, Units::Kilometers, Units::Kilometers, 18.52},
        {Units::Kilometers, 18.52, Units::NauticalMiles, Units::NauticalMiles, 10},
        {Units::Knots, 100, Units::KilometersPerHour, Units::KilometersPerHour, 185.2},
        {Units::Mach, 1, Units::Knots, Units::Knots, 667},
        {Units::Mach, 1, Units::KilometersPerHour, Units::KilometersPerHour, 667 * 1.852},
        {Units::KilometersPerHour, 100, Units::Mach, Units::Mach, 100 / 1.852 / 667},
        {Units::DegreesMagnetic, 90, Units::DegreesTrue, Units::DegreesTrue, 90},
        {Units::Knots, 250, Units::Knots, Units::Knots, 250},
        // Pairs without a rule, also half-way through a chain, give no quantity.
        {Units::NoUnits, 5, Units::FeetMSL, Units::NoUnits, 0},
        {Units::Knots, 250, Units::FeetMSL, Units::NoUnits, 0},
        {Units::FeetMSL, 1000, Units::KilometersPerHour, Units::NoUnits, 0},
        {Units::Knots, 100, Units::FlightLevel, Units::NoUnits, 0},
        {Units::Knots, 100, Units::FeetAGL, Units::NoUnits, 0},
        {Units::Kilometers, 3, Units::MetersMSL, Units::NoUnits, 0},
        {Units::DegreesTrue, 3, Units::Mach, Units::NoUnits, 0},
        {Units::FeetMSL, 3000, Units::TimeUTC, Units::NoUnits, 0},
        {Units::FreqMHz, 115.3, Units::FreqKHz, Units::NoUnits, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.value << " -> " << c.to);
        const QuantityValue out = QuantityValue(c.from, c.value).convertToUnit(c.to);
        EXPECT_EQ(out.unit(), c.expectedUnit);
        // The tolerance grows with the number: 1e-9 up to 1, but 3.5e-5 for 35000.
        EXPECT_NEAR(out.value(), c.expected, 1e-9 * std::max(1.0, std::abs(c.expected)));
        // A failed conversion is told by isValid(), since its value of 0 could also be a real
        // quantity.
        EXPECT_EQ(out.isValid(), c.expectedUnit != Units::NoUnits);
    }
}

TEST(QuantityValueTest, TextForm)
{
    // Digits beyond the unit's decimals are cut, not rounded: 359.9 prints as 359 and -150.7 as
    // -150. Mach and flight level put their mark before the number.
    const struct { Units::Type unit; double value; const char* text; } cases[] = {
        {Units::FeetMSL, 1500, "1500ft"},
        {Units::FlightLevel, 350, "FL350"},
        {Units::Mach, 0.78, "M0.780"},
        {Units::FreqMHz, 115.3, "115.300MHz"},
        {Units::NauticalMiles, 12.34, "12.3Nm"},
        {Units::DegreesTrue, 359.9, "359\u00b0True"},
        {Units::FeetMSL, -150.7, "-150ft"},
        {Units::NoUnits, 3, "<no unit>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuantityValue(c.unit, c.value).toString().toStdString(), c.text);
}

TEST(QuantityValueTest, ComparesToTheUnitsDecimals)
{
    // Both numbers are cut to three decimals, giving 0.780; rounding would turn 0.7809 into 0.781
    // and make them differ.
    EXPECT_EQ(QuantityValue(Units::Mach, 0.7801), QuantityValue(Units::Mach, 0.7809));
    EXPECT_NE(QuantityValue(Units::Mach, 0.780), QuantityValue(Units::Mach, 0.781));
    EXPECT_EQ(QuantityValue(Units::FeetMSL, 1500.2), QuantityValue(Units::FeetMSL, 1500.9));
    // Equal numbers in different units are not equal.
    EXPECT_NE(QuantityValue(Units::FeetMSL, 1500), QuantityValue(Units::FeetAGL, 1500));
}

// Returns just the bytes that operator<< writes for q, as a QDataStream puts no header of its own
// before them.
QByteArray streamed(const QuantityValue& q)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << q;
    return bytes;
}

TEST(QuantityValueTest, StoredForm)
{
    // The first byte is the unit; the other eight are 1500 as a big-endian double. Without a unit,
    // the single byte 00 is all that is written, so changing this layout would break stored
    // configurations.
    EXPECT_EQ(streamed(QuantityValue(Units::FeetMSL, 1500)).toHex().toStdString(), "014097700000000000");
    EXPECT_EQ(streamed(QuantityValue()).toHex().toStdString(), "00");

    // Read back through a QVariant, as the launch configuration stores it.
    qRegisterMetaType<QuantityValue>("QuantityValue");
    // QVariant can only save and load a custom type whose stream operators are registered, so this
    // must come before the write below.
    qRegisterMetaTypeStreamOperators<QuantityValue>("QuantityValue");
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QVariant::fromValue(QuantityValue(Units::Mach, 0.78));
    }
    QDataStream in(bytes);
    QVariant back;
    in >> back;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(back.value<QuantityValue>().unit(), Units::Mach);
    EXPECT_DOUBLE_EQ(back.value<QuantityValue>().value(), 0.78);

    // A unit-less quantity keeps its old value; a short stream leaves the stream failed.
    QuantityValue kept(Units::Knots, 7);
    // After a unit byte of 0 no number follows, so the reader must stop there and leave the value
    // alone.
    QDataStream none(QByteArray(1, '\0'));
    none >> kept;
    EXPECT_EQ(kept.unit(), Units::NoUnits);
    EXPECT_EQ(kept.value(), 7);
    // The unit byte is followed by only four of the number's eight bytes.
    QDataStream cut(QByteArray::fromHex("0140977000"));
    QuantityValue partial;
    cut >> partial;
    EXPECT_NE(cut.status(), QDataStream::Ok);
}

TEST(UnitsModelTest, ModesAndSelection)
{
    UnitsModel model;
    // A new model already has a mode of two units, with feet MSL selected.
    EXPECT_EQ(model.numChoices(), 2);
    EXPECT_EQ(model.selectedUnit(), Units::FeetMSL);
    QSignalSpy modeSpy(&model, &UnitsModel::modeChanged);
    QSignalSpy selSpy(&model, &UnitsModel::selectionChanged);

    model.setMode(Units::Speed);
    EXPECT_EQ(modeSpy.count(), 1);
    EXPECT_EQ(model.numChoices(), 3);
    EXPECT_EQ(model.rowCount(), 3);
    model.setSelectedUnit(Units::Mach);
    // This must be an ASSERT, because the next line reads the first signal. The signal carries the
    // index, and Mach is at 1 among the speed units.
    ASSERT_EQ(selSpy.count(), 1);
    EXPECT_EQ(selSpy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(model.numDecimals(), 3);
    EXPECT_TRUE(model.isPrefix());
    // The caller owns the validator. It fits the unit selected at the time of the call, so the
    // test asks for a new one after each change.
    std::unique_ptr<QValidator> v(model.validator());
    auto* dv = qobject_cast<QDoubleValidator*>(v.get());
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(dv->bottom(), 0);
    EXPECT_EQ(dv->top(), 99);
    EXPECT_EQ(dv->decimals(), 3);

    // Validators refuse values outside the unit's range.
    model.setSelectedUnit(Units::Knots);
    std::unique_ptr<QValidator> iv(model.validator());
    int pos = 0;
    QString in = "250", neg = "-5";
    EXPECT_EQ(iv->validate(in, pos), QValidator::Acceptable);
    // The check is only for not Acceptable, because a Qt validator may answer Intermediate as well
    // as Invalid for a number out of range.
    EXPECT_NE(iv->validate(neg, pos), QValidator::Acceptable);
    QString over = "99.5";
    model.setSelectedUnit(Units::Mach);
    std::unique_ptr<QValidator> mv(model.validator());
    // 99.5 lies above Mach's top of 99.
    EXPECT_NE(mv->validate(over, pos), QValidator::Acceptable);

    // Selecting the selected unit again, or one outside the mode, changes nothing.
    const int before = selSpy.count();
    model.setSelectedUnit(Units::Mach);
    model.setSelectedUnit(Units::FeetAGL);
    // The speed mode has indices 0 to 2, so 7 is ignored.
    model.setSelectedIndex(7);
    EXPECT_EQ(selSpy.count(), before);
    EXPECT_EQ(model.selectedUnit(), Units::Mach);
    EXPECT_FALSE(model.isUnitInMode(Units::FeetAGL));

    // A mode with fewer units than the selected index reports no unit, never out of bounds.
    model.setSelectedUnit(Units::KilometersPerHour);
    // Changing the mode does not reset the index: the 2 of kilometres per hour stays and now
    // points past the end of the heading units.
    model.setMode(Units::HeadingOnlyTrue);
    EXPECT_EQ(model.selectedIndex(), 2);
    EXPECT_EQ(model.selectedUnit(), Units::NoUnits);
    EXPECT_EQ(model.shortText(), QString());
    model.setMode(Units::Timezone);
    model.setSelectedIndex(0);
    // Callers must allow for null: this unit has no validator.
    EXPECT_EQ(model.validator(), nullptr);
}

TEST(UnitsModelTest, Roles)
{
    UnitsModel model;
    model.setMode(Units::Distance);
    const QModelIndex km = model.index(1);
    EXPECT_EQ(model.data(km, Qt::DisplayRole).toString(), "Km");
    EXPECT_EQ(model.data(km, UnitsModel::LongNameRole).toString(), "Kilometers");
    EXPECT_EQ(model.data(km, UnitsModel::DecimalPlacesRole).toInt(), 1);
    EXPECT_EQ(model.data(km, UnitsModel::MaxValueRole).toDouble(), 999999);
    EXPECT_FALSE(model.data(km, Qt::DecorationRole).isValid());
    // A row past the end gives an invalid QVariant, just as a role the model does not know.
    EXPECT_FALSE(model.data(model.index(5), Qt::DisplayRole).isValid());
    // QML delegates read the data by these names, so renaming one breaks the pages that use it.
    EXPECT_EQ(model.roleNames().value(UnitsModel::ValueDoesWrapRole), "valueDoesWrap");
}

} // namespace
