// One frame of a shaft engine and of a rotor, each against the same arithmetic written as
// plain C++ on plain variables and arrays (table lookups as linear loops):
// - a piston engine (the default engine: manifold pressure, air and fuel flow, power,
//   temperatures, oil) turning a constant-speed propeller whose thrust and power coefficients
//   are two 2-D tables, then the body force and moment;
// - a four-bladed rotor in forward flight with ground effect, driven through its drive train,
//   then the body force and moment.
// Before timing, both sides run the same frames and must agree, so the reference does the
// work ours does.

#include "bench/common/ratio_reporter.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/propulsion/piston.hpp"
#include "src/FDM/Tessim/propulsion/propeller.hpp"
#include "src/FDM/Tessim/propulsion/propulsion.hpp"
#include "src/FDM/Tessim/propulsion/rotor.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/xml/element.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

using namespace Tessim;

namespace {

// One benchmark iteration covers 100000 / 120, about 833 s of model time. Engine and rotor state
// carries over from one iteration to the next.
constexpr int kFrames = 100000;
constexpr double kDt = 1.0 / 120.0;
constexpr double kPi = std::numbers::pi;

// Engine 0 is the piston with its propeller, engine 1 the motor with its rotor, and the code below
// relies on that order. The plain C++ side repeats some of these numbers: HandPiston holds the
// diameter, inertia, pitch and rpm limits (its governedRange of 900 is 2700 - 1800), handPistonOf
// holds both tables, and handRotorOf holds the ground effect exponent. Change them together or
// sameWork fails.
const char* kAircraft = R"(<fdm_config>
<mass_balance><ixx>1000</ixx><iyy>1000</iyy><izz>1000</izz><emptywt>2000</emptywt>
  <location unit="IN"><x>10</x><y>0</y><z>5</z></location></mass_balance>
<propulsion>
  <tank type="FUEL"><location unit="IN"><x>0</x><y>0</y><z>0</z></location><capacity>500</capacity><contents>500</contents></tank>
  <engine><feed>0</feed><piston_engine name="piston"><maxrpm>2700</maxrpm></piston_engine>
    <thruster><location unit="IN"><x>-40</x><y>0</y><z>2</z></location>
      <propeller name="prop"><ixx>2</ixx><diameter unit="FT">6.25</diameter><numblades>3</numblades>
        <minpitch>10</minpitch><maxpitch>40</maxpitch><minrpm>1800</minrpm><maxrpm>2700</maxrpm>
        <table name="C_THRUST"><independentVar lookup="row">propulsion/engine/advance-ratio</independentVar>
          <independentVar lookup="column">propulsion/engine/blade-angle</independentVar>
          <tableData>
                 -10     10     20     30     40
          0.0  -0.10   0.08   0.11   0.13   0.14
          0.5  -0.12   0.03   0.08   0.11   0.13
          1.0  -0.14  -0.02   0.04   0.08   0.11
          1.5  -0.16  -0.06   0.00   0.05   0.09
          2.0  -0.18  -0.10  -0.04   0.01   0.06
          </tableData></table>
        <table name="C_POWER"><independentVar lookup="row">propulsion/engine/advance-ratio</independentVar>
          <independentVar lookup="column">propulsion/engine/blade-angle</independentVar>
          <tableData>
                 -10     10     20     30     40
          0.0   0.05   0.04   0.08   0.12   0.16
          0.5   0.05   0.02   0.07   0.11   0.15
          1.0   0.05   0.00   0.04   0.09   0.14
          1.5   0.05  -0.02   0.00   0.06   0.12
          2.0   0.05  -0.04  -0.03   0.02   0.09
          </tableData></table>
      </propeller></thruster></engine>
  <engine><feed>0</feed><electric_engine name="motor"/>
    <thruster><location unit="IN"><x>0</x><y>0</y><z>-60</z></location>
      <orient unit="DEG"><roll>0</roll><pitch>90</pitch><yaw>0</yaw></orient>
      <rotor name="main"><diameter unit="FT">30</diameter><numblades>4</numblades><chord unit="FT">1.2</chord>
        <nominalrpm>400</nominalrpm><gearratio>6</gearratio><twist unit="RAD">-0.14</twist>
        <hingeoffset unit="FT">0.8</hingeoffset><inflowlag>0.1</inflowlag><groundeffectexp>0.05</groundeffectexp>
      </rotor></thruster></engine>
</propulsion></fdm_config>)";

// The aircraft of both benchmarks, at sea level in forward flight.
struct Loaded {
    // The executive is declared first because both models take its address in their initialisers;
    // it is therefore also destroyed after them.
    AVFDMExec exec;
    AVMassBalance massBalance{&exec};
    AVPropulsion propulsion{&exec};
    Element_ptr root;
    Loaded()
    {
        exec.SetDeltaT(kDt);
        exec.SetModel(AVFDMExec::eMassBalance, &massBalance);
        exec.SetModel(AVFDMExec::ePropulsion, &propulsion);
        AVXMLParse parser;
        readXML(kAircraft, int(std::char_traits<char>::length(kAircraft)), parser);
        root = parser.GetDocument();
        massBalance.ResetToStart();
        // The || makes the mass balance load before the propulsion, and a failure of either ends
        // the program, so a constructed Loaded has both.
        if (!massBalance.Load(root->FindChild("mass_balance")) || !propulsion.Load(root->FindChild("propulsion")))
            std::abort();
        propulsion.ResetToStart();
        massBalance.Run(false);
        // No atmosphere or flight model runs here, so the inputs are written by hand. With the
        // total pressure equal to the static pressure, the ram term in HandPiston::frame is zero
        // whatever ramAir is.
        AVPropulsion::Inputs& in = propulsion.in;
        in.modelTimeStep = kDt;
        in.pressure = in.totalPressure = 2116.22;
        in.temperature = 518.67;
        in.density = 0.0023769;
        in.pressureRatio = in.densityRatio = 1.0;
        in.soundSpeed = 1116.4;
        in.calibratedAirspeedKts = 60.0;
        in.heightAboveGround = 40.0;
        in.aeroVelocity = AVColumnVector3(101.0, 2.0, 6.0);
        in.aeroRates = in.bodyRatesInertial = AVColumnVector3(0.01, 0.02, -0.01);
        in.throttlePositions[0] = in.throttleCommands[0] = 1.0;
        in.mixturePositions[0] = in.mixtureCommands[0] = 0.999;
        in.propellerAdvance[0] = 0.8;
        // Started in this air, as the reference starts.
        piston()->ResetToInitial();
        piston()->StartRunning();
        // Written again after StartRunning, so that the mixture is 0.999 for both sides: airOf
        // copies this same element for the reference.
        in.mixturePositions[0] = 0.999;
    }
    // The cast is unchecked and rests on the engine order in kAircraft. The same holds for
    // rotor(), which takes the thruster of engine 1.
    AVPiston* piston() const { return static_cast<AVPiston*>(propulsion.GetEngine(0)); }
    AVRotor* rotor() const { return static_cast<AVRotor*>(propulsion.GetEngine(1)->GetThruster()); }
};

// ---- Plain C++ -------------------------------------------------------------------------

double lookup1(const double* key, const double* value, int n, double x)
{
    // The two end tests clamp the result and also bound the search below: past them x lies
    // strictly between the first and last key, so the loop stops by n - 1. For example, 1.25 in
    // combKey stops at 1.3 and gives 0.79 + 0.5 * (0.70 - 0.79) = 0.745.
    if (x <= key[0])
        return value[0];
    if (x >= key[n - 1])
        return value[n - 1];
    int i = 1;
    while (key[i] < x)
        ++i;
    return value[i - 1] + (x - key[i - 1]) / (key[i] - key[i - 1]) * (value[i] - value[i - 1]);
}

// A table of 5 rows (advance ratio) by 5 columns (blade angle), clamped at the edges.
struct Table2 {
    double row[5], col[5], v[5][5];
    double operator()(double r, double c) const
    {
        // Each search stops at index 4 at the latest, so i - 1 and i are valid, and the clamped
        // fractions hold the edge value outside the table. For the thrust table at ratio 0.8 and
        // angle 15, fr is 0.6 and fc 0.5; lo is 0.03 - 0.03 = 0, hi is 0.08 - 0.024 = 0.056, and
        // the result is 0.028.
        int i = 1, j = 1;
        while (i < 4 && row[i] < r)
            ++i;
        while (j < 4 && col[j] < c)
            ++j;
        const double fr = std::clamp((r - row[i - 1]) / (row[i] - row[i - 1]), 0.0, 1.0);
        const double fc = std::clamp((c - col[j - 1]) / (col[j] - col[j - 1]), 0.0, 1.0);
        const double lo = v[i - 1][j - 1] + fr * (v[i][j - 1] - v[i - 1][j - 1]);
        const double hi = v[i - 1][j] + fr * (v[i][j] - v[i - 1][j]);
        return lo + fc * (hi - lo);
    }
};

struct Vec { double x = 0, y = 0, z = 0; };
Vec cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec mul(const double m[3][3], const Vec& v)
{
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}
// Multiplies by the transpose, which for a rotation matrix is the inverse: mul takes thruster axes
// to body axes with T, and this takes them back.
Vec mulT(const double m[3][3], const Vec& v)
{
    return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z, m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z,
            m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z};
}
Vec toVec(const AVColumnVector3& v) { return {v(1), v(2), v(3)}; }

struct Air {
    double pressure, totalPressure, temperature, density, soundSpeed, cas, dt, height;
    Vec uvw, pqr, pqrInertial;
    double throttle, mixture, advance;
};

Air airOf(const AVPropulsion::Inputs& in)
{
    // The values are matched to Air by position and nearly all are doubles, so a swapped pair
    // would still compile. Keep this order in step with the fields of Air. The controls are those
    // of engine 0.
    return {in.pressure, in.totalPressure, in.temperature, in.density, in.soundSpeed, in.calibratedAirspeedKts,
            in.modelTimeStep, in.heightAboveGround, toVec(in.aeroVelocity), toVec(in.aeroRates),
            toVec(in.bodyRatesInertial), in.throttlePositions[0], in.mixturePositions[0], in.propellerAdvance[0]};
}

// The piston engine and its propeller. Their configuration is data read at load time, as
// ours is (the default engine's values, the derived ones copied from the loaded engine), so
// the compiler folds none of it into the arithmetic.
struct HandPiston {
    double displacementSI, isfc, impedance, throttleConstant;
    double stroke = 4.375, idleRpm = 600, peakMps = 100, ve = 0.85, cr = 8.5, gasR = 287.3, ramAir = 1, lag = 1;
    double frictionHp = 1.5, dynamicFmep = 18400, staticFmep = 46500, cycles = 4, maxRpm = 2700, maxHp = 200;
    double heatingValue = 47.3e6, fuelCp = 1700, airCp = 1005, displacement = 360, headMass = 2, cylinders = 4;
    double cooling = 0.5144444, oilRelief = 60, oilRpmMax = 2025, designOilT = 358, viscosity = 0.25;
    double mixKey[15] = {0.05, 0.05137, 0.05179, 0.0543, 0.05842, 0.06312, 0.06942, 0.07786,
                         0.08845, 0.0927, 0.1012, 0.11455, 0.12158, 0.12435, 0.125};
    double mixValue[15] = {0.0, 0.00862, 0.21552, 0.48276, 0.7069, 0.83621, 0.93103, 1.0,
                           1.0, 0.98276, 0.93103, 0.72414, 0.4569, 0.23276, 0.0};
    double combKey[12] = {0.0, 0.9, 1.0, 1.05, 1.1, 1.15, 1.2, 1.3, 1.4, 1.5, 1.6, 2.0};
    double combValue[12] = {0.98, 0.98, 0.97, 0.95, 0.90, 0.85, 0.79, 0.70, 0.63, 0.57, 0.525, 0.345};
    // From here on the line groups hold state that frame carries over. Fuel flow, manifold
    // pressure, temperatures and oil pressure have no default and must be filled by handPistonOf.
    bool running = true;
    double fuelFlowRate, throttledMAP, egt, cht, oilT, oilP, powerFraction = 0;
    // The propeller.
    Table2 ct, cp;
    double diameter = 6.25, ixx = 2, minRpm = 1800, governedRange = 900, minPitch = 10, maxPitch = 40;
    double rpm, pitch, location[3], cg[3];
    double T[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double thrust = 0, inducedVelocity = 0;
    Vec force, moment;

    void frame(const Air& a)
    {
        const double dt = a.dt;
        const double ambientP = a.pressure * 47.88, ramP = ambientP + (a.totalPressure * 47.88 - ambientP) * ramAir;
        const double ambientT = a.temperature / 1.8;
        // The propeller sits directly on the crankshaft, so the engine works with the rpm that
        // propeller() left at the end of the previous frame.
        const double engineRpm = rpm;
        // Mean piston speed in ft/s: two strokes of stroke / 12 ft per turn, over 60. At 2700 rpm
        // it is 32.8; the friction term below converts it to m/s with 0.3048.
        const double mps = engineRpm * stroke / 360.0;
        // This is the flow of the previous frame. The flow is computed further down even when the
        // engine is stopped, so an engine that starts with zero flow stops for one frame and can
        // run again in the next if it turns faster than 480 rpm.
        const bool fuelFlowing = fuelFlowRate > 0.0;
        if (running) {
            if (!fuelFlowing || engineRpm < 0.8 * idleRpm)
                running = false;
        } else if (fuelFlowing && engineRpm > 0.8 * idleRpm) {
            running = true;
        }

        // The intake is a chain of flow resistances, and the manifold gets the share ze / (ze +
        // impedance + zt) of the ram pressure. Full throttle makes zt zero. The large constant
        // replaces the quotient at standstill, where it would divide by zero.
        const double ze = mps > 0.0 ? peakMps / mps : 999999.0, zt = (1.0 - a.throttle) * (1.0 - a.throttle) * throttleConstant;
        double delta = throttledMAP - ramP * ze / (ze + impedance + zt);
        // A first-order lag: with lag at 1 s and 120 frames a second, each frame closes 1/120 of
        // the gap. When the lag is not longer than the step the whole gap is closed at once, so
        // the pressure cannot overshoot.
        if (lag > dt)
            delta *= dt / lag;
        throttledMAP -= delta;
        const double pumping = (throttledMAP - ambientP) * ve, map = throttledMAP;

        // Below 1 Pa the ratio is set to the compression ratio, which avoids a division by almost
        // zero and makes the first term of veReduced vanish.
        const double pr = map < 1.0 ? cr : ambientP / map, gasT = gasR * ambientT;
        const double airDensity = ambientP / gasT;
        // The constant is 0.3 / 1.3, so that with manifold and ambient pressure equal the bracket
        // is 1 / 1.3 + 0.3 / 1.3 = 1 and the full efficiency of 0.85 applies.
        const double veReduced = ve * ((cr - std::min(cr, pr)) / ((cr - 1.0) * 1.3) + 0.23076923076923078);
        // The factor 0.5 is the four-stroke cycle: the displacement is filled once in two turns.
        const double airVolumeFlow = engineRpm / 60.0 * displacementSI * 0.5 * veReduced;
        const double airMassFlow = map / gasT * airVolumeFlow;

        // With the mixture at 0.999 in this air the ratio is about 1.299. Divided by 14.7 that is
        // 0.0883 of fuel to air, on the flat top of mixValue (1.0), while combValue gives about
        // 0.70.
        const double er = a.mixture * 1.3 * 101325.0 / ambientP;
        const double fuelMassFlow = er * airMassFlow / 14.7;
        fuelFlowRate = fuelMassFlow * 2.2046;
        const double pph = fuelFlowRate * 3600.0;

        // Without combustion the indicated power is minus the fixed friction loss. The friction
        // pressure is then zero too, but the pumping loss still enters hp.
        double indicated = -frictionHp, frictionMEP = 0.0;
        if (running) {
            const double me = airMassFlow > 0.0 ? lookup1(mixKey, mixValue, 15, fuelMassFlow / airMassFlow) : 0.0;
            frictionMEP = -(mps * dynamicFmep * 0.3048 + staticFmep);
            indicated = pph / isfc * me - frictionHp;
        }
        // 22371 is 30 x 745.7, so with four cycles the divisor is 120 x 745.7: pressure times
        // displacement once per two turns, from watts to horsepower.
        const double hp = (pumping + frictionMEP) * displacementSI * engineRpm / (cycles * 22371.0) + indicated;
        powerFraction = hp / maxHp;
        // Tested after hp is formed, so the propeller still gets this frame's power, while the
        // combustion heat below is already zero.
        if (indicated < 0.125)
            running = false;
        double combustion = 0.0;
        if (running && airMassFlow > 0.0) {
            combustion = lookup1(combKey, combValue, 12, er);
            egt = ambientT + fuelMassFlow * heatingValue * combustion * 0.3 / (fuelMassFlow * fuelCp + airCp * airMassFlow);
        } else {
            // Without combustion the exhaust temperature drifts towards ambient with a time
            // constant of 100 s.
            egt += (a.temperature / 1.8 - egt) / 100.0 * dt;
        }
        const double area = displacement / 360.0, d = cht - ambientT;
        // Heat balance of the cylinder heads: a third of the burnt heat comes in, and three losses
        // leave in proportion to the excess over ambient, one growing with rpm, one with airspeed
        // and density, one fixed. Heads colder than the air gain heat through the same terms.
        const double heat = fuelMassFlow * heatingValue * combustion * 0.33 - 140.0 * engineRpm * d / maxRpm -
                            3.95 * cooling * a.cas * area * airDensity * d - 95.0 * area * d;
        cht += heat / (headMass * cylinders * 800.0) * dt;
        // The oil settles two thirds of the way from head temperature to ambient. Its time
        // constant uses the previous frame's pressure: 83 s at 60, and 1000 s at 5 and below,
        // where the two branches meet and a zero pressure is not divided by.
        const double oilTarget = cht + 0.667 * (ambientT - cht), oilTau = oilP > 5.0 ? 5000.0 / oilP : 1000.0;
        oilT += (oilTarget - oilT) / oilTau * dt;
        double p = oilRelief / oilRpmMax * engineRpm;
        if (p >= oilRelief)
            p = oilRelief;
        // Cold oil raises the pressure, scaled by p so that a stopped engine shows none. At relief
        // pressure and 288.15 K it is 60 + 69.85 * 0.25 = 77.5.
        oilP = p + (designOilT - oilT) * viscosity * p / oilRelief;

        // Horsepower becomes ft lbf/s. The call comes last because it changes rpm, which
        // everything above must see unchanged.
        propeller(a, hp * 550.0);
    }

    void propeller(const Air& a, double power)
    {
        const double D = diameter, D4 = D * D * D * D, D5 = D4 * D, rho = a.density, dt = a.dt;
        const Vec vel = mulT(T, a.uvw);
        const double V = vel.x, n = rpm / 60.0;
        // At standstill the advance ratio is undefined, so the speed over the diameter takes its
        // place.
        const double j = n > 0.0 ? V / (D * n) : V / D;
        // The governor, then the absorbed power.
        if (rpm > 200.0)
            pitch -= (minRpm + a.advance * governedRange - rpm) * dt;
        // The governor above runs without this limit, so the clamp has to follow it and precede
        // both table lookups. With an advance of 0.8 the target is 1800 + 0.8 * 900 = 2520 rpm; at
        // 2400 rpm the pitch drops by 120 / 120 = 1 degree in one frame.
        pitch = std::clamp(pitch, minPitch, maxPitch);
        // The floor of 0.01 turns a second keeps the torque below finite on a stopped propeller.
        // Thrust uses the unfloored n and is then exactly zero.
        const double nn = std::max(rpm / 60.0, 0.01);
        const double required = cp(j, pitch) * nn * nn * nn * D5 * rho;
        const Vec torque{-required / (2.0 * kPi * nn), 0.0, 0.0};
        const double excess = power - required;

        thrust = ct(j, pitch) * n * n * D4 * rho;
        // Momentum theory: the induced velocity solves a quadratic whose discriminant is q. When q
        // is negative the mirrored form keeps the root real. With no thrust and V at 100, q is
        // 10000 and the result is 0.
        const double q = std::fabs(V) * V + 2.0 * thrust / (kPi * D * D / 4.0 * rho);
        inducedVelocity = q > 0.0 ? 0.5 * (std::sqrt(q) - V) : 0.5 * (-V - std::sqrt(-q));
        const double omega = 2.0 * kPi * n;
        const Vec h{ixx * omega, 0.0, 0.0};
        // Power left over after the blades' share accelerates the shaft. A stopped shaft has no
        // speed to divide by, so the excess power is used as the torque itself.
        const double excessTorque = omega > 0.0 ? excess / omega : excess;
        // The angular acceleration is divided by 2 pi to give turns per second squared, then
        // integrated from this frame's n. The gyroscopic term below keeps using h from before this
        // update.
        rpm = std::max(0.0, ((excessTorque / ixx) / (2.0 * kPi) * dt + n) * 60.0);
        const Vec th = mul(T, h), tq = mul(T, torque), gyro = cross(a.pqrInertial, th);
        const Vec extra{gyro.x + tq.x, gyro.y + tq.y, gyro.z + tq.z};

        force = mul(T, Vec{thrust, 0.0, 0.0});
        // Location and centre of gravity are in inches with x aft and z up, whereas body axes have
        // x forward and z down, hence the reversed order for x and z. A propeller at x = -40 and a
        // centre of gravity at x = 10 give an arm of 50 / 12 = 4.17 ft forward.
        const Vec arm{(cg[0] - location[0]) / 12.0, (location[1] - cg[1]) / 12.0, (cg[2] - location[2]) / 12.0};
        const Vec m = cross(arm, force);
        moment = {extra.x + m.x, extra.y + m.y, extra.z + m.z};
    }
};

void BM_PistonPropeller_Tessim(benchmark::State& state)
{
    Loaded l;
    AVPiston* piston = l.piston();
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            piston->UpdateEngine();
            // Fetched inside the frame loop, since HandPiston::frame also forms the body force and
            // moment in every frame.
            benchmark::DoNotOptimize(piston->GetBodyForces());
        }
        benchmark::DoNotOptimize(piston->GetMoments());
    }
}

HandPiston handPistonOf(const Loaded& l)
{
    HandPiston h;
    const AVPiston* piston = l.piston();
    h.displacementSI = piston->GetDisplacementSI();
    h.isfc = piston->GetISFC();
    h.impedance = piston->GetIntakeImpedanceFactor();
    h.throttleConstant = piston->GetThrottleConstant();
    h.fuelFlowRate = 0.0;
    // The start state is an engine at rest in this air: manifold pressure at ambient in Pa, and
    // all temperatures at ambient in kelvin (518.67 / 1.8 = 288.15).
    h.throttledMAP = l.propulsion.in.pressure * 47.88;
    h.egt = h.cht = h.oilT = l.propulsion.in.temperature / 1.8;
    h.oilP = 0.0;
    const double angles[5] = {-10, 10, 20, 30, 40}, ratios[5] = {0, 0.5, 1, 1.5, 2};
    // These repeat the C_THRUST and C_POWER tables of kAircraft, one inner brace per advance
    // ratio.
    const double ctv[5][5] = {{-0.10, 0.08, 0.11, 0.13, 0.14}, {-0.12, 0.03, 0.08, 0.11, 0.13},
                              {-0.14, -0.02, 0.04, 0.08, 0.11}, {-0.16, -0.06, 0.00, 0.05, 0.09},
                              {-0.18, -0.10, -0.04, 0.01, 0.06}};
    const double cpv[5][5] = {{0.05, 0.04, 0.08, 0.12, 0.16}, {0.05, 0.02, 0.07, 0.11, 0.15},
                              {0.05, 0.00, 0.04, 0.09, 0.14}, {0.05, -0.02, 0.00, 0.06, 0.12},
                              {0.05, -0.04, -0.03, 0.02, 0.09}};
    for (int i = 0; i < 5; ++i) {
        h.ct.row[i] = h.cp.row[i] = ratios[i];
        h.ct.col[i] = h.cp.col[i] = angles[i];
        for (int k = 0; k < 5; ++k) {
            h.ct.v[i][k] = ctv[i][k];
            h.cp.v[i][k] = cpv[i][k];
        }
    }
    const auto* prop = static_cast<const AVPropeller*>(piston->GetThruster());
    h.rpm = prop->GetRPM();
    h.pitch = prop->GetPitch();
    const AVColumnVector3 loc = prop->GetLocation(), cg = l.massBalance.GetXYZcg();
    for (int i = 0; i < 3; ++i) {
        h.location[i] = loc(i + 1);
        h.cg[i] = cg(i + 1);
    }
    h.fuelFlowRate = piston->GetFuelFlowRate();  // none yet: the first frame measures it
    return h;
}

void BM_PistonPropeller_PlainCpp(benchmark::State& state)
{
    Loaded l;
    HandPiston h = handPistonOf(l);
    const Air air = airOf(l.propulsion.in);
    benchmark::DoNotOptimize(h);  // its configuration is known at run time only
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            h.frame(air);
            benchmark::DoNotOptimize(h.force);
        }
        benchmark::DoNotOptimize(h.moment);
    }
}

// ---- The rotor ---------------------------------------------------------------------------

struct HandRotor {
    // Configuration, copied from the loaded rotor.
    double R, b, c, a, twist, e, massMoment, lockPerRho, sigma, B[5], R2, nominalRpm, minRpm, maxRpm, gear;
    double geExp, geShift, geScale, decay, gfB, gfA, sense;
    double M[3][3];  // body to hub
    double toBody[3][3];
    double location[3], cg[3];
    // Controls and state.
    double theta0 = 0.12, A = 0.01, L = -0.02;
    // The flapping angles are read by the next frame's downwash before being replaced, and lambda
    // and nu feed the next inflow estimate, so all of these belong to the state that must match
    // the loaded rotor's.
    double rpm = 0, lambda = -0.001, nu = 0.001, hLast = 0, hFiltered = 0, flapLong = 0, flapLat = 0;
    double thrust = 0, torque = 0;
    // The drive train.
    double fwLast = 0, fwFiltered = 0, fB, fA, thrusterMoment, engineMoment, friction, engineRpmT = 0, thrusterRpm = 0;
    Vec force, moment;

    void frame(const Air& air, double power)
    {
        // Aerodynamics use the rpm that the drive train left in the previous frame. A positive
        // minRpm also keeps omega and vTip away from zero, as both are divisors below.
        rpm = rpm < minRpm ? minRpm : std::min(rpm, maxRpm);
        const double omega = 2.0 * kPi * rpm / 60.0, rho = air.density;
        double g = 1.0;
        if (geExp > 1e-5) {
            const double h = std::max(air.height, 0.0);
            // Low-pass filter on the height by the trapezoidal rule. As 2 * gfB + gfA = 1, a
            // constant height passes unchanged once settled. It starts from zero, so the rotor
            // first feels the full ground effect and then eases to the 40 ft given.
            hFiltered = (h + hLast) * gfB + gfA * hFiltered;
            hLast = h;
            // At a settled 40 ft the exponential is e^-2, about 0.135, before the rpm and scale
            // factors. The result can at most halve the inflow and never increases it.
            g = std::clamp(1.0 - std::exp(-(hFiltered + geShift) * geExp) * (rpm / nominalRpm) * geScale, 0.5, 1.0);
        }
        const Vec arm{(cg[0] - location[0]) / 12.0, (location[1] - cg[1]) / 12.0, (cg[2] - location[2]) / 12.0};
        const Vec rot = cross(air.pqr, arm);
        // Velocity at the hub, not at the centre of gravity: body rates across the arm are added
        // before turning into hub axes.
        const Vec v = mul(M, Vec{air.uvw.x + rot.x, air.uvw.y + rot.y, air.uvw.z + rot.z});
        // psi is the direction of the flow in the hub plane. Rates are resolved along and across
        // it, so that the flapping equations need one in-plane speed U; lines further down turn
        // the results back.
        const double psi = std::atan2(v.y, v.x), s = std::sin(psi), co = std::cos(psi);
        const double U = s * v.y + co * v.x, W = v.z - v.x * L - v.y * A;
        const Vec w = mul(M, air.pqr);
        const double pc = s * w.y + co * w.x, qc = co * w.y - s * w.x;

        // At 400 rpm the 15 ft blade tip moves at 628 ft/s, so 101 ft/s forward gives mu of about
        // 0.16. The cap at 0.7 also keeps the divisor 1 - mu2 / 2 at 0.755 or more.
        const double vTip = R * omega, mu = std::min(U / vTip, 0.7), mu2 = mu * mu;
        const double t0 = (B[1] * mu2 / 2.0 + B[3] / 3.0 - 0.1414710605261292 * mu * mu2) * theta0;
        const double t1 = (B[2] * mu2 / 4.0 + B[4] / 4.0) * twist;
        const double lf = B[2] / 2.0 + mu2 / 4.0;
        // Steady inflow from the previous frame's lambda. The tiny addend avoids a zero divisor
        // when both lambda and mu are zero.
        const double steady = (lf * lambda + t0 + t1) * a / 2.0 * sigma / (2.0 * std::sqrt(lambda * lambda + mu2) + 1e-15);
        // The inflow approaches its steady value exponentially: with a lag of 0.1 s and 1/120 s
        // steps decay is 0.92, so 8% of the gap closes per frame. Ground effect scales the stored
        // result, so it also enters the next frame.
        nu = g * (decay * (nu - steady) + steady);
        lambda = W / vTip - nu;
        const double vi = nu * vTip;
        // The same expression as in the steady inflow, but with the lambda just updated; reusing
        // the earlier value would leave the thrust one frame behind.
        const double cts = (lf * lambda + t0 + t1) * a / 2.0;
        thrust = b * c * R * rho * vTip * vTip * cts;

        const double lock = lockPerRho * rho;
        const double a0 = ((0.04 * mu * mu2 + 1.0 / 6.0) * lambda + (0.125 * mu2 + 0.125) * theta0 +
                           (mu2 / 12.0 + 0.1) * twist) * lock;
        const double G = omega * lock, t = 0.75 * twist + theta0, k = (2.0 * lambda + 8.0 / 3.0 * t) * mu;
        const double a1 = (pc / omega + k - 16.0 * qc / G) / (1.0 - mu2 / 2.0);
        const double b1 = (4.0 / 3.0 * mu * a0 - qc / omega - 16.0 * pc / G) / (1.0 + mu2 / 2.0);
        const double hAngle = (k - (1.0 - 0.29 * t / cts) * 24.0 * qc / G) / (1.0 - mu2 / 2.0);
        const double H = hAngle * thrust;
        const double J = (0.75 * b1 * lambda - 1.5 * a0 * mu * lambda + 0.25 * a1 * b1 * mu - a1 * a0 * mu2 +
                          a0 * a1 / 6.0 - (0.75 * mu * a0 - b1 / 3.0 - 0.5 * mu2 * b1) * t) *
                         a / 2.0 * b * c * R * rho * vTip * vTip;
        const double x = 6.0 * cts / a, delta = 0.009 + 0.3 * x * x;
        // Blade profile drag, less the power taken from the air. Flow down through the disc makes
        // lambda negative, so lifting adds torque, while upward flow can drive the rotor.
        torque = b * rho * c * delta * vTip * vTip * R2 * (1.0 + 4.5 * mu2) / 8.0 - (lambda * thrust + mu * H) * R;

        const Vec d = mul(M, air.uvw);
        const double thetaDownwash = std::atan2(-d.x, vi - d.z) + flapLong;
        const double phiDownwash = std::atan2(d.y, vi - d.z) + flapLat;
        // Nothing here reads the two downwash angles, so without these calls the compiler could
        // drop both atan2 evaluations from the timed work.
        benchmark::DoNotOptimize(thetaDownwash);
        benchmark::DoNotOptimize(phiDownwash);

        // Hub → thruster is (x, y, z) → (−z, y, x).
        const Vec hubForce{thrust * L - (H * co + J * s), J * co - H * s + thrust * A, -thrust};
        const Vec f{-hubForce.z, hubForce.y, hubForce.x};
        // Turns flapping from wind axes back to hub axes and adds the cyclic input. This has to
        // follow the downwash angles, which use the previous frame's values.
        flapLat = co * b1 - s * a1 + A;
        flapLong = co * a1 + s * b1 - L;
        // Tilting the disc moves the hub only through the hinge offset; with e at zero the
        // flapping gives no hub moment.
        const double hinge = e * 0.5 * b * omega * omega * massMoment;
        const Vec extra = mul(toBody, Vec{-torque * sense, flapLong * hinge, flapLat * hinge});

        drive(power, torque, air.dt);
        // drive() limits the speed to zero and above, so the rotor's own range is applied again
        // here. thrusterRpm keeps its unlimited value for the next frame.
        rpm = rpm < minRpm ? minRpm : std::min(rpm, maxRpm);

        force = mul(toBody, f);
        const Vec m = cross(arm, force);
        moment = {extra.x + m.x, extra.y + m.y, extra.z + m.z};
    }

    void drive(double power, double load, double dt)
    {
        const double we = engineRpmT * kPi / 30.0, wt = thrusterRpm * kPi / 30.0;
        // Torque is power over speed, and the 0.1 rad/s floor keeps it finite when the engine
        // stands still. Friction is a power loss and is converted the same way.
        const double qe = power / std::max(we, 0.1) - friction / std::max(we, 0.1), qt = load;
        // Freewheel test: each side is advanced as if alone, and the clutch engages when the rotor
        // would not outrun the engine.
        const double fw = wt - qt / thrusterMoment * dt <= we + qe / engineMoment * dt ? 1.0 : 0.0;
        // Smooths the clutch so that it does not jump. With fB = 0.4545 and fA = 0.0909, engaging
        // from zero gives 0.4545, 0.950, 0.9955 and passes the locked threshold below in the
        // seventh frame.
        fwFiltered = (fw + fwLast) * fB + fA * fwFiltered;
        fwLast = fw;
        const double k = 9.54929658551372, cpl = fwFiltered;
        if (cpl >= 0.999999) {
            // Locked, both sides are one shaft: the net torque acts on the sum of the inertias,
            // and k (30 / pi) turns rad/s into rpm.
            engineRpmT = thrusterRpm = thrusterRpm + (qe - qt) / (engineMoment + thrusterMoment) * dt * k;
        } else {
            // While slipping, each side carries the other's torque and inertia in proportion to
            // the coupling. At zero the engine answers to qe alone and the rotor slows under its
            // load alone.
            const double e1 = engineRpmT + (qe - cpl * qt) / (thrusterMoment * cpl + engineMoment) * dt * k;
            const double t1 = thrusterRpm + (cpl * qe - qt) / (engineMoment * cpl + thrusterMoment) * dt * k;
            const double c2 = cpl * cpl;
            // Pulls the speeds together by up to 2% a frame. With full coupling, 400 and 390
            // become 399.8 and then 390.196: the second line reads the engine speed already
            // changed by the first, so their order matters.
            engineRpmT = (49.0 * e1 + t1) * 0.02 * c2 + (1.0 - c2) * e1;
            thrusterRpm = (49.0 * t1 + engineRpmT) * 0.02 * c2 + (1.0 - c2) * t1;
            if (std::fabs(engineRpmT - thrusterRpm) < 0.001)
                engineRpmT = thrusterRpm = 0.5 * (engineRpmT + thrusterRpm);
        }
        engineRpmT = std::max(engineRpmT, 0.0);
        thrusterRpm = std::max(thrusterRpm, 0.0);
        rpm = thrusterRpm;
    }
};

constexpr double kRotorPower = 300.0 * 550.0;

// The rotor spun up to its nominal speed, its inputs those of the aircraft.
AVRotor* spunRotor(Loaded& l)
{
    AVRotor* rotor = l.rotor();
    // ComputeThrust is called directly rather than through the engine's update, so the inputs are
    // handed to the thruster once here.
    l.propulsion.GetEngine(1)->PassInputsToThruster();
    // Both transmission speeds and the rotor start equal at 400 rpm. handRotorOf sets the same
    // speeds, and the three controls below equal the defaults of theta0, A and L in HandRotor.
    rotor->GetTransmission()->SetEngineRPM(400.0);
    rotor->GetTransmission()->SetThrusterRPM(400.0);
    rotor->SetRPM(400.0);
    rotor->SetCollectiveControl(0.12);
    rotor->SetLateralControl(0.01);
    rotor->SetLongitudinalControl(-0.02);
    return rotor;
}

void BM_Rotor_Tessim(benchmark::State& state)
{
    Loaded l;
    AVRotor* rotor = spunRotor(l);
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            rotor->ComputeThrust(kRotorPower);
            benchmark::DoNotOptimize(rotor->GetBodyForces());
        }
        benchmark::DoNotOptimize(rotor->GetMoments());
    }
}

HandRotor handRotorOf(Loaded& l)
{
    AVRotor* r = spunRotor(l);
    HandRotor h;
    h.R = r->GetRadius();
    h.b = r->GetBladeCount();
    h.c = r->GetBladeChord();
    h.a = r->GetLiftCurveSlope();
    h.twist = r->GetBladeTwist();
    h.e = r->GetHingeOffset();
    h.massMoment = r->GetBladeMassMoment();
    h.lockPerRho = r->GetLockNumberPerDensity();
    h.sigma = r->GetSolidity();
    for (int i = 0; i < 5; ++i)
        h.B[i] = std::pow(r->GetTipLossFactor(), i);
    h.R2 = h.R * h.R;
    h.nominalRpm = r->GetNominalRPM();
    h.minRpm = r->GetMinimalRPM();
    h.maxRpm = r->GetMaximalRPM();
    h.gear = r->GetGearRatio();
    h.geExp = 0.05;
    h.geShift = 0.0;
    h.geScale = r->GetGroundEffectScale();
    // This and the filter coefficients below are worked out once for kDt, so HandRotor::frame must
    // be given an Air whose dt is kDt.
    h.decay = std::exp(-kDt / r->GetInflowLag());
    h.gfB = kDt / (kDt + 2.0);
    h.gfA = (2.0 - kDt) / (kDt + 2.0);
    h.sense = r->GetSense();
    const AVMatrix33& T = r->Transform();
    // Takes thruster (x, y, z) to hub (z, y, -x), the inverse of the mapping in HandRotor::frame.
    // With the transposed T on its right, M goes from body to thruster to hub in one product.
    const AVMatrix33 hub(0, 0, 1, 0, 1, 0, -1, 0, 0);
    const AVMatrix33 M = hub * T.Transposed();
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            h.M[i][k] = M(i + 1, k + 1);
            h.toBody[i][k] = T(i + 1, k + 1);
        }
    const AVColumnVector3 loc = r->GetLocation(), cg = l.massBalance.GetXYZcg();
    for (int i = 0; i < 3; ++i) {
        h.location[i] = loc(i + 1);
        h.cg[i] = cg(i + 1);
    }
    // The clutch filter has a corner of 200 rad/s: f is 1.667, giving fB = 0.4545 and fA = 0.0909.
    const double f = 200.0 * kDt;
    h.fB = f / (f + 2.0);
    h.fA = (2.0 - f) / (f + 2.0);
    h.thrusterMoment = r->GetPolarMoment();
    h.engineMoment = r->GetGearMoment();
    h.friction = r->GetGearLoss();
    h.engineRpmT = h.thrusterRpm = h.rpm = 400.0;
    return h;
}

void BM_Rotor_PlainCpp(benchmark::State& state)
{
    Loaded l;
    HandRotor h = handRotorOf(l);
    const Air air = airOf(l.propulsion.in);
    benchmark::DoNotOptimize(h);  // its configuration is known at run time only
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            h.frame(air, kRotorPower);
            benchmark::DoNotOptimize(h.force);
        }
        benchmark::DoNotOptimize(h.moment);
    }
}

// Both sides of each pair run the same frames and must give the same force and moment.
bool near(double ours, double plain) { return std::fabs(ours - plain) <= 1e-9 * std::max(1.0, std::fabs(plain)); }

bool sameWork()
{
    bool same = true;
    {
        Loaded l;
        // The copy is taken before the first UpdateEngine, so both sides start from the same
        // state; 2000 frames then cover 16.7 s, enough for a small difference in the state to
        // build up.
        HandPiston h = handPistonOf(l);
        const Air air = airOf(l.propulsion.in);
        for (int f = 0; f < 2000; ++f) {
            l.piston()->UpdateEngine();
            l.piston()->GetBodyForces();
            h.frame(air);
        }
        const AVColumnVector3 F = l.piston()->GetBodyForces(), M = l.piston()->GetMoments();
        const bool ok = near(F(1), h.force.x) && near(M(1), h.moment.x) && near(M(2), h.moment.y) &&
                        near(M(3), h.moment.z) && near(l.piston()->GetThruster()->GetRPM(), h.rpm);
        std::printf("piston and propeller: thrust %.6f / %.6f lbf, rpm %.3f / %.3f%s\n", F(1), h.force.x,
                    l.piston()->GetThruster()->GetRPM(), h.rpm, ok ? "" : "  DIFFER");
        // The result is accumulated instead of returned, so the rotor is compared and printed even
        // when the piston differs.
        same = same && ok;
    }
    {
        Loaded l;
        AVRotor* rotor = spunRotor(l);
        // A second aircraft supplies the reference, because handRotorOf spins up the rotor it is
        // given and the first one is already in use.
        Loaded l2;
        HandRotor h = handRotorOf(l2);
        const Air air = airOf(l2.propulsion.in);
        for (int f = 0; f < 2000; ++f) {
            rotor->ComputeThrust(kRotorPower);
            rotor->GetBodyForces();
            h.frame(air, kRotorPower);
        }
        const AVColumnVector3 F = rotor->GetBodyForces(), M = rotor->GetMoments();
        bool ok = near(rotor->GetRPM(), h.rpm);
        for (int i = 0; i < 3; ++i)
            ok = ok && near(F(i + 1), (&h.force.x)[i]) && near(M(i + 1), (&h.moment.x)[i]);
        std::printf("rotor: thrust %.6f / %.6f lbf, rpm %.3f / %.3f%s\n", rotor->GetThrust(), h.thrust, rotor->GetRPM(),
                    h.rpm, ok ? "" : "  DIFFER");
        same = same && ok;
    }
    return same;
}

} // namespace

BENCHMARK(BM_PistonPropeller_Tessim)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PistonPropeller_PlainCpp)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Rotor_Tessim)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Rotor_PlainCpp)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    // A disagreement ends the program before any timing, since a ratio against a reference doing
    // other work would mean nothing. The names listed below must equal those of the registered
    // functions.
    if (!sameWork()) {
        std::fprintf(stderr, "the plain C++ reference does not do the same work\n");
        return 1;
    }
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_PistonPropeller_Tessim", "BM_PistonPropeller_PlainCpp",
          "piston engine and constant-speed propeller frame", "plain C++", 2.0},
         {"BM_Rotor_Tessim", "BM_Rotor_PlainCpp", "four-bladed rotor frame", "plain C++", 2.0}});
}
