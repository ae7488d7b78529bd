/*
 * Owns the flight models, moves data between them and runs them in a fixed order. Models take
 * their data through their in structures: constants are copied once after construction and again
 * after loading, the rest by LoadInputs just before a model runs. Because the order is fixed, a
 * model sees this frame's results from those before it and the previous frame's from those after
 * it. Start and SeatOnGround use the same frame routine with integration suspended, to settle the
 * models at a given state without flying them. Load is meant to come before either, as it supplies
 * mass, contacts and engines.
 */
#include "src/FDM/Tessim/vehicle/free_flight.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace Tessim {

AVFreeFlight::AVFreeFlight(AVFDMExec* e)
    : exec(e), propagate(e), inertial(e), atmosphere(e), winds(e), fcs(e), massBalance(e), auxiliary(e), propulsion(e),
      aerodynamics(e), groundReactions(e), externalReactions(e), buoyantForces(e), aircraft(e), accelerations(e)
{
    // Registration makes the models reachable through the executive's GetModel, which the force
    // base uses to find the wind and local matrices and the mass balance. The executive gets plain
    // pointers to members of this object, which keeps ownership.
    exec->SetModel(AVFDMExec::ePropagate, &propagate);
    exec->SetModel(AVFDMExec::eInertial, &inertial);
    exec->SetModel(AVFDMExec::eAtmosphere, &atmosphere);
    exec->SetModel(AVFDMExec::eWinds, &winds);
    exec->SetModel(AVFDMExec::eSystems, &fcs);
    exec->SetModel(AVFDMExec::eMassBalance, &massBalance);
    exec->SetModel(AVFDMExec::eAuxiliary, &auxiliary);
    exec->SetModel(AVFDMExec::ePropulsion, &propulsion);
    exec->SetModel(AVFDMExec::eAerodynamics, &aerodynamics);
    exec->SetModel(AVFDMExec::eGroundReactions, &groundReactions);
    exec->SetModel(AVFDMExec::eExternalReactions, &externalReactions);
    exec->SetModel(AVFDMExec::eBuoyantForces, &buoyantForces);
    exec->SetModel(AVFDMExec::eAircraft, &aircraft);
    exec->SetModel(AVFDMExec::eAccelerations, &accelerations);
    CopyPlanetConstants();
    // Inputs are loaded before each reset, so a model that resets from its inputs finds them
    // filled in. The planet constants are copied ahead of this loop because LoadInputs doesn't
    // supply them.
    for (int index = 0; index < AVFDMExec::eNumStandardModels; ++index)
        if (AVModel* model = exec->GetModel(index)) {
            LoadInputs(index);
            model->ResetToStart();
        }
}

void AVFreeFlight::CopyPlanetConstants()
{
    propagate.in.vOmegaPlanet = accelerations.in.planetRotation = inertial.GetPlanetRotation();
    propagate.in.SemiMajor = inertial.GetSemiMajorAxis();
    propagate.in.SemiMinor = inertial.GetSemiMinorAxis();
    auxiliary.in.StandardGravity = inertial.GetReferenceGravity();
}

// Wing dimensions are known only once the metrics are read, and LoadInputs doesn't refresh them. A
// later change to the aircraft's wing values reaches the other models only through another call
// here.
void AVFreeFlight::CopyAirframeConstants()
{
    aerodynamics.in.wingArea = aircraft.GetWingArea();
    aerodynamics.in.wingSpan = aircraft.GetWingSpan();
    aerodynamics.in.wingChord = aircraft.GetWingChord();
    aerodynamics.in.wingIncidence = aircraft.GetWingIncidence();
    winds.in.wingSpan = aircraft.GetWingSpan();
    auxiliary.in.Wingspan = aircraft.GetWingSpan();
    auxiliary.in.Wingchord = aircraft.GetWingChord();
    CopyPlanetConstants();
}

// The first element that is refused ends the load with false, and whatever was read before it
// stays in the models. Metrics and aerodynamics may be missing unless aeroRequired is set,
// mass_balance may not, and the remaining elements are optional.
bool AVFreeFlight::Load(Element* root, const std::string& fileName, bool aeroRequired)
{
    auto refused = [&](Element* el, const char* what) {
        std::cerr << el->SourceLocation() << "Aircraft " << what << " element has problems in file " << fileName
                  << std::endl;
        return false;
    };
    Element* metrics = root->FindChild("metrics");
    if (metrics) {
        if (!aircraft.Load(metrics))
            return refused(metrics, "metrics");
    } else if (aeroRequired) {
        std::cerr << std::endl << "No metrics element was found in the aircraft config file." << std::endl;
        return false;
    }
    Element* mass = root->FindChild("mass_balance");
    if (!mass) {
        std::cerr << std::endl << "No mass_balance element was found in the aircraft config file." << std::endl;
        return false;
    }
    if (!massBalance.Load(mass))
        return refused(mass, "mass_balance");
    if (Element* ground = root->FindChild("ground_reactions"))
        if (!groundReactions.Load(ground))
            return refused(ground, "ground_reactions");
    if (Element* external = root->FindChild("external_reactions"))
        if (!externalReactions.Load(external))
            return refused(external, "external_reactions");
    if (Element* gas = root->FindChild("buoyant_forces"))
        if (!buoyantForces.Load(gas))
            return refused(gas, "buoyant_forces");
    if (Element* engines = root->FindChild("propulsion")) {
        if (!propulsion.Load(engines))
            return refused(engines, "propulsion");
        // The control system gets one engine entry per loaded engine before its own elements are
        // read, so throttles exist by the time the systems load.
        for (unsigned e = 0; e < propulsion.GetNumEngines(); ++e)
            fcs.AddEngine();
    }
    // Systems load grouped by kind, not in file order: an autopilot written above a system element
    // is still read after it.
    for (const char* kind : {"system", "autopilot", "flight_control"})
        for (Element* el = root->FindChild(kind); el; el = root->FindNextChild(kind))
            if (!fcs.LoadSystem(el))
                return false;
    Element* aero = root->FindChild("aerodynamics");
    if (aero) {
        if (!aerodynamics.Load(aero))
            return refused(aero, "aerodynamics");
    } else if (aeroRequired) {
        std::cerr << std::endl << "No expected aerodynamics element was found in the aircraft config file." << std::endl;
        return false;
    }
    CopyAirframeConstants();
    // The constructor reset propulsion while it had no engines or tanks, so it is reset again now
    // that they are loaded.
    propulsion.ResetToStart();
    return true;
}

// Two frames are needed because the models feed each other in a loop. In the first, auxiliary
// still reads the accelerations and aerodynamic force left from before; in the second it reads
// those computed for the new state. Only then are the derivative histories filled, so that
// integration starts from accelerations that match the given state.
void AVFreeFlight::Start(const AVLocation& location, const AVQuaternion& attitude, const AVColumnVector3& uvw,
                         const AVColumnVector3& pqr)
{
    propagate.in.DeltaT = exec->GetDeltaT();
    propagate.SetInertialState(location, attitude, uvw, pqr);
    exec->SuspendIntegration();
    RunFrame();
    RunFrame();
    propagate.InitializeDerivatives();
    exec->ResumeIntegration();
}

// The order is part of the model: changing it changes which values are a frame old. Propagate runs
// first and uses the accelerations computed last in the previous frame, while aircraft must follow
// all the force models and precede accelerations, which takes its totals.
void AVFreeFlight::RunFrame()
{
    exec->IncrTime();
    Step(AVFDMExec::ePropagate, propagate);
    Step(AVFDMExec::eInertial, inertial);
    Step(AVFDMExec::eAtmosphere, atmosphere);
    Step(AVFDMExec::eWinds, winds);
    Step(AVFDMExec::eSystems, fcs);
    Step(AVFDMExec::eMassBalance, massBalance);
    Step(AVFDMExec::eAuxiliary, auxiliary);
    Step(AVFDMExec::ePropulsion, propulsion);
    Step(AVFDMExec::eAerodynamics, aerodynamics);
    Step(AVFDMExec::eGroundReactions, groundReactions);
    Step(AVFDMExec::eExternalReactions, externalReactions);
    Step(AVFDMExec::eBuoyantForces, buoyantForces);
    Step(AVFDMExec::eAircraft, aircraft);
    Step(AVFDMExec::eAccelerations, accelerations);
}

// Finds the height at which the contacts carry the weight, by bisection on the vertical
// acceleration. Vehicle velocity and rates are set to zero. The executive's trim status is saved
// and put back at the end, but the state in propagate remains at the height found, and its
// location is returned.
AVLocation AVFreeFlight::SeatOnGround(const AVLocation& where, const AVQuaternion& attitude, bool* seated)
{
    propagate.in.DeltaT = exec->GetDeltaT();
    propagate.SetInertialState(where, attitude, {}, {});
    // The vertical acceleration at a height with the struts at rest: positive while the
    // contacts carry less than the weight. Trimming leaves out bumps, damping and reports.
    const bool trimming = exec->GetTrimStatus();
    exec->SetTrimStatus(true);
    exec->SuspendIntegration();
    auto sinking = [this](double height) {
        propagate.SetAltitudeAGL(height);
        // The inertial velocity includes the planet's rotation at the vehicle's position, so it is
        // recomputed after the height changes.
        propagate.CalculateInertialVelocity();
        RunFrame();
        return accelerations.GetBodyVelocityDot()(3);
    };
    // This frame brings the contact positions up to date for the given attitude. The largest
    // downward offset, turned into local axes, is then the height at which the lowest contact just
    // touches; with no contacts it stays 0.
    RunFrame();
    double touching = 0.0;
    for (int i = 0; i < groundReactions.GetNumUnits(); ++i)
        touching = std::max(touching, (propagate.GetTb2l() * groundReactions.GetUnit(i)->GetBodyOffset())(3));
    double high = touching, low = touching - 100.0;
    // Bisection needs opposite signs at the two ends: falling at first touch, pushed up 100 lower.
    // If the first probe fails, the second isn't run.
    const bool found = sinking(high) > 0.0 && sinking(low) < 0.0;
    // With touching = 5 the bracket is 5 to -95 and the first middle is -45. If the contacts push
    // up there, low becomes -45 and the next middle is -20. Eighty halvings shrink the bracket of
    // 100 to the limit of double precision.
    for (int i = 0; found && i < 80; ++i) {
        const double middle = 0.5 * (high + low);
        (sinking(middle) > 0.0 ? high : low) = middle;
    }
    // Without a bracket the vehicle is placed at first touch, and seated, if the caller passed it,
    // reports false.
    propagate.SetAltitudeAGL(found ? 0.5 * (high + low) : touching);
    exec->ResumeIntegration();
    exec->SetTrimStatus(trimming);
    // The trial frames have pressed the contacts to many depths, so they are reset before normal
    // running.
    groundReactions.ResetToStart();
    if (seated)
        *seated = found;
    return propagate.GetLocation();
}

void AVFreeFlight::Step(int index, AVModel& model)
{
    LoadInputs(index);
    model.Run(exec->Holding());
}

// Copies the current outputs of other models into one model's inputs. The control system and the
// external reactions have no case here and fall through to the default. A new input has to be
// added to its model's case, or it keeps its initial value.
void AVFreeFlight::LoadInputs(int index)
{
    const double dt = exec->GetDeltaT();
    switch (index) {
    case AVFDMExec::ePropagate:
        propagate.in.vPQRidot = accelerations.GetAngularAccelerationInertial();
        propagate.in.vUVWidot = accelerations.GetAccelerationInertial();
        propagate.in.DeltaT = dt;
        break;
    case AVFDMExec::eInertial:
        inertial.in.Position = propagate.GetLocation();
        break;
    case AVFDMExec::eAtmosphere:
        atmosphere.in.altitudeASL = propagate.GetAltitudeASL();
        break;
    case AVFDMExec::eWinds:
        // Airspeed and the wind matrix are from the previous frame, since auxiliary runs after
        // winds.
        winds.in.vt = auxiliary.GetVtrueFPS();
        winds.in.distanceAGL = propagate.GetDistanceAGL();
        winds.in.altitudeASL = propagate.GetAltitudeASL();
        winds.in.localToBody = propagate.GetTl2b();
        winds.in.windToBody = auxiliary.GetTw2b();
        // The step is scaled by the model's rate, to cover the frames between its runs: with dt =
        // 0.01 and a rate of 2 it is 0.02.
        winds.in.totalDeltaT = dt * winds.GetRate();
        break;
    case AVFDMExec::eMassBalance:
        massBalance.in.GasInertia = buoyantForces.GetGasMassInertia();
        massBalance.in.GasMass = buoyantForces.GetGasMass();
        massBalance.in.GasMoment = buoyantForces.GetGasMassMoment();
        massBalance.in.TanksWeight = propulsion.SumTankWeights();
        massBalance.in.TanksMoment = propulsion.SumTankMoments();
        massBalance.in.TankInertia = propulsion.SumTankInertias();
        break;
    case AVFDMExec::eAuxiliary: {
        AVAuxiliary::Inputs& a = auxiliary.in;
        a.Pressure = atmosphere.GetPressure();
        a.Density = atmosphere.GetDensity();
        a.DensitySL = atmosphere.GetDensitySL();
        a.Temperature = atmosphere.GetTemperature();
        a.SoundSpeed = atmosphere.GetSoundSpeed();
        a.KinematicViscosity = atmosphere.GetKinematicViscosity();
        a.DistanceAGL = propagate.GetDistanceAGL();
        a.Mass = massBalance.GetMass();
        a.Tl2b = propagate.GetTl2b();
        a.Tb2l = propagate.GetTb2l();
        a.vPQR = propagate.GetPQR();
        a.vPQRi = propagate.GetPQRi();
        a.vUVW = propagate.GetUVW();
        a.vVel = propagate.GetVel();
        a.vLocation = propagate.GetLocation();
        a.vPQRidot = accelerations.GetAngularAccelerationInertial();
        a.vUVWdot = accelerations.GetBodyVelocityDot();
        a.vBodyAccel = accelerations.GetBodyAccel();
        // These points are converted anew each frame because their body positions are relative to
        // the centre of gravity, which moves as fuel burns. Mass balance has already run in this
        // frame.
        a.ToEyePt = massBalance.StructuralPointToBody(aircraft.GetEyePoint());
        a.VRPBody = massBalance.StructuralPointToBody(aircraft.GetVisualRefPoint());
        a.RPBody = massBalance.StructuralPointToBody(aircraft.GetAeroRefPoint());
        a.vFw = aerodynamics.GetvFw();
        a.TotalWindNED = winds.GetTotalWindNED();
        a.TurbPQR = winds.GetTurbPQR();
        a.CosTht = std::cos(propagate.GetEuler(2));
        a.SinTht = std::sin(propagate.GetEuler(2));
        a.CosPhi = std::cos(propagate.GetEuler(1));
        a.SinPhi = std::sin(propagate.GetEuler(1));
        break;
    }
    case AVFDMExec::ePropulsion: {
        AVPropulsion::Inputs& p = propulsion.in;
        p.pressure = atmosphere.GetPressure();
        p.pressureRatio = atmosphere.GetPressureRatio();
        p.temperature = atmosphere.GetTemperature();
        p.density = atmosphere.GetDensity();
        p.densityRatio = atmosphere.GetDensityRatio();
        p.soundSpeed = atmosphere.GetSoundSpeed();
        p.totalPressure = auxiliary.GetTotalPressure();
        p.totalTemperatureC = auxiliary.GetTAT_C();
        p.trueAirspeed = auxiliary.GetVtrueFPS();
        p.calibratedAirspeedKts = auxiliary.GetVcalibratedKTS();
        p.qbar = auxiliary.Getqbar();
        p.alpha = auxiliary.Getalpha();
        p.beta = auxiliary.Getbeta();
        p.aeroVelocity = AVColumnVector3(auxiliary.GetAeroUVW(1), auxiliary.GetAeroUVW(2), auxiliary.GetAeroUVW(3));
        p.aeroRates = AVColumnVector3(auxiliary.GetAeroPQR(1), auxiliary.GetAeroPQR(2), auxiliary.GetAeroPQR(3));
        p.heightAboveGround = propagate.GetDistanceAGL();
        p.bodyRatesInertial = propagate.GetPQRi();
        p.throttleCommands = fcs.GetThrottleCmds();
        p.throttlePositions = fcs.GetThrottlePositions();
        p.modelTimeStep = dt * propulsion.GetRate();
        break;
    }
    case AVFDMExec::eAerodynamics: {
        AVAerodynamics::Inputs& a = aerodynamics.in;
        a.alpha = auxiliary.Getalpha();
        a.beta = auxiliary.Getbeta();
        a.vt = auxiliary.GetVtrueFPS();
        a.qbar = auxiliary.Getqbar();
        a.bodyToWind = auxiliary.GetTb2w();
        a.windToBody = auxiliary.GetTw2b();
        a.rpBody = massBalance.StructuralPointToBody(aircraft.GetAeroRefPoint());
        break;
    }
    case AVFDMExec::eGroundReactions: {
        AVGroundReactions::Inputs& g = groundReactions.in;
        g.groundSpeed = auxiliary.GetVground();
        g.calibratedAirspeedKts = auxiliary.GetVcalibratedKTS();
        g.temperature = atmosphere.GetTemperature();
        g.heightAboveGround = propagate.GetDistanceAGL();
        g.altitudeAsl = propagate.GetAltitudeASL();
        g.frameTime = groundReactions.GetRate() * dt;
        // The engine count is checked first, so throttle 0 isn't read on a vehicle without
        // engines.
        g.takeoffThrottle = fcs.NumEngines() > 0 && fcs.GetThrottlePos(0) > 0.9;
        // This feeds back the model's own result from its previous run.
        g.onGround = groundReactions.HasWeightOnWheels();
        g.bodyToLocal = propagate.GetTb2l();
        g.ecefToLocal = propagate.GetLocation().GetTec2l();
        g.ecefToBody = propagate.GetTec2b();
        g.bodyRatesEcef = propagate.GetPQR();
        g.bodyVelocity = propagate.GetUVW();
        g.cgLocation = massBalance.GetXYZcg();
        g.location = propagate.GetLocation();
        for (int group = 1; group <= 3; ++group)
            g.brakePositions[group] = fcs.GetBrake(group);
        g.gearCommand = fcs.GetGearPos();
        g.emptyWeight = massBalance.GetEmptyWeight();
        break;
    }
    case AVFDMExec::eBuoyantForces:
        buoyantForces.in.Density = atmosphere.GetDensity();
        buoyantForces.in.Pressure = atmosphere.GetPressure();
        buoyantForces.in.Temperature = atmosphere.GetTemperature();
        buoyantForces.in.gravity = inertial.GetGravity().Magnitude();
        break;
    case AVFDMExec::eAircraft: {
        AVAircraft::Inputs& a = aircraft.in;
        a.aeroForce = aerodynamics.GetForces();
        a.propulsionForce = propulsion.GetForces();
        a.externalForce = externalReactions.GetForces();
        a.buoyantForce = buoyantForces.GetForces();
        a.groundForce = groundReactions.GetTotalForce();
        a.groundMoment = groundReactions.GetTotalMoment();
        a.aeroMoment = aerodynamics.GetMoments();
        a.propulsionMoment = propulsion.GetMoments();
        a.externalMoment = externalReactions.GetMoments();
        a.buoyantMoment = buoyantForces.GetMoments();
        break;
    }
    case AVFDMExec::eAccelerations: {
        AVAccelerations::Inputs& a = accelerations.in;
        a.inertia = massBalance.GetJ();
        a.inertiaInverse = massBalance.GetJinv();
        a.mass = massBalance.GetMass();
        a.inertialToBody = propagate.GetTi2b();
        a.bodyToInertial = propagate.GetTb2i();
        a.ecefToBody = propagate.GetTec2b();
        a.ecefToInertial = propagate.GetTec2i();
        a.bodyRatesInertial = propagate.GetPQRi();
        a.bodyRatesEcef = propagate.GetPQR();
        a.bodyVelocity = propagate.GetUVW();
        a.inertialPosition = propagate.GetInertialPosition();
        a.totalMoment = aircraft.GetMoments();
        a.totalForce = aircraft.GetForces();
        a.groundForce = groundReactions.GetTotalForce();
        a.groundMoment = groundReactions.GetTotalMoment();
        // The constraints are passed by address, not copied, so accelerations works on the list
        // that ground reactions holds; both are members of this object.
        a.constraints = &groundReactions.GetFrictionConstraints();
        a.gravity = inertial.GetGravity();
        a.timeStep = dt;
        break;
    }
    default:
        break;
    }
}

} // namespace Tessim
