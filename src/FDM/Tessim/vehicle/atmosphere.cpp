/*
 * Computes the air's temperature, pressure, density, sound speed and viscosity at the vehicle's
 * altitude each frame. AVAtmosphere holds the frame's flow, the property overrides and the unit
 * conversions; AVStandardAtmosphere supplies a layered profile with temperature offsets and water
 * vapour. Its setters change an offset or the sea-level pressure and then refresh what depends on
 * it: lapse rates first, pressure breakpoints next, sea-level values last. The Std members keep
 * the profile without offsets, which pressure and density altitude are measured against. Vapour is
 * checked after temperature and pressure are known, and the gas constant Reng it yields enters the
 * next density.
 */
#include "src/FDM/Tessim/vehicle/atmosphere.hpp"

#include "keelson/debug/exception.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <cmath>
#include <iomanip>
#include <iostream>

namespace Tessim {

// --- atmosphere base --------------------------------------------------------------------------

AVAtmosphere::AVAtmosphere(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVAtmosphere";
    Bind();
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVAtmosphere" << std::endl;
}

AVAtmosphere::~AVAtmosphere()
{
    PropertyManager->UntieOwner(this);
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVAtmosphere" << std::endl;
}

void AVAtmosphere::Bind()
{
    // The casts choose the getter without arguments where the name is overloaded, as
    // GetTemperature is with an altitude.
    AVPropertyManager* pm = PropertyManager;
    using G = double (AVAtmosphere::*)() const;
    pm->Tie("atmosphere/T-R", this, static_cast<G>(&AVAtmosphere::GetTemperature));
    pm->Tie("atmosphere/rho-slugs_ft3", this, static_cast<G>(&AVAtmosphere::GetDensity));
    pm->Tie("atmosphere/P-psf", this, static_cast<G>(&AVAtmosphere::GetPressure));
    pm->Tie("atmosphere/a-fps", this, static_cast<G>(&AVAtmosphere::GetSoundSpeed));
    pm->Tie("atmosphere/T-sl-R", this, &AVAtmosphere::GetTemperatureSL);
    pm->Tie("atmosphere/rho-sl-slugs_ft3", this, &AVAtmosphere::GetDensitySL);
    pm->Tie("atmosphere/a-sl-fps", this, &AVAtmosphere::GetSoundSpeedSL);
    pm->Tie("atmosphere/theta", this, static_cast<G>(&AVAtmosphere::GetTemperatureRatio));
    pm->Tie("atmosphere/sigma", this, &AVAtmosphere::GetDensityRatio);
    pm->Tie("atmosphere/delta", this, &AVAtmosphere::GetPressureRatio);
    pm->Tie("atmosphere/a-ratio", this, &AVAtmosphere::GetSoundSpeedRatio);
    pm->Tie("atmosphere/density-altitude", this, &AVAtmosphere::GetDensityAltitude);
    pm->Tie("atmosphere/pressure-altitude", this, &AVAtmosphere::GetPressureAltitude);
    folder = pm->GetNode("atmosphere", true);
    folder->addChangeListener(&overrideWatch);
}

// Keeps the three nodes so that ordinary frames need no search by name. A node that is not there,
// or a missing "override" parent, leaves a null pointer, which Calculate takes as no override.
void AVAtmosphere::FindOverrides()
{
    const KSPropertyNode* overrides = static_cast<const KSPropertyNode*>(folder.get())->getChild("override");
    auto find = [overrides](const char* name) {
        return overrides ? const_cast<KSPropertyNode*>(overrides->getChild(name)) : nullptr;
    };
    overrideTemperature = find("temperature");
    overridePressure = find("pressure");
    overrideDensity = find("density");
}

bool AVAtmosphere::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    // Calculate comes first because it writes the same members; the standard-day values then
    // replace its temperature, pressure, density and sound speed. The viscosities and the two
    // derived altitudes stay as Calculate left them.
    Calculate(0.0);
    SLtemperature = Temperature = kStdDaySLtemperature;
    SLpressure = Pressure = kStdDaySLpressure;
    SLdensity = Density = Pressure / (Reng * Temperature);
    SLsoundspeed = Soundspeed = std::sqrt(kSHRatio * kDryGasConstant * kStdDaySLtemperature);
    return true;
}

[[gnu::hot]] bool AVAtmosphere::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    // While holding, nothing is recalculated and the properties keep the last frame's values.
    if (holding)
        return false;
    Calculate(in.altitudeASL);
    return false;
}

[[gnu::hot]] void AVAtmosphere::Calculate(double altitude)
{
    // A node made by anyone below the folder switches an override on, and one removed switches
    // it off: the nodes are looked for again whenever the folder's tree changed shape.
    if (overrideWatch.moved.exchange(false, std::memory_order_relaxed)) [[unlikely]]
        FindOverrides();
    const KSPropertyNode* t = overrideTemperature.get();
    const KSPropertyNode* p = overridePressure.get();
    const KSPropertyNode* d = overrideDensity.get();
    // The model's own temperature and pressure at the altitude, each found once: the density
    // follows from them (GetDensity) whatever overrides the other two.
    const double ownTemperature = t && d ? 0.0 : GetTemperature(altitude);
    // The 0.0 is never used: it stands in only when both the value itself and the density are
    // overridden. With only the temperature overridden, Temperature takes the override while
    // Density still divides by the model's own temperature.
    const double ownPressure = p && d ? 0.0 : GetPressure(altitude);
    Temperature = t ? t->getDoubleValue() : ownTemperature;
    Pressure = p ? p->getDoubleValue() : ownPressure;
    Density = d ? d->getDoubleValue() : ownPressure / (Reng * ownTemperature);
    // Uses the published temperature, so an override of temperature moves the sound speed too,
    // unlike the density above.
    Soundspeed = std::sqrt(Reng * kSHRatio * Temperature);
    PressureAltitude = CalculatePressureAltitude(Pressure, altitude);
    DensityAltitude = CalculateDensityAltitude(Density, altitude);
    // Sutherland's formula with the temperature in Rankine; 198.72 R is 110.4 K. At 518.67 R it
    // gives about 3.74e-7 slug/(ft s).
    Viscosity = 2.26969e-8 * std::pow(Temperature, 1.5) / (Temperature + 198.72);
    KinematicViscosity = Viscosity / Density;
}

// For absolute temperatures only: 15 Celsius becomes (15 + 273.15) * 1.8 = 518.67. Temperature
// differences must be scaled without the offset, as SetDeltaT does. An unknown unit gives 0 here,
// whereas the pressure conversions throw.
double AVAtmosphere::ConvertToRankine(double t, int unit)
{
    switch (unit) {
    case eFahrenheit: return t + 459.67;
    case eCelsius: return (t + 273.15) * 1.8;
    case eRankine: return t;
    case eKelvin: return t * 1.8;
    default: return 0.0;
    }
}

double AVAtmosphere::ConvertFromRankine(double t, int unit)
{
    switch (unit) {
    case eFahrenheit: return t - 459.67;
    case eCelsius: return t / 1.8 - 273.15;
    case eRankine: return t;
    case eKelvin: return t / 1.8;
    default: return 0.0;
    }
}

namespace {

// One factor serves both directions, multiplied on the way to psf and divided on the way back, so
// the two conversions cannot drift apart: 1013.25 mbar * 2.08854342 is about 2116.22 psf.
double psfPerUnit(int unit)
{
    switch (unit) {
    case AVAtmosphere::ePSF: return 1.0;
    case AVAtmosphere::eMillibars: return 2.08854342;
    case AVAtmosphere::ePascals: return 0.0208854342;
    case AVAtmosphere::eInchesHg: return 70.7180803;
    default: throw ks_exception("Undefined pressure unit given");
    }
}

} // namespace

double AVAtmosphere::ConvertToPSF(double p, int unit) { return p * psfPerUnit(unit); }
double AVAtmosphere::ConvertFromPSF(double p, int unit) { return p / psfPerUnit(unit); }

// --- standard atmosphere ------------------------------------------------------------------------

AVStandardAtmosphere::AVStandardAtmosphere(AVFDMExec* exec)
    : AVAtmosphere(exec), StdAtmosTemperatureTable(std::make_unique<AVTable>(9)),
      MaxVaporMassFraction(std::make_unique<AVTable>(10))
{
    // The order below matters. Lapse rates and the fade-out altitude feed the pressure
    // breakpoints, and the standard pressure breakpoints feed the density ones. The Std copies are
    // taken here, before a setter can add an offset.
    Name = "AVStandardAtmosphere";
    *StdAtmosTemperatureTable << 0.0 << 518.67 << 36089.2388 << 389.97 << 65616.7979 << 389.97 << 104986.8766
                              << 411.57 << 154199.4751 << 487.17 << 167322.8346 << 487.17 << 232939.6325 << 386.37
                              << 278385.8268 << 336.5028 << 298556.4304 << 336.5028;
    *MaxVaporMassFraction << 0.0 << 35000.0 << 3280.8399 << 31000.0 << 6561.6798 << 28000.0 << 13123.3596 << 22000.0
                          << 19685.0394 << 8900.0 << 26246.7192 << 4700.0 << 32808.399 << 1300.0 << 39370.0787
                          << 230.0 << 45931.7585 << 48.0 << 52493.4383 << 38.0;
    CalculateLapseRates();
    StdLapseRates = LapseRates;
    GradientFadeoutAltitude = TableAltitude(kLayers);
    CalculatePressureBreakpoints(kStdDaySLpressure);
    StdPressureBreakpoints = PressureBreakpoints;
    StdSLpressure = kStdDaySLpressure;
    StdSLtemperature = TableTemperature(0);
    StdSLdensity = StdSLpressure / (Rdry * StdSLtemperature);
    CalculateStdDensityBreakpoints();
    StdSLsoundspeed = std::sqrt(kSHRatio * Rdry * StdSLtemperature);

    AVPropertyManager* pm = PropertyManager;
    using GU = double (AVStandardAtmosphere::*)(int) const;
    // The integer given to each tie is the unit handed to the getter and setter, so these
    // properties are always in Rankine or psf.
    pm->Tie("atmosphere/delta-T", this, int(eRankine), static_cast<GU>(&AVStandardAtmosphere::GetDeltaT),
            &AVStandardAtmosphere::SetDeltaT);
    pm->Tie("atmosphere/SL-graded-delta-T", this, int(eRankine),
            static_cast<GU>(&AVStandardAtmosphere::GetDeltaTGradient), &AVStandardAtmosphere::SetSLGradedDeltaT);
    pm->Tie("atmosphere/P-sl-psf", this, int(ePSF), static_cast<GU>(&AVAtmosphere::GetPressureSL),
            &AVStandardAtmosphere::SetPressureSL);
    pm->Tie("atmosphere/dew-point-R", this, int(eRankine), static_cast<GU>(&AVStandardAtmosphere::GetDewPoint),
            &AVStandardAtmosphere::SetDewPoint);
    pm->Tie("atmosphere/vapor-pressure-psf", this, int(ePSF),
            static_cast<GU>(&AVStandardAtmosphere::GetVaporPressure), &AVStandardAtmosphere::SetVaporPressure);
    pm->Tie("atmosphere/saturated-vapor-pressure-psf", this, int(ePSF),
            static_cast<GU>(&AVStandardAtmosphere::GetSaturatedVaporPressure));
    pm->Tie("atmosphere/RH", this, &AVStandardAtmosphere::GetRelativeHumidity, &AVStandardAtmosphere::SetRelativeHumidity);
    pm->Tie("atmosphere/vapor-fraction-ppm", this, &AVStandardAtmosphere::GetVaporFractionPPM,
            &AVStandardAtmosphere::SetVaporFractionPPM);
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVStandardAtmosphere" << std::endl;
}

// These ties call methods that use this class's tables, so they are removed before the tables are
// destroyed.
AVStandardAtmosphere::~AVStandardAtmosphere() { PropertyManager->UntieOwner(this); }

bool AVStandardAtmosphere::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    GradientFadeoutAltitude = TableAltitude(kLayers);
    TemperatureDeltaGradient = TemperatureBias = 0.0;
    LapseRates = StdLapseRates;
    PressureBreakpoints = StdPressureBreakpoints;
    // The breakpoints were just copied in, not computed, so BreakpointsFrom no longer describes
    // them. Without this, setting the same offset again after a reset would match the remembered
    // inputs and keep the standard breakpoints.
    BreakpointsValid = false;
    SLpressure = StdSLpressure;
    SLtemperature = StdSLtemperature;
    SLdensity = StdSLdensity;
    SLsoundspeed = StdSLsoundspeed;
    // Must follow the restored profile, which it reads.
    Calculate(0.0);
    return true;
}

// The saturation pressure needs the temperature just found, and the vapour check needs both that
// and the new pressure. The density was computed before the check, so it used the gas constant of
// the previous check.
void AVStandardAtmosphere::Calculate(double altitude)
{
    AVAtmosphere::Calculate(altitude);
    SaturatedVaporPressure = CalculateVaporPressure(Temperature);
    ValidateVaporMassFraction(altitude);
}

// The total offset is TemperatureBias plus (fade-out altitude - H) times the gradient, the second
// part ending at the fade-out altitude without a jump. A graded offset of 20 R at sea level gives
// 518.67 + 20 there and 10 R halfway up. Below 0 the first layer's lapse rate is extended; it
// already contains the gradient, so only the constant part is added afterwards.
double AVStandardAtmosphere::GetTemperature(double altitude) const
{
    const double H = GeopotentialAltitude(altitude);
    double T;
    if (H >= 0.0) {
        T = StdAtmosTemperatureTable->GetValue(H);
        if (H <= GradientFadeoutAltitude)
            T -= H * TemperatureDeltaGradient;
    } else {
        T = StdAtmosTemperatureTable->GetValue(0.0) + H * LapseRates[0];
    }
    T += TemperatureBias;
    if (H <= GradientFadeoutAltitude)
        T += GradientFadeoutAltitude * TemperatureDeltaGradient;
    return T;
}

double AVStandardAtmosphere::GetStdTemperature(double altitude) const
{
    const double H = GeopotentialAltitude(altitude);
    return H >= 0.0 ? StdAtmosTemperatureTable->GetValue(H) : StdAtmosTemperatureTable->GetValue(0.0) + H * StdLapseRates[0];
}

// The pressure at a geometric altitude in the layer that holds it, from the layer's base
// pressure, its base temperature and its lapse rate (the layers below 0 and above the table
// extended).
[[gnu::hot]] double AVStandardAtmosphere::LayerPressure(double altitude, bool standard) const
{
    const double H = GeopotentialAltitude(altitude);
    int i = 0;
    double Hb = TableAltitude(0);
    // The loop stops at the last layer, which therefore also serves altitudes above the table;
    // below 0 it stays in layer 0 and H - Hb is negative.
    while (i < kLayers - 1 && H >= TableAltitude(i + 1)) {
        ++i;
        Hb = TableAltitude(i);
    }
    // The temperature getters take a geometric altitude and convert it themselves, so the
    // geopotential base has to be converted back first.
    const double base = GeometricAltitude(Hb);
    const double Tb = standard ? GetStdTemperature(base) : GetTemperature(base);
    const double L = (standard ? StdLapseRates : LapseRates)[size_t(i)];
    const double pb = (standard ? StdPressureBreakpoints : PressureBreakpoints)[size_t(i)];
    // The power form divides by L, so a layer of constant temperature needs the exponential. The
    // table's equal neighbours, such as 389.97 twice, make L exactly 0; a graded offset makes it
    // nonzero and moves such layers to the power form.
    if (L == 0.0)
        return pb * std::exp(-g0 * (H - Hb) / (Rdry * Tb));
    return pb * std::pow(Tb / (Tb + L * (H - Hb)), g0 / (Rdry * L));
}

double AVStandardAtmosphere::GetPressure(double altitude) const { return LayerPressure(altitude, false); }

double AVStandardAtmosphere::GetStdPressure(double altitude) const { return LayerPressure(altitude, true); }

double AVStandardAtmosphere::GetStdDensity(double altitude) const
{
    return GetStdPressure(altitude) / (GetStdTemperature(altitude) * Rdry);
}

// For the first layer, (389.97 - 518.67) / 36089.2388 is about -0.003566 R per foot. The gradient
// is subtracted because a graded offset shrinks with height, so this must be run again whenever
// the gradient changes.
void AVStandardAtmosphere::CalculateLapseRates()
{
    for (int i = 0; i < kLayers; ++i)
        LapseRates[size_t(i)] = (TableTemperature(i + 1) - TableTemperature(i)) / (TableAltitude(i + 1) - TableAltitude(i)) -
                                TemperatureDeltaGradient;
}

// Integrates the hydrostatic balance upward, each layer starting from the pressure at the top of
// the one below. The formulas match LayerPressure, which keeps the pressure continuous across
// boundaries. LapseRates must be current on entry. When no input has changed since the last
// computation, the stored breakpoints are kept; any new quantity used here has to join
// BreakpointInputs, or a change in it would go unnoticed.
void AVStandardAtmosphere::CalculatePressureBreakpoints(double SLpress)
{
    const BreakpointInputs inputs{SLpress, TemperatureBias, TemperatureDeltaGradient, GradientFadeoutAltitude, LapseRates};
    if (BreakpointsValid && inputs == BreakpointsFrom)
        return;
    BreakpointsFrom = inputs;
    BreakpointsValid = true;
    PressureBreakpoints[0] = SLpress;
    for (int i = 0; i < kLayers; ++i) {
        // The base temperature with both offsets, the same sum GetTemperature forms at this
        // altitude.
        const double Tb = TableTemperature(i) + TemperatureBias + (GradientFadeoutAltitude - TableAltitude(i)) *
                                                                      TemperatureDeltaGradient;
        const double L = LapseRates[size_t(i)];
        const double dH = TableAltitude(i + 1) - TableAltitude(i);
        PressureBreakpoints[size_t(i + 1)] =
            L == 0.0 ? PressureBreakpoints[size_t(i)] * std::exp(-g0 * dH / (Rdry * Tb))
                     : PressureBreakpoints[size_t(i)] * std::pow(Tb / (Tb + L * dH), g0 / (Rdry * L));
    }
}

void AVStandardAtmosphere::CalculateStdDensityBreakpoints()
{
    for (int i = 0; i <= kLayers; ++i)
        StdDensityBreakpoints[size_t(i)] = StdPressureBreakpoints[size_t(i)] / (Rdry * TableTemperature(i));
}

// Sea-level pressure is held fixed: an offset changes the sea-level temperature, density and sound
// speed, and the pressures aloft. After a change of gradient, CalculateLapseRates must have run
// first.
void AVStandardAtmosphere::RecomputeSeaLevel()
{
    CalculatePressureBreakpoints(SLpressure);
    SLtemperature = GetTemperature(0.0);
    CalculateSLSoundSpeedAndDensity();
}

void AVStandardAtmosphere::CalculateSLSoundSpeedAndDensity()
{
    SLsoundspeed = std::sqrt(Reng * kSHRatio * SLtemperature);
    SLdensity = SLpressure / (SLtemperature * Reng);
}

void AVStandardAtmosphere::SetTemperature(double t, double altitude, int unit)
{
    const double target = ConvertToRankine(t, unit);
    const double H = GeopotentialAltitude(altitude);
    // Solves GetTemperature for the bias, leaving any gradient in place. Without a gradient,
    // 528.67 R asked for at sea level gives 528.67 - 518.67 = 10 R, which then applies at every
    // altitude.
    TemperatureBias = target - GetStdTemperature(altitude);
    if (H <= GradientFadeoutAltitude)
        TemperatureBias -= (GradientFadeoutAltitude - H) * TemperatureDeltaGradient;
    RecomputeSeaLevel();
}

double AVStandardAtmosphere::GetDeltaT(int unit) const
{
    // A difference in temperature is scaled only: 18 R is 10 Celsius degrees, with no zero-point
    // shift.
    return unit == eCelsius || unit == eKelvin ? TemperatureBias / 1.8 : TemperatureBias;
}

double AVStandardAtmosphere::GetDeltaTGradient(int unit) const
{
    return unit == eCelsius || unit == eKelvin ? TemperatureDeltaGradient / 1.8 : TemperatureDeltaGradient;
}

void AVStandardAtmosphere::SetDeltaT(int unit, double t)
{
    TemperatureBias = unit == eCelsius || unit == eKelvin ? t * 1.8 : t;
    RecomputeSeaLevel();
}

bool AVStandardAtmosphere::SetGradedDeltaT(double t, double altitude, int unit)
{
    const double span = GradientFadeoutAltitude - GeopotentialAltitude(altitude);
    // The offset fades out at the top of the table: set there (or above, or within a foot of
    // it) it has no room and would divide by nothing.
    if (!(span > 1.0)) {
        // Nothing has been changed yet at this point. The condition is written as a negation so
        // that a NaN altitude, for which every comparison is false, is refused as well.
        std::cerr << "A graded temperature offset cannot be set at or above " << GeometricAltitude(GradientFadeoutAltitude)
                  << " ft, where it fades out; the offsets stay as they were." << std::endl;
        return false;
    }
    // 20 R at sea level over 298556.43 ft is about 6.7e-5 R per foot. An offset given at altitude
    // is larger at sea level, since the line runs on down from there. TemperatureBias is kept and
    // adds to it.
    TemperatureDeltaGradient = (unit == eCelsius || unit == eKelvin ? t * 1.8 : t) / span;
    CalculateLapseRates();
    RecomputeSeaLevel();
    return true;
}

void AVStandardAtmosphere::ResetSLTemperature()
{
    TemperatureBias = TemperatureDeltaGradient = 0.0;
    CalculateLapseRates();
    // The sea-level pressure survives this reset; only the temperature offsets go.
    CalculatePressureBreakpoints(SLpressure);
    SLtemperature = StdSLtemperature;
    CalculateSLSoundSpeedAndDensity();
}

void AVStandardAtmosphere::SetPressureSL(int unit, double p)
{
    // The sound speed does not depend on pressure, so it needs no update, while the breakpoints
    // all scale from this value.
    SLpressure = ConvertToPSF(p, unit);
    SLdensity = SLpressure / (Reng * SLtemperature);
    CalculatePressureBreakpoints(SLpressure);
}

void AVStandardAtmosphere::ResetSLPressure() { SetPressureSL(ePSF, StdSLpressure); }

// Inverts the pressure formula of the standard profile, so temperature offsets and a changed
// sea-level pressure do not alter the scale. Breakpoints fall with height, and the search stops at
// the first layer whose top pressure is not above the input. A pressure above the standard
// sea-level value stays in layer 0 and yields a negative altitude. The second argument is not
// used.
[[gnu::hot]] double AVStandardAtmosphere::CalculatePressureAltitude(double pressure, double)
{
    int i = 0;
    while (i < kLayers - 1 && pressure < StdPressureBreakpoints[size_t(i + 1)])
        ++i;
    const double Hb = TableAltitude(i), Tb = TableTemperature(i), L = StdLapseRates[size_t(i)];
    const double r = pressure / StdPressureBreakpoints[size_t(i)];
    const double H = L != 0.0 ? Hb + (Tb / L) * (std::pow(r, -Rdry * L / g0) - 1.0) : Hb - (Rdry * Tb / g0) * std::log(r);
    return GeometricAltitude(H);
}

[[gnu::hot]] double AVStandardAtmosphere::CalculateDensityAltitude(double density, double)
{
    int i = 0;
    while (i < kLayers - 1 && density < StdDensityBreakpoints[size_t(i + 1)])
        ++i;
    const double Hb = TableAltitude(i), Tb = TableTemperature(i), L = StdLapseRates[size_t(i)];
    const double r = density / StdDensityBreakpoints[size_t(i)];
    // Density is pressure over temperature, which adds 1 to the pressure formula's exponent; hence
    // the + 1 in its inverse. At constant temperature density and pressure fall in the same ratio,
    // so the logarithmic form is that of the pressure altitude.
    const double H = L != 0.0 ? Hb + (Tb / L) * (std::pow(r, -1.0 / (g0 / (L * Rdry) + 1.0)) - 1.0)
                              : Hb - (Rdry * Tb / g0) * std::log(r);
    return GeometricAltitude(H);
}

[[gnu::hot]] double AVStandardAtmosphere::CalculateVaporPressure(double temperature) const
{
    // The Magnus formula in Celsius, where 491.67 R is 0. There the exponential is 1 and the
    // result is the leading factor, about 12.77 psf; at 15 Celsius it is about 35.5 psf.
    // GetDewPoint inverts this with the same three constants, so they must be changed together.
    const double tc = (temperature - 491.67) / 1.8;
    return 12.765246449456976 * std::exp(17.62 * tc / (tc + 243.12));
}

[[gnu::hot]] void AVStandardAtmosphere::ValidateVaporMassFraction(double altitude)
{
    // Vapour above saturation is cut back to saturation. Where the saturation pressure reaches the
    // air pressure this limit is not applied, and only the table's ceiling below holds.
    if (SaturatedVaporPressure < Pressure && SaturatedVaporPressure < VaporPressure())
        VaporMassFraction = FractionFromVaporPressure(SaturatedVaporPressure);
    // The table is in parts per million: 35000 at sea level is a fraction of 0.035. A negative
    // fraction takes the ceiling too, not zero.
    const double max = MaxVaporMassFraction->GetValue(GeopotentialAltitude(altitude)) * 1e-6;
    if (VaporMassFraction > max || VaporMassFraction < 0.0)
        VaporMassFraction = max;
    // The fraction is vapour mass per mass of dry air, so the mean is divided by 1 + fraction;
    // with no vapour Reng equals Rdry.
    Reng = (VaporMassFraction * Rwater + Rdry) / (VaporMassFraction + 1.0);
}

double AVStandardAtmosphere::GetDewPoint(int unit) const
{
    const double e = VaporPressure();
    // With no vapour the logarithm has no value; -243.12 Celsius is the limit the formula
    // approaches as the vapour pressure goes to 0.
    double dewC = -243.12;
    if (e > 0.0) {
        const double d = std::log(e / 12.765246449456976);
        dewC = 243.12 * d / (17.62 - d);
    }
    return ConvertFromRankine((dewC + 273.15) * 1.8, unit);
}

void AVStandardAtmosphere::SetDewPoint(int unit, double t)
{
    VaporMassFraction = FractionFromVaporPressure(CalculateVaporPressure(ConvertToRankine(t, unit)));
    // The setter is given no altitude, so the pressure altitude of the last computed pressure
    // selects the ceiling. The check may lower the fraction, so the dew point read back can be
    // below the one set. The other humidity setters work the same way.
    ValidateVaporMassFraction(CalculatePressureAltitude(Pressure, 0.0));
}

double AVStandardAtmosphere::GetVaporPressure(int unit) const { return ConvertFromPSF(VaporPressure(), unit); }

void AVStandardAtmosphere::SetVaporPressure(int unit, double p)
{
    VaporMassFraction = FractionFromVaporPressure(ConvertToPSF(p, unit));
    ValidateVaporMassFraction(CalculatePressureAltitude(Pressure, 0.0));
}

double AVStandardAtmosphere::GetSaturatedVaporPressure(int unit) const
{
    return ConvertFromPSF(SaturatedVaporPressure, unit);
}

double AVStandardAtmosphere::GetRelativeHumidity() const { return 100.0 * VaporPressure() / SaturatedVaporPressure; }

void AVStandardAtmosphere::SetRelativeHumidity(double rh)
{
    // Relative to the saturation pressure of the last Calculate: 50 percent at 35.5 psf asks for
    // about 17.8 psf. The mass fraction is what is stored, so the relative humidity shifts as
    // temperature and pressure change.
    VaporMassFraction = FractionFromVaporPressure(rh * 0.01 * SaturatedVaporPressure);
    ValidateVaporMassFraction(CalculatePressureAltitude(Pressure, 0.0));
}

void AVStandardAtmosphere::SetVaporFractionPPM(double ppm)
{
    VaporMassFraction = ppm * 1e-6;
    ValidateVaporMassFraction(CalculatePressureAltitude(Pressure, 0.0));
}

void AVStandardAtmosphere::PrintStandardAtmosphereTable()
{
    std::ostream& out = std::cout;
    const std::ios_base::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    out << "Altitude (ft)   Temp (F)   Pressure (psf)   Density (sl/ft3)\n"
        << "-------------   --------   --------------   ----------------\n"
        << std::fixed;
    // Each row runs the full Calculate on the live members, so the table shows current offsets and
    // overrides, and the published values follow the rows until the last call below.
    for (int altitude = 0; altitude < 280000; altitude += 1000) {
        Calculate(altitude);
        out << std::setw(12) << altitude << "  " << std::setw(9) << std::setprecision(2)
            << Temperature - 459.67 << "  " << std::setw(13) << std::setprecision(4) << Pressure << "  "
            << std::setw(18) << std::setprecision(8) << Density << '\n';
    }
    out.flush();
    // The caller's stream keeps its own formatting.
    out.flags(flags);
    out.precision(precision);
    // Straight back to the vehicle's altitude, whatever the rate divider says of this frame.
    Calculate(in.altitudeASL);
}

} // namespace Tessim
