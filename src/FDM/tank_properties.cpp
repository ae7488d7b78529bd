/*
 * Stores a tank's fuel as a mass beside its density, capacity and unusable volume, and derives the
 * other units from these four values on each access. Writes convert to the stored unit and pass
 * through a clamp, so pounds, gallons and fractions of one tank cannot drift apart. Binding
 * exposes the accessors as properties, in an order that matters, and the list class binds a set of
 * tanks and adds totals summed afresh on each read.
 */
#include "src/FDM/tank_properties.hpp"

#include <cmath>
#include <limits>

namespace {

// The smallest positive normal double, not a rounding tolerance: as a divisor check it rejects
// zero and subnormal values, while any larger density or capacity is divided by as it is.
constexpr double kEpsilon = std::numeric_limits<double>::min();
constexpr double kM3ToGalUs = 264.17205235814845;
constexpr double kGalUsToM3 = 0.003785411784;
constexpr double kM3ToGalImp = 219.96924829908778;
constexpr double kGalImpToM3 = 0.00454609;
// The two pound factors are reciprocals to within rounding, as are the gallon pairs above, so a
// mass written in pounds reads back unchanged. Change both of a pair together.
constexpr double kKgToLb = 2.20462262;
constexpr double kLbToKg = 0.4535923703803783;

// Negative and not-a-number values become 0.
double nonNegative(double v) { return v > 0 ? v : 0.0; }

} // namespace

TankProperties::TankProperties(KSPropertyNode* node) : _tiedProperties(node) {}

TankProperties::~TankProperties() = default;

// Only the lower bound is enforced here: content is not limited to the capacity, so the normalized
// level can exceed 1.
void TankProperties::setContent_kg(double value) { _content_kg = nonNegative(value); }
void TankProperties::setDensity_kgpm3(double value) { _density_kgpm3 = nonNegative(value); }
void TankProperties::setCapacity_m3(double value) { _capacity_m3 = nonNegative(value); }
void TankProperties::setUnusable_m3(double value) { _unusable_m3 = nonNegative(value); }

// A new density changes the volume and leaves the mass: 80 kg is 0.1 m3 at 800 kg/m3 and 0.08 m3
// at 1000. At zero density the volume reads 0 although the mass is kept.
double TankProperties::getContent_m3() const { return _density_kgpm3 > kEpsilon ? _content_kg / _density_kgpm3 : 0.0; }
void TankProperties::setContent_m3(double value) { _content_kg = nonNegative(value * setterDensity()); }

double TankProperties::getContent_norm() const { return _capacity_m3 > kEpsilon ? getContent_m3() / _capacity_m3 : 0.0; }
// With a capacity of 0.4 m3 and a setter density of 800 kg/m3, a level of 0.5 stores 160 kg. The
// fraction itself is not kept, so a later capacity change alters the level read back, not the
// fuel.
void TankProperties::setContent_norm(double value) { _content_kg = nonNegative(value * _capacity_m3 * setterDensity()); }

double TankProperties::getDensity_ppg() const { return _density_kgpm3 * kKgToLb / kM3ToGalUs; }
// Pounds per US gallon: 6 becomes 6 * 0.45359 / 0.0037854, about 719 kg/m3.
void TankProperties::setDensity_ppg(double value) { _density_kgpm3 = nonNegative(value * kLbToKg / kGalUsToM3); }

double TankProperties::getContent_lbs() const { return _content_kg * kKgToLb; }
void TankProperties::setContent_lbs(double value) { _content_kg = nonNegative(value * kLbToKg); }

double TankProperties::getContent_gal_us() const { return getContent_m3() * kM3ToGalUs; }
void TankProperties::setContent_gal_us(double value) { _content_kg = nonNegative(value * kGalUsToM3 * setterDensity()); }

double TankProperties::getContent_gal_imp() const { return getContent_m3() * kM3ToGalImp; }
void TankProperties::setContent_gal_imp(double value) { _content_kg = nonNegative(value * kGalImpToM3 * setterDensity()); }

double TankProperties::getCapacity_gal_us() const { return _capacity_m3 * kM3ToGalUs; }
void TankProperties::setCapacity_gal_us(double value) { _capacity_m3 = nonNegative(value * kGalUsToM3); }

double TankProperties::getUnusable_gal_us() const { return _unusable_m3 * kM3ToGalUs; }
void TankProperties::setUnusable_gal_us(double value) { _unusable_m3 = nonNegative(value * kGalUsToM3); }

double TankProperties::getCapacity_gal_imp() const { return _capacity_m3 * kM3ToGalImp; }
void TankProperties::setCapacity_gal_imp(double value) { _capacity_m3 = nonNegative(value * kGalImpToM3); }

double TankProperties::getUnusable_gal_imp() const { return _unusable_m3 * kM3ToGalImp; }
void TankProperties::setUnusable_gal_imp(double value) { _unusable_m3 = nonNegative(value * kGalImpToM3); }

// Fuel exactly at the unusable volume counts as empty, and so does a tank whose density is zero,
// since its volume then reads 0.
bool TankProperties::getEmpty() const { return _unusable_m3 >= getContent_m3(); }

void TankProperties::bind()
{
    // Without a node nothing is tied, and the tank still works through its accessors.
    KSPropertyNode* node = _tiedProperties.getRoot();
    if (!node)
        return;
    using T = TankProperties;
    TiedPropertyList& t = _tiedProperties;
    // Capacities come first, so that a level given as a fraction of a capacity in gallons
    // finds the capacity in place (the fuel would be lost otherwise); then, as before, the
    // density before the levels, and the last level written wins.
    t.Tie("capacity-m3", this, &T::getCapacity_m3, &T::setCapacity_m3);
    t.Tie("capacity-gal_us", this, &T::getCapacity_gal_us, &T::setCapacity_gal_us);
    t.Tie("capacity-gal_imp", this, &T::getCapacity_gal_imp, &T::setCapacity_gal_imp);
    t.Tie("level-kg", this, &T::getContent_kg, &T::setContent_kg);
    t.Tie("density-kgpm3", this, &T::getDensity_kgpm3, &T::setDensity_kgpm3);
    t.Tie("unusable-m3", this, &T::getUnusable_m3, &T::setUnusable_m3);
    t.Tie("level-m3", this, &T::getContent_m3, &T::setContent_m3);
    t.Tie("level-norm", this, &T::getContent_norm, &T::setContent_norm);
    t.Tie("density-ppg", this, &T::getDensity_ppg, &T::setDensity_ppg);
    t.Tie("level-lbs", this, &T::getContent_lbs, &T::setContent_lbs);
    t.Tie("level-gal_us", this, &T::getContent_gal_us, &T::setContent_gal_us);
    t.Tie("level-gal_imp", this, &T::getContent_gal_imp, &T::setContent_gal_imp);
    t.Tie("unusable-gal_us", this, &T::getUnusable_gal_us, &T::setUnusable_gal_us);
    t.Tie("unusable-gal_imp", this, &T::getUnusable_gal_imp, &T::setUnusable_gal_imp);
    // Tied with a getter alone, because the flag follows from content and unusable volume.
    t.Tie("empty", this, &T::getEmpty);
}

void TankProperties::unbind() { _tiedProperties.Untie(); }

TankPropertiesList::TankPropertiesList(KSPropertyNode* fuelNode) : _tiedProperties(fuelNode)
{
    if (!fuelNode)
        return;
    int count = int(fuelNode->getChildren("tank").size());
    // With no tank nodes present, the count comes from the numtanks property, or is 8 when that is
    // absent; the loop below then creates the nodes.
    if (count == 0)
        count = fuelNode->getIntValue("numtanks", 8);
    // Tanks are held by pointer, so growth of the list leaves each one at its address, which the
    // ties made in its bind() rely on.
    for (int i = 0; i < count; ++i)
        _tanks.emplace_back(new TankProperties(fuelNode->getChild("tank", i, true)));
}

TankPropertiesList::~TankPropertiesList() = default;

void TankPropertiesList::bind()
{
    if (_tiedProperties.getRoot()) {
        using L = TankPropertiesList;
        TiedPropertyList& t = _tiedProperties;
        t.Tie("total-fuel-m3", this, &L::getTotalContent_m3);
        t.Tie("total-fuel-kg", this, &L::getTotalContent_kg);
        t.Tie("total-fuel-lbs", this, &L::getTotalContent_lbs);
        t.Tie("total-fuel-gal_us", this, &L::getTotalContent_gal_us);
        // A second name for the US gallon total, served by the same getter as the line above.
        t.Tie("total-fuel-gals", this, &L::getTotalContent_gal_us);
        t.Tie("total-fuel-gal_imp", this, &L::getTotalContent_gal_imp);
        t.Tie("total-fuel-norm", this, &L::getTotalContent_norm);
    }
    for (const auto& tank : _tanks)
        tank->bind();
}

void TankPropertiesList::unbind()
{
    for (const auto& tank : _tanks)
        tank->unbind();
    _tiedProperties.Untie();
}

double TankPropertiesList::getTotalContent_m3() const
{
    double sum = 0;
    for (const auto& tank : _tanks)
        sum += tank->getContent_m3();
    return sum;
}

double TankPropertiesList::getTotalContent_kg() const
{
    // Mass needs no density, so a tank with zero density still adds to this total while adding
    // nothing to the volume totals.
    double sum = 0;
    for (const auto& tank : _tanks)
        sum += tank->getContent_kg();
    return sum;
}

double TankPropertiesList::getTotalContent_lbs() const { return getTotalContent_kg() * kKgToLb; }
double TankPropertiesList::getTotalContent_gal_us() const { return getTotalContent_m3() * kM3ToGalUs; }
double TankPropertiesList::getTotalContent_gal_imp() const { return getTotalContent_m3() * kM3ToGalImp; }

double TankPropertiesList::getTotalContent_norm() const
{
    double capacity = 0;
    for (const auto& tank : _tanks)
        capacity += tank->getCapacity_m3();
    // Total volume over total capacity, not the mean of the tank levels: 0.2 of 0.4 m3 and 0.1 of
    // 0.1 m3 give 0.3 / 0.5 = 0.6, where the mean would be 0.75. No tanks, or no capacity, gives
    // 0.
    return capacity > kEpsilon ? getTotalContent_m3() / capacity : 0.0;
}
