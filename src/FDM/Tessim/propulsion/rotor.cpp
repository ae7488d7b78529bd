/*
 * Models a helicopter rotor as a thruster: from shaft speed, control angles and the air velocity
 * at the hub it finds inflow, thrust, flapping, torque and the resulting hub force and moment. The
 * constructor reads the geometry and fills gaps with estimates that build on one another. Each
 * ComputeThrust call first solves the rotor at the current speed, then lets the transmission
 * balance engine power against rotor torque to get the speed for the next call. A rotor with
 * external RPM has no transmission and takes its speed from a property node. Inflow, flapping and
 * the ground height filter carry over between calls, so the solution should run once per frame.
 */
#include "src/FDM/Tessim/propulsion/rotor.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/propulsion/propulsion.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include "keelson/misc/strutils.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>
#include <sstream>

namespace Tessim {

namespace {

constexpr double kPi = std::numbers::pi;
// The density the estimates and the printed Lock number refer to (sea level), slug/ft³.
constexpr double kEstimateDensity = 0.002356;

// Uses the stream's default format of six significant digits, so 394.123456 becomes 394.123.
std::string Text(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

} // namespace

// The order of the steps matters: the control map decides which properties are tied, and the
// transmission, its losses and the inflow decay need the values LoadConfiguration sets.
AVRotor::AVRotor(AVFDMExec* exec, Element* el, int engineNumber) : AVThruster(exec, el, engineNumber)
{
    ThrusterKind = ttRotor;
    GearRatio = 1.0;
    TimeStep = exec->GetDeltaT();
    Element* parent = el->GetParent();

    if (parent && parent->FindChild("sense")) {
        const double s = parent->FindElementNumber("sense");
        // Reduces the number to a direction: -0.5 becomes -1, 0.05 becomes 0 and 0.1 becomes 1. It
        // multiplies the torque reaction, so 0 gives a rotor that passes no shaft torque to the
        // body.
        Sense = s < -0.1 ? -1.0 : (s < 0.1 ? 0.0 : 1.0);
    }

    // A rotor always turns with its orientation angles, even where a pointing vector was given.
    // The base has reported a missing location already.
    AVColumnVector3 orientation;
    if (Element* orient = parent ? parent->FindChild("orient") : nullptr)
        orientation = orient->FindElementVectorInUnit("RAD");
    else
        std::cerr << "No thruster orientation found." << std::endl;
    SetAnglesToBody(orientation(1), orientation(2), orientation(3));
    BodyToThruster = Transform().Transposed();

    if (el->FindChild("controlmap")) {
        // Upper case makes the match independent of how the file spells it; an unknown name leaves
        // the control map as it was.
        const std::string map = keelson::strutils::uppercase(el->FindElementText("controlmap"));
        if (map == "TAIL")
            ControlMap = TailRotor;
        else if (map == "TANDEM")
            ControlMap = TandemRotor;
        else
            std::cerr << "# found unknown controlmap: '" << map << "' using main rotor config." << std::endl;
    }

    if (el->FindChild("ExternalRPM")) {
        ExternalRPM = true;
        // Stays 1 for external control, where no source rotor supplies a ratio.
        SourceGearRatio = 1.0;
        RPMSource = static_cast<int>(el->FindElementNumber("ExternalRPM"));
        if (RPMSource >= 0) {
            // The source must already be in the propulsion model when this constructor runs. The
            // rotor itself, an index past the engines held so far and an engine without a thruster
            // are all turned down, and the rotor falls back to external control.
            const auto* propulsion = dynamic_cast<const AVPropulsion*>(exec->GetModel(AVFDMExec::ePropulsion));
            const AVEngine* source = propulsion && RPMSource != EngineNumber &&
                                             unsigned(RPMSource) < propulsion->GetNumEngines()
                                         ? propulsion->GetEngine(unsigned(RPMSource))
                                         : nullptr;
            if (source && source->GetThruster()) {
                SourceGearRatio = source->GetThruster()->GetGearRatio();
            } else {
                std::cerr << "# discarded given RPM source (" << RPMSource << ") and switched to external control (-1)."
                          << std::endl;
                RPMSource = -1;
            }
        }
    }

    // Must come before the transmission is set up and before the inflow decay is computed.
    LoadConfiguration(el);

    if (!ExternalRPM) {
        Transmission = std::make_unique<AVTransmission>(exec, EngineNumber, TimeStep);
        Transmission->SetThrusterMoment(PolarMoment);
        // Defaults to a tenth of the rotor's polar moment; the lower bound keeps the inertia above
        // zero.
        GearMoment = std::clamp(ReadConfigValue(el, "gearmoment", 0.1 * PolarMoment, "SLUG*FT2", false), 1e-6, 1e9);
        Transmission->SetEngineMoment(GearMoment);
        Transmission->SetMaxBrakePower(MaxBrakePower);
        const double bladeArea = 0.5 * BladeCount * BladeChord * RadiusPowers[2];
        // The clamp works in horsepower, and the factor 550 then converts to ft·lbf/s. Four blades
        // of 1.75 ft chord at a radius of 20 ft give 1400 above, hence 3.5 HP or 1925 ft·lbf/s.
        GearLoss = std::clamp(ReadConfigValue(el, "gearloss", 0.0025 * bladeArea, "HP", false), 0.0, 1e9) * 550.0;
        Transmission->SetEngineFriction(GearLoss);
    }

    // Ground height filtered at 1 s and the inflow lag, both in bilinear or exact form of the
    // executive's step.
    GroundFilterB = TimeStep / (TimeStep + 2.0);
    // The new and the previous height are both weighted by B and the last output by A. As A + 2B =
    // 1, a constant height passes unchanged: a step of 0.1 s gives B = 0.0476 and A = 0.9048.
    GroundFilterA = (2.0 - TimeStep) / (TimeStep + 2.0);
    // The share of an inflow error left after one step: 0.01 s with a lag of 0.2 s keeps about 95
    // %. The lag is clamped above zero, so the division is defined.
    InflowDecay = std::exp(-TimeStep / InflowLag);

    TieProperties();
    if (DebugLevel > 0 && (DebugLevel & 1))
        std::cout << ConfigurationReport();
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVRotor" << std::endl;
}

AVRotor::~AVRotor()
{
    Transmission.reset();
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVRotor" << std::endl;
    // The ties hold this object's address and must not outlive it.
    PropertyManager->UntieOwner(this);
}

// Returns the value from the file, or else the estimate, which must be in the same unit because
// callers convert and clamp either one alike. A non-empty unit has the file value converted to it;
// otherwise the number is taken as written. Only a missing element with warn set is reported.
double AVRotor::ReadConfigValue(Element* el, const char* name, double estimate, const char* unit, bool warn)
{
    if (el->FindChild(name))
        return *unit ? el->FindElementValueInUnit(name, unit) : el->FindElementNumber(name);
    if (warn)
        std::cerr << el->GetName() << ": missing element '" << name << "' using estimated value: " << estimate
                  << std::endl;
    return estimate;
}

// Each estimate uses values settled above it, so the lines cannot be reordered freely. An empty
// definition gives a radius of 21 ft, about 341 RPM, three blades of 2.09 ft chord, a flapping
// moment near 995 slug·ft² and a polar moment near 3284.
void AVRotor::LoadConfiguration(Element* el)
{
    // The file gives the diameter, everything after works with the radius; the lower bound
    // protects the divisions by it.
    Radius = std::clamp(ReadConfigValue(el, "diameter", 42.0, "FT", true) / 2.0, 0.001, 1e9);
    BladeCount = static_cast<int>(ReadConfigValue(el, "numblades", 3, "", true));
    GearRatio = std::clamp(ReadConfigValue(el, "gearratio", 1.0, "", true), 1e-9, 1e9);

    // A tip speed of 750 ft/s.
    NominalRPM = std::clamp(ReadConfigValue(el, "nominalrpm", 750.0 / Radius / (2.0 * kPi) * 60.0, "", true), 2.0, 1e9);
    // The nominal speed is at least 2, so the upper bound here never falls below the lower one,
    // which std::clamp requires.
    MinimalRPM = std::clamp(ReadConfigValue(el, "minrpm", 1.0, "", false), 1.0, NominalRPM - 1.0);
    // Together with the line above, this keeps the nominal speed inside the limits.
    MaximalRPM = std::clamp(ReadConfigValue(el, "maxrpm", 2.0 * NominalRPM, "", false), NominalRPM, 1e9);

    // A solidity of about 2/R, kept between 0.07 and 0.14.
    const double k = std::clamp(2.0 / Radius, 0.07, 0.14);
    // Spreads the estimated solidity over the blades: 0.0952 × π × 21 / 3 is 2.09 ft. A rotor
    // without blades gets 0 instead of a division by zero.
    BladeChord = ReadConfigValue(el, "chord", BladeCount != 0 ? k * kPi * Radius / BladeCount : 0.0, "FT", true);
    LiftCurveSlope = ReadConfigValue(el, "liftcurveslope", 6.0, "", false);
    BladeTwist = ReadConfigValue(el, "twist", -0.17, "RAD", false);
    HingeOffset = ReadConfigValue(el, "hingeoffset", 0.05 * Radius, "FT", false);
    const double span = Radius - HingeOffset;
    BladeFlappingMoment = std::clamp(
        ReadConfigValue(el, "flappingmoment", 0.57 * BladeChord * BladeChord * span * span, "SLUG*FT2", false), 1e-9, 1e9);
    // 3I/R² is the mass of a uniform blade hinged at its root, and 0.45 R the arm of that mass;
    // the 21 ft default blade gives about 64.
    BladeMassMoment = std::clamp(
        ReadConfigValue(el, "massmoment", 3.0 * BladeFlappingMoment / (Radius * Radius) * 0.45 * Radius, "", false),
        1e-9, 1e9);
    PolarMoment = std::clamp(ReadConfigValue(el, "polarmoment", 1.1 * BladeFlappingMoment * BladeCount, "SLUG*FT2", false),
                             1e-9, 1e9);
    TipLossFactor = ReadConfigValue(el, "tiplossfactor", 1.0, "", false);
    const double bladeArea = 0.5 * BladeCount * BladeChord * Radius * Radius;
    // Horsepower to ft·lbf/s, for the given value and the estimate alike.
    MaxBrakePower = ReadConfigValue(el, "maxbrakepower", bladeArea / 30.0, "HP", false) * 550.0;
    // The default of 0 switches ground effect off in GroundEffectFactor.
    GroundEffectExponent = ReadConfigValue(el, "groundeffectexp", 0.0, "", false);
    GroundEffectShift = ReadConfigValue(el, "groundeffectshift", 0.0, "FT", false);

    for (int i = 0; i < 5; ++i) {
        // Entry i holds the i-th power, from 1 up to the fourth, for the blade integrals.
        RadiusPowers[i] = i == 0 ? 1.0 : RadiusPowers[i - 1] * Radius;
        TipLossPowers[i] = i == 0 ? 1.0 : TipLossPowers[i - 1] * TipLossFactor;
    }
    // The Lock number without its density, which is multiplied in as the air changes. The default
    // blade gives about 2456, or 5.8 at 0.002356 slug/ft³.
    LockNumberPerDensity = BladeChord * LiftCurveSlope * RadiusPowers[4] / BladeFlappingMoment;
    Solidity = BladeCount * BladeChord / (kPi * Radius);

    // The lag of a blade's inflow: a few rotor revolutions at the Lock number of the air.
    const double nominalOmega = 2.0 * kPi * NominalRPM / 60.0;
    const double lockOmega = AirDensity * LockNumberPerDensity * nominalOmega;
    // A zero product, as with zero density, gives 2 s, which is also the upper limit of the lag.
    const double lagEstimate = lockOmega != 0.0 ? 16.0 / lockOmega : 2.0;
    InflowLag = std::clamp(ReadConfigValue(el, "inflowlag", lagEstimate, "", true), 1e-6, 2.0);
}

void AVRotor::TieProperties()
{
    AVPropertyManager* pm = PropertyManager;
    const std::string& p = prefix;
    pm->Tie(p + "/rotor-rpm", this, &AVRotor::GetRPM);
    pm->Tie(p + "/engine-rpm", this, &AVRotor::GetEngineRPM);
    pm->Tie(p + "/a0-rad", this, &AVRotor::GetConingAngle);
    pm->Tie(p + "/a1-rad", this, &AVRotor::GetFlapLong);
    pm->Tie(p + "/b1-rad", this, &AVRotor::GetFlapLat);
    pm->Tie(p + "/inflow-ratio", this, &AVRotor::GetInflowRatio);
    pm->Tie(p + "/advance-ratio", this, &AVRotor::GetAdvanceRatio);
    pm->Tie(p + "/induced-inflow-ratio", this, &AVRotor::GetInducedInflowRatio);
    pm->Tie(p + "/vi-fps", this, &AVRotor::GetInducedVelocity);
    pm->Tie(p + "/thrust-coefficient", this, &AVRotor::GetThrustCoefficient);
    pm->Tie(p + "/torque-lbsft", this, &AVRotor::GetTorque);
    pm->Tie(p + "/theta-downwash-rad", this, &AVRotor::GetThetaDownwash);
    pm->Tie(p + "/phi-downwash-rad", this, &AVRotor::GetPhiDownwash);
    pm->Tie(p + "/groundeffect-scale-norm", this, &AVRotor::GetGroundEffectScale, &AVRotor::SetGroundEffectScale);
    // The same collective angle is published under a name that depends on the rotor's role.
    switch (ControlMap) {
    case TailRotor:
        pm->Tie(p + "/antitorque-ctrl-rad", this, &AVRotor::GetCollectiveControl, &AVRotor::SetCollectiveControl);
        break;
    case TandemRotor:
        pm->Tie(p + "/tail-collective-ctrl-rad", this, &AVRotor::GetCollectiveControl, &AVRotor::SetCollectiveControl);
        break;
    default:
        pm->Tie(p + "/collective-ctrl-rad", this, &AVRotor::GetCollectiveControl, &AVRotor::SetCollectiveControl);
        break;
    }
    // A tail rotor has no cyclic control, so no property leads to its lateral and longitudinal
    // angles.
    if (ControlMap != TailRotor) {
        pm->Tie(p + "/lateral-ctrl-rad", this, &AVRotor::GetLateralControl, &AVRotor::SetLateralControl);
        pm->Tie(p + "/longitudinal-ctrl-rad", this, &AVRotor::GetLongitudinalControl, &AVRotor::SetLongitudinalControl);
    }

    if (!ExternalRPM)
        return;
    // The constructor also ends up here after discarding a source. The node is created if absent,
    // so that something can write to it.
    if (RPMSource == -1) {
        // Whatever writes this node sets the rotor's speed.
        RPMSourceNode = pm->GetNode(p + "/x-rpm-dict", true);
    } else if (RPMSource < 0 || RPMSource == EngineNumber) {
        std::cerr << "# Engine number " << EngineNumber << ", given ExternalRPM value '" << RPMSource << "' unhandled."
                  << std::endl;
    } else {
        // Looked up without creating it; when it is missing the pointer stays null and
        // ComputeRotorState leaves the speed alone.
        RPMSourceNode = pm->GetNode(IndexedPropertyName("propulsion/engine", RPMSource) + "/rotor-rpm");
        if (!RPMSourceNode)
            std::cerr << "# Warning: Engine number " << EngineNumber << ".\n# No 'rotor-rpm' property found for engine "
                      << RPMSource << ".\n# Please check order of engine definitons." << std::endl;
    }
}

// The rotor is solved with the speed of the previous call, because the transmission needs this
// frame's torque to find the new one. With external RPM the speed was already read inside
// ComputeRotorState.
double AVRotor::ComputeThrust(double enginePower)
{
    ComputeRotorState();
    if (Transmission) {
        Transmission->Update(enginePower, Torque, in.modelTimeStep);
        // The transmission's engine speed is on the rotor side of the gearing: 300 RPM at a gear
        // ratio of 20 is reported as 6000.
        EngineRPM = Transmission->GetEngineRPM() * GearRatio;
        RPM = Transmission->GetThrusterRPM();
    } else {
        EngineRPM = GearRatio * RPM;
    }
    RPM = LimitedRPM(RPM);
    return Thrust;
}

// Gives the factor on the induced inflow, from 0.5 near the ground to 1 far from it; less induced
// inflow means more thrust. At nominal speed with an exponent of 0.1, a height of 10 ft, no shift
// and a scale of 1 it is 1 - e^-1, about 0.63. Each call advances the height filter.
double AVRotor::GroundEffectFactor()
{
    if (GroundEffectExponent <= 1e-5)
        return 1.0;
    const double h = std::max(in.heightAboveGround, 0.0);
    GroundHeightFiltered = (h + GroundHeightLast) * GroundFilterB + GroundFilterA * GroundHeightFiltered;
    GroundHeightLast = h;
    // The speed ratio makes the effect fade as the rotor slows down.
    const double g = 1.0 - std::exp(-(GroundHeightFiltered + GroundEffectShift) * GroundEffectExponent) *
                               (RPM / NominalRPM) * GroundEffectScale;
    return std::clamp(g, 0.5, 1.0);
}

// U is the air velocity in the rotor plane and W the one along the shaft. Omega and AirDensity
// must be set first, and Omega must not be 0, since both velocities are divided by the tip speed.
void AVRotor::ComputeFlowAndThrust(double theta0, double U, double W, double groundEffect)
{
    const double vTip = Radius * Omega;
    // The cap of 0.7 also keeps 1 - mu²/2, a divisor in the flapping equations, at 0.755 or more.
    const double mu = std::min(U / vTip, 0.7), mu2 = mu * mu;
    const double* B = TipLossPowers;
    // 4/(9π): the tip-path term of the collective's contribution.
    const double t0 = (B[1] * mu2 / 2.0 + B[3] / 3.0 - 0.1414710605261292 * mu * mu2) * theta0;
    const double t1 = (B[2] * mu2 / 4.0 + B[4] / 4.0) * BladeTwist;
    const double lambdaFactor = B[2] / 2.0 + mu2 / 4.0;
    const double halfSlope = LiftCurveSlope / 2.0;

    // The steady inflow of the last frame's state, approached with the inflow lag.
    const double lambdaLast = InflowRatio;
    const double steady = (lambdaFactor * lambdaLast + t0 + t1) * halfSlope * Solidity /
                          (2.0 * std::sqrt(lambdaLast * lambdaLast + mu2) + 1e-15);
    // Moves from the old value toward the steady one: with a decay of 0.95, an old 0.05, a steady
    // 0.06 and no ground effect the result is 0.0505.
    InducedInflowRatio = groundEffect * (InflowDecay * (InducedInflowRatio - steady) + steady);
    // In a hover W is 0 and the ratio is negative, which takes away from the lift of the blade
    // pitch.
    InflowRatio = W / vTip - InducedInflowRatio;
    InducedVelocity = InducedInflowRatio * vTip;
    AdvanceRatio = mu;

    // The thrust coefficient over solidity.
    ThrustOverSolidity = (lambdaFactor * InflowRatio + t0 + t1) * halfSlope;
    Thrust = BladeCount * BladeChord * Radius * AirDensity * vTip * vTip * ThrustOverSolidity;
    RotorCT = Solidity * ThrustOverSolidity;
}

// Speed comes first, then ground effect, hub velocity and inflow; flapping, forces and torque
// follow from those. The results are left in members, with the force in vFn and the moment in vMn.
void AVRotor::ComputeRotorState()
{
    AirDensity = in.density;
    const AVMatrix33& toBody = Transform();
    BodyToThruster = toBody.Transposed();
    const AVMatrix33 bodyToHub = ThrusterToHub * BodyToThruster;

    // Converts through the shared engine shaft: a source at 300 RPM with ratio 20 drives a rotor
    // of ratio 4 at 1500. Under external control the source ratio is 1, so the node's value is
    // divided by this rotor's gear ratio.
    if (ExternalRPM && RPMSourceNode)
        RPM = RPMSourceNode->getDoubleValue() * (SourceGearRatio / GearRatio);
    RPM = LimitedRPM(RPM);
    Omega = 2.0 * kPi * RPM / 60.0;
    // Needs the speed set just above.
    const double groundEffect = GroundEffectFactor();

    // The hub's air velocity in the control axes: the hub axes turned about the shaft so that
    // the in-plane air velocity lies along x.
    AVColumnVector3 arm;
    if (const auto* mb = dynamic_cast<const AVMassBalance*>(fdmex->GetModel(AVFDMExec::eMassBalance)))
        arm = mb->StructuralPointToBody(GetActingLocation());
    // The product of rates and arm is a cross product: it adds the velocity that body rotation
    // gives a hub away from the reference point.
    const AVColumnVector3 v = bodyToHub * (in.aeroVelocity + in.aeroRates * arm);
    WindAzimuth = std::atan2(v(2), v(1));
    const double sinPsi = std::sin(WindAzimuth), cosPsi = std::cos(WindAzimuth);
    // Equals the length of the in-plane velocity and is never negative: components of 30 and 40
    // give 50.
    const double U = sinPsi * v(2) + cosPsi * v(1);
    // The cyclic angles tilt the control plane, so part of the in-plane velocity counts as axial:
    // 200 ft/s forward at 0.05 rad changes W by 10 ft/s.
    const double W = v(3) - v(1) * LongitudinalControl - v(2) * LateralControl;
    const AVColumnVector3 w = bodyToHub * in.aeroRates;
    const double pc = sinPsi * w(2) + cosPsi * w(1);
    const double qc = cosPsi * w(2) - sinPsi * w(1);

    const double theta0 = CollectiveControl;
    ComputeFlowAndThrust(theta0, U, W, groundEffect);
    // Both ratios were written by the call above and are this frame's values.
    const double mu = AdvanceRatio, mu2 = mu * mu, lambda = InflowRatio;

    // Coning from the balance of lift and centrifugal moments on the blade.
    const double lock = LockNumberPerDensity * AirDensity;
    ConingAngle = ((0.04 * mu * mu2 + 1.0 / 6.0) * lambda + (0.125 * mu2 + 0.125) * theta0 +
                   (mu2 / 12.0 + 0.1) * BladeTwist) * lock;

    // Flapping in the wind axes, with the fuselage rates. Without air (no Lock number) the
    // aerodynamic damping terms vanish; without a thrust coefficient the H force has no angle.
    const double G = Omega * lock, invG = G != 0.0 ? 1.0 / G : 0.0;
    // The blade pitch at three quarters of the radius: a collective of 0.25 with a twist of -0.17
    // gives 0.1225 rad.
    const double t = 0.75 * BladeTwist + theta0;
    const double k = (2.0 * lambda + 8.0 / 3.0 * t) * mu;
    FlapLongWind = (pc / Omega + k - 16.0 * qc * invG) / (1.0 - mu2 / 2.0);
    FlapLatWind = (4.0 / 3.0 * mu * ConingAngle - qc / Omega - 16.0 * pc * invG) / (1.0 + mu2 / 2.0);
    HForceAngle = ThrustOverSolidity != 0.0
                      ? (k - (1.0 - 0.29 * t / ThrustOverSolidity) * 24.0 * qc * invG) / (1.0 - mu2 / 2.0)
                      : 0.0;

    // The in-plane forces.
    const double a0 = ConingAngle, a1 = FlapLongWind, b1 = FlapLatWind;
    const double vTip = Radius * Omega;
    const double bladeDynamic = BladeCount * BladeChord * Radius * AirDensity * vTip * vTip;
    DragForce = HForceAngle * Thrust;
    SideForce = (0.75 * b1 * lambda - 1.5 * a0 * mu * lambda + 0.25 * a1 * b1 * mu - a1 * a0 * mu2 + a0 * a1 / 6.0 -
                 (0.75 * mu * a0 - b1 / 3.0 - 0.5 * mu2 * b1) * t) *
                LiftCurveSlope / 2.0 * bladeDynamic;

    // Torque: the blades' profile drag less the power the inflow and the H force take in.
    const double ctOverSlope = LiftCurveSlope != 0.0 ? 6.0 * ThrustOverSolidity / LiftCurveSlope : 0.0;
    // Drag grows with the square of the mean blade angle of attack: a thrust coefficient over
    // solidity of 0.08 with a slope of 6 gives an angle of 0.08 and a drag coefficient of 0.0109.
    const double profileDrag = 0.009 + 0.3 * ctOverSlope * ctOverSlope;
    // With the negative inflow ratio of a hover the second part adds torque; a large enough upward
    // flow turns the torque negative, and the air then drives the rotor.
    Torque = BladeCount * AirDensity * BladeChord * profileDrag * vTip * vTip * RadiusPowers[2] * (1.0 + 4.5 * mu2) / 8.0 -
             (lambda * Thrust + mu * DragForce) * Radius;

    // The downwash behind the disc, tilted by the flapping of the last frame.
    const AVColumnVector3 d = bodyToHub * in.aeroVelocity;
    ThetaDownwash = std::atan2(-d(1), InducedVelocity - d(3)) + FlapLong;
    PhiDownwash = std::atan2(d(2), InducedVelocity - d(3)) + FlapLat;

    // The force in hub axes, then the thruster frame.
    const double A = LateralControl, L = LongitudinalControl;
    // Drag and side force are turned back from the wind axes by the azimuth, the cyclic angles
    // tilt the thrust, and thrust points along negative z because the hub's z axis points down.
    const AVColumnVector3 force(Thrust * L - (DragForce * cosPsi + SideForce * sinPsi),
                                SideForce * cosPsi - DragForce * sinPsi + Thrust * A, -Thrust);
    vFn = HubToThruster * force;

    // The hub moment of the flapping (hinge offset) and the torque reaction, in body axes.
    FlapLat = cosPsi * b1 - sinPsi * a1 + A;
    FlapLong = cosPsi * a1 + sinPsi * b1 - L;
    // Moment per radian of flapping, from the centrifugal pull on the offset hinges. The default
    // blade at 35.7 rad/s gives about 128,500 ft·lbf, so 0.02 rad makes some 2570; with no hinge
    // offset flapping passes no moment.
    const double hinge = HingeOffset * 0.5 * BladeCount * Omega * Omega * BladeMassMoment;
    const AVColumnVector3 moment(FlapLat * hinge, FlapLong * hinge, Torque * Sense);
    // Unlike vFn, which stays in the thruster frame, this is stored in body axes.
    vMn = toBody * (HubToThruster * moment);
}

// The rotor contributes a single column, so the delimiter goes unused here and in GetOutputValues.
std::string AVRotor::GetOutputLabels(int engineNumber, const std::string&) const
{
    return Name + " RPM (engine " + std::to_string(engineNumber) + ")";
}

std::string AVRotor::GetOutputValues(int, const std::string&) const
{
    return Text(RPM);
}

// Shows values in the units of the definition: the radius is doubled back to a diameter and powers
// are divided by 550 to give horsepower. The Lock number is printed for a fixed density, so it
// does not depend on the current air.
std::string AVRotor::ConfigurationReport() const
{
    std::ostringstream out;
    out << "\n    Rotor Name: " << Name << "\n      Diameter = " << 2.0 * Radius << " ft."
        << "\n      Number of Blades = " << BladeCount << "\n      Gear Ratio = " << GearRatio
        << "\n      Sense = " << Sense << "\n      Nominal RPM = " << NominalRPM
        << "\n      Minimal RPM = " << MinimalRPM << "\n      Maximal RPM = " << MaximalRPM << "\n";
    if (ExternalRPM) {
        if (RPMSource == -1)
            out << "      RPM is controlled externally\n";
        else
            out << "      RPM source set to thruster " << RPMSource << "\n";
    }
    out << "      Blade Chord = " << BladeChord << "\n      Lift Curve Slope = " << LiftCurveSlope
        << "\n      Blade Twist = " << BladeTwist << "\n      Hinge Offset = " << HingeOffset
        << "\n      Blade Flapping Moment = " << BladeFlappingMoment << "\n      Blade Mass Moment = " << BladeMassMoment
        << "\n      Polar Moment = " << PolarMoment << "\n      Inflow Lag = " << InflowLag
        << "\n      Tip Loss = " << TipLossFactor << "\n      Lock Number = " << LockNumberPerDensity * kEstimateDensity
        << " (SL)\n      Solidity = " << Solidity << "\n      Max Brake Power = " << MaxBrakePower / 550.0
        << " HP\n      Gear Loss = " << GearLoss / 550.0 << " HP\n      Gear Moment = " << GearMoment
        << "\n      Control Mapping = "
        << (ControlMap == TailRotor ? "Tail Rotor" : ControlMap == TandemRotor ? "Tandem Rotor" : "Main Rotor") << "\n";
    return out.str();
}

} // namespace Tessim
