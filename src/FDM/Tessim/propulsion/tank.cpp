/*
 * Builds a tank from its XML element, then keeps its percentage, inertias and temperature in step
 * with its contents. The constructor reads the values, checks them against each other, derives the
 * grain geometry if there is one, and ties the properties last. After that, contents change
 * through drawing, filling, setting or resetting, and each of these paths ends by refreshing the
 * percentage and the inertias, which are stored rather than computed on demand. The per-step
 * update feeds the external flow through the same drawing and filling methods before it exchanges
 * heat.
 */
#include "src/FDM/Tessim/propulsion/tank.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>

namespace Tessim {

namespace {
// Contents are kept in lbs but the inertias need mass: 100 lbs become about 3.108 slugs.
constexpr double kLbsToSlugs = 0.031080949743067778;
constexpr double kKgM2ToSlugFt2 = 0.737562149;
} // namespace

AVTank::AVTank(AVFDMExec* exec, Element* el, int tankNumber) : TankNumber(tankNumber)
{
    TypeName = el->GetAttribute("type");
    if (TypeName == "FUEL")
        TankType = ttFuel;
    else if (TypeName == "OXIDIZER")
        TankType = ttOxidizer;

    if (Element* loc = el->FindChild("location"))
        vXYZ = loc->FindElementVectorInUnit("IN");
    else
        std::cerr << el->SourceLocation() << "No location found for this tank." << std::endl;
    // Without a drain location the two points coincide, so the centre of gravity stays put as the
    // tank empties.
    vXYZ_drain = vXYZ;
    if (Element* drain = el->FindChild("drain_location"))
        vXYZ_drain = drain->FindElementVectorInUnit("IN");
    if (el->FindChild("radius"))
        Radius = el->FindElementValueInUnit("radius", "IN");
    if (el->FindChild("inertia_factor"))
        InertiaFactor = el->FindElementNumber("inertia_factor");
    if (el->FindChild("capacity"))
        Capacity = el->FindElementValueInUnit("capacity", "LBS");
    if (el->FindChild("contents"))
        InitialContents = Contents = el->FindElementValueInUnit("contents", "LBS");
    if (el->FindChild("unusable-volume"))
        UnusableVolume = el->FindElementValueInUnit("unusable-volume", "GAL");
    // Read as a bare number; the conversion further down treats it as Fahrenheit.
    if (el->FindChild("temperature"))
        InitialTemperature = Temperature = el->FindElementNumber("temperature");
    if (el->FindChild("standpipe"))
        InitialStandpipe = Standpipe = el->FindElementValueInUnit("standpipe", "LBS");
    if (el->FindChild("priority"))
        InitialPriority = static_cast<int>(el->FindElementNumber("priority"));
    if (el->FindChild("density"))
        Density = el->FindElementValueInUnit("density", "LBS/GAL");
    // The element's type attribute tells fuel from oxidizer, while this child of the same name
    // picks an entry of the density table.
    std::string fuelType;
    if (el->FindChild("type"))
        fuelType = el->FindElementText("type");

    // Goes through the setter because it also derives Selected: a priority of zero or less
    // deselects the tank.
    SetPriority(InitialPriority);
    if (Contents < 0.0 || Capacity < 0.0 || UnusableVolume < 0.0)
        throw el->Error("Tank capacity, contents and unusable volume must not be negative for tank " +
                        std::to_string(TankNumber));
    // Capacity is the divisor of the fill percentage and of the current location, so it must not
    // stay zero.
    if (Capacity == 0.0) {
        std::cerr << el->SourceLocation() << "Tank capacity must not be zero. Reset to 0.00001 lbs!" << std::endl;
        Capacity = 0.00001;
        Contents = 0.0;
    }
    // At the default 6.6 lbs/gal, 10 unusable gallons weigh 66 lbs, and a capacity of exactly 66
    // is refused too. Contents below that amount only earn a warning.
    const double unusable = Density * UnusableVolume;
    if (Capacity <= unusable)
        throw el->Error("Tank capacity (" + std::to_string(Capacity) + " lbs) is lower than the amount of unusable fuel (" +
                        std::to_string(unusable) + " lbs) for tank " + std::to_string(TankNumber) +
                        "! Did you accidentally swap unusable and capacity?");
    if (Capacity < Contents)
        throw el->Error("Tank content (" + std::to_string(Contents) + " lbs) is greater than tank capacity (" +
                        std::to_string(Capacity) + " lbs) for tank " + std::to_string(TankNumber) +
                        "! Did you accidentally swap contents and capacity?");
    if (unusable > Contents)
        std::cerr << el->SourceLocation() << "Tank content (" << Contents
                  << " lbs) is lower than the amount of unusable fuel (" << unusable << " lbs) for tank "
                  << TankNumber << std::endl;
    SetPctFull();

    if (Element* grain = el->FindChild("grain_config")) {
        GrainTypeName = grain->GetAttribute("type");
        if (GrainTypeName == "CYLINDRICAL")
            GrainType = gtCylindrical;
        else if (GrainTypeName == "ENDBURNING")
            GrainType = gtEndBurning;
        else if (GrainTypeName == "FUNCTION") {
            GrainType = gtFunction;
            // Each row points at the members of one axis, so one loop fills three unit factors and
            // three functions.
            struct Axis { const char* name; double* unit; KSSharedPtr<AVFunction>* f; };
            for (const Axis& a : {Axis{"ixx", &ixxUnit, &function_ixx}, Axis{"iyy", &iyyUnit, &function_iyy},
                                  Axis{"izz", &izzUnit, &function_izz}}) {
                Element* axis = grain->FindChild(a.name);
                Element* fn = axis ? axis->FindChild("function") : nullptr;
                // ComputeInertias calls all three functions without a null check and relies on
                // this throw.
                if (!fn)
                    throw grain->Error("For tank " + std::to_string(TankNumber) +
                                       " and when grain_config is specified an " + a.name +
                                       " must be specified when the FUNCTION grain type is specified.");
                if (axis->GetAttribute("unit") == "KG*M2")
                    *a.unit = kKgM2ToSlugFt2;
                *a.f = new AVFunction(exec, fn, "");
            }
        }
        if (grain->FindChild("length"))
            Length = grain->FindElementValueInUnit("length", "IN");
        if (grain->FindChild("bore_diameter"))
            InnerRadius = grain->FindElementValueInUnit("bore_diameter", "IN") / 2.0;
        constexpr double pi = std::numbers::pi;
        switch (GrainType) {
        case gtCylindrical:
            if (Radius <= InnerRadius)
                throw grain->Error("The bore diameter should be smaller than the total grain diameter!");
            // Cubic inches of a hollow cylinder: length 10, radius 2 and bore radius 1 give 10π(4
            // − 1), about 94.2.
            Volume = Length * pi * (Radius * Radius - InnerRadius * InnerRadius);
            break;
        case gtEndBurning:
            Volume = Length * pi * Radius * Radius;
            break;
        case gtFunction:
            // With a unit volume the density equals the full mass, so the volume ComputeInertias
            // derives from it is the fraction of propellant left.
            Volume = 1.0;
            break;
        default:
            throw grain->Error("Unknown grain type found in this rocket engine definition.");
        }
        // A grain without volume would have no density to burn by.
        if (!(Volume > 0.0) || !std::isfinite(Volume))
            throw grain->Error("Solid propellant grain density is zero!");
        // Slugs per cubic inch, taken from the capacity and not the contents, because the geometry
        // describes the full grain.
        Density = Capacity * kLbsToSlugs / Volume;
    }

    ComputeInertias();
    // -9999 marks a tank without a temperature and must escape the conversion. The initial value
    // is converted as well, so a reset needs no second conversion: 59 °F is stored as 15 °C.
    if (Temperature != -9999.0)
        InitialTemperature = Temperature = (Temperature - 32.0) / 1.8;
    // The two-thirds power scales a surface with its volume: a capacity of 1975 lbs gives 40,
    // eight times that gives 160.
    Area = 40.0 * std::pow(Capacity / 1975.0, 0.666666667);
    // A named fuel overrides the density element.
    if (!fuelType.empty())
        Density = DensityOfFuelType(fuelType);
    // The constructor's own errors are all thrown before this point, so a rejected tank leaves no
    // ties to a destroyed object.
    bind(exec->GetPropertyManager());
    if (DebugLevel > 0 && (DebugLevel & 1)) {
        std::cout << "      " << TypeName << " tank holds " << Capacity << " lbs. " << TypeName << "\n"
                  << "      currently at " << PctFull << "% of maximum capacity\n"
                  << "      Tank location (X, Y, Z): " << vXYZ(1) << ", " << vXYZ(2) << ", " << vXYZ(3) << "\n"
                  << "      Effective radius: " << Radius << " inches\n"
                  << "      Initial temperature: " << Temperature << " Celsius\n"
                  << "      Priority: " << Priority << std::endl;
    }
}

AVTank::~AVTank()
{
    if (PropertyManager)
        PropertyManager->UntieOwner(this);
}

double AVTank::DensityOfFuelType(const std::string& name)
{
    static const struct { const char* name; double density; } kFuels[] = {
        {"AVGAS", 6.02}, {"JET-A", 6.74}, {"JET-A1", 6.74}, {"JET-B", 6.48}, {"JP-1", 6.76}, {"JP-2", 6.38},
        {"JP-3", 6.34}, {"JP-4", 6.48}, {"JP-5", 6.81}, {"JP-6", 6.55}, {"JP-7", 6.61}, {"JP-8", 6.66},
        {"JP-8+100", 6.66}, {"RP-1", 6.73}, {"T-1", 6.88}, {"ETHANOL", 6.58}, {"HYDRAZINE", 8.61},
        {"F-34", 6.66}, {"F-35", 6.74}, {"F-40", 6.48}, {"F-44", 6.81}, {"AVTAG", 6.48}, {"AVCAT", 6.81}};
    for (const auto& f : kFuels)
        if (name == f.name)
            return f.density;
    std::cerr << "Unknown fuel type specified: " << name << std::endl;
    return 6.6;
}

double AVTank::RemoveFuel(double amount)
{
    double remaining = Contents - amount;
    const double unusable = GetUnusable();
    // With 100 lbs, 20 of them unusable, a draw of 90 stops at 20. A tank already below its
    // unusable amount keeps what it has.
    if (remaining >= unusable) {
        Contents = remaining;
    } else {
        if (Contents > unusable)
            Contents = unusable;
        remaining = Contents;
    }
    if (Contents < 0.0)  // a negative unusable volume written through the property
        remaining = Contents = 0.0;
    SetPctFull();
    ComputeInertias();
    return remaining;
}

double AVTank::AddFuel(double amount)
{
    Contents += amount;
    double overflow = 0.0;
    // Adding 10 lbs to 95 in a tank of 100 stores 100 and returns 5.
    if (Contents > Capacity) {
        overflow = Contents - Capacity;
        Contents = Capacity;
    }
    // Reached when a negative amount takes out more than the tank holds.
    if (Contents < 0.0)
        Contents = 0.0;
    SetPctFull();
    ComputeInertias();
    return overflow;
}

void AVTank::SetContents(double amount)
{
    // Fuel is never negative, whatever a property writer asks for.
    Contents = std::clamp(amount, 0.0, Capacity);
    // Only NaN differs from itself; it passes through the clamp because every comparison with it
    // is false.
    if (!(Contents == Contents))
        Contents = 0.0;
    SetPctFull();
    ComputeInertias();
}

double AVTank::Update(double dt, double tatC)
{
    // A negative flow drains and so stops at the unusable fuel; a positive one fills, and its
    // overflow is dropped. At -2 lbs/s, a step of 0.5 s draws 1 lb.
    if (ExternalFlow < 0.0)
        RemoveFuel(-ExternalFlow * dt);
    else
        AddFuel(ExternalFlow * dt);
    if (Temperature == -9999.0)
        return 0.0;
    // One explicit step towards the outside temperature, slower the more fuel there is. The
    // contents are a divisor, so a nearly empty tank skips it, as does a difference within 0.1
    // degrees.
    if (std::fabs(tatC - Temperature) > 0.1 && Contents > 0.01)
        Temperature += Area * 1.115 * (tatC - Temperature) * dt / (Contents * 900.0);
    return Temperature;
}

void AVTank::ComputeInertias()
{
    const double mass = Contents * kLbsToSlugs;
    if (GrainType == gtUnknown) {
        // A solid sphere's 2/5·m·r², scaled by the inertia factor; 144 turns square inches into
        // square feet. Without a radius the inertias stay as they were.
        if (Radius > 0.0)
            Ixx = Iyy = Izz = mass * InertiaFactor * 0.4 * Radius * Radius / 144.0;
        return;
    }
    Volume = Density > 0.0 ? mass / Density : 0.0;
    const double r2 = Radius * Radius;
    constexpr double pi = std::numbers::pi;
    switch (GrainType) {
    case gtCylindrical: {
        // Solves the hollow cylinder's volume for the bore, which widens as propellant burns.
        // Radius 2, length 10 and 47.1 cubic inches left give √(4 − 1.5), about 1.58. The max
        // keeps rounding from producing a negative root.
        InnerRadius = Length > 0.0 ? std::sqrt(std::max(0.0, r2 - Volume / (pi * Length))) : Radius;
        const double radSumSqr = (InnerRadius * InnerRadius + r2) / 144.0;
        Ixx = 0.5 * mass * radSumSqr;
        // The radius sum is already in square feet, so only the length still needs the 144.
        Iyy = Izz = mass * (3.0 * radSumSqr + Length * Length / 144.0) / 12.0;
        break;
    }
    case gtEndBurning:
        // This grain keeps its radius and shortens as it burns.
        Length = r2 > 0.0 ? Volume / (pi * r2) : 0.0;
        Ixx = 0.5 * mass * r2 / 144.0;
        // 1728 is the formula's 12 times the 144 square inches in a square foot.
        Iyy = Izz = mass * (3.0 * r2 + Length * Length) / 1728.0;
        break;
    case gtFunction:
        Ixx = function_ixx->GetValue() * ixxUnit;
        Iyy = function_iyy->GetValue() * iyyUnit;
        Izz = function_izz->GetValue() * izzUnit;
        break;
    default:
        break;
    }
}

// Restores only what is set here; locations, unusable volume and external flow written through
// properties keep their current values.
void AVTank::ResetToInitial()
{
    Temperature = InitialTemperature;
    Standpipe = InitialStandpipe;
    // The initial contents are not adjusted when the constructor replaces a zero capacity, hence
    // the limit.
    Contents = std::min(InitialContents, Capacity);
    SetPriority(InitialPriority);
    SetPctFull();
    ComputeInertias();
}

void AVTank::bind(AVPropertyManager* pm)
{
    PropertyManager = pm;
    const std::string base = IndexedPropertyName("propulsion/tank", TankNumber);
    // Writes go through SetContents, so they are clamped and refresh the percentage and inertias.
    pm->Tie(base + "/contents-lbs", this, &AVTank::GetContents, &AVTank::SetContents);
    pm->Tie(base + "/unusable-volume-gal", this, &AVTank::GetUnusableVolume, &AVTank::SetUnusableVolume);
    pm->Tie(base + "/pct-full", this, &AVTank::GetPctFull);
    pm->Tie(base + "/density-lbs_per_gal", this, &AVTank::GetDensity);
    pm->Tie(base + "/priority", this, &AVTank::GetPriority, &AVTank::SetPriority);
    pm->Tie(base + "/external-flow-rate-pps", this, &AVTank::GetExternalFlow, &AVTank::SetExternalFlow);
    pm->Tie(base + "/local-ixx-slug_ft2", this, &AVTank::GetIxx);
    pm->Tie(base + "/local-iyy-slug_ft2", this, &AVTank::GetIyy);
    pm->Tie(base + "/local-izz-slug_ft2", this, &AVTank::GetIzz);
    // Moves only the full-tank location; the drain location stays, which changes the path of the
    // centre of gravity.
    pm->Tie(base + "/x-position", this, &AVTank::GetLocationX, &AVTank::SetLocationX);
    pm->Tie(base + "/y-position", this, &AVTank::GetLocationY, &AVTank::SetLocationY);
    pm->Tie(base + "/z-position", this, &AVTank::GetLocationZ, &AVTank::SetLocationZ);
}

} // namespace Tessim
