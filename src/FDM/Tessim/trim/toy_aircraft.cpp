/*
 * Computes accelerations directly from a condition and the stored commands, with no integration,
 * so equal inputs give equal results. Fly and Rest only fill the starting condition. Run turns a
 * condition into readings, and Read, the acceleration getters and GroundBelow answer from the last
 * Run, so Run has to come first.
 */
#include "src/FDM/Tessim/trim/toy_aircraft.hpp"

#include <algorithm>
#include <cmath>

namespace Tessim {

AVToyAircraft::AVToyAircraft() { Fly(150.0); }

void AVToyAircraft::Fly(double trueAirspeed)
{
    // Starting from a fresh condition keeps values of an earlier Fly or Rest from surviving.
    initial = AVTrimCondition();
    initial.trueAirspeed = trueAirspeed;
    initial.u = trueAirspeed;
    initial.altitudeAGL = 3000.0;
}

void AVToyAircraft::Rest(double altitudeAGL)
{
    initial = AVTrimCondition();
    initial.altitudeAGL = altitudeAGL;
}

void AVToyAircraft::Run(const AVTrimCondition& ic)
{
    ++runs;
    last = ic;
    const double g = GetGravity();
    const double mass = weight / g;
    const double q = 0.5 * density * ic.trueAirspeed * ic.trueAirspeed;
    const double CL = CL0 + CLalpha * ic.alpha;
    const double lift = q * wingArea * CL;
    const double drag = q * wingArea * (CD0 + CDk * CL * CL);
    const double delta = commands[cmdPitchTrim] + commands[cmdElevator];
    const double Cm = Cm0 + Cmalpha * ic.alpha + Cmdelta * delta;
    // Gear: a point below the ground is pushed up by its spring.
    double gearForce = 0.0, gearPitch = 0.0, gearRoll = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double down = -std::sin(ic.theta) * gearX[i] + std::sin(ic.phi) * std::cos(ic.theta) * gearY[i] +
                            std::cos(ic.phi) * std::cos(ic.theta) * gearZ[i];
        // The clamp keeps the spring from pulling a raised point down. Level at 4.4 ft, the mains
        // at 4.5 compress 0.1 ft and carry 10000 lbs each, while the nose at 4.2 carries none.
        const double compression = std::max(0.0, down - ic.altitudeAGL);
        gearLoad[i] = gearSpring * compression;
        gearForce += gearLoad[i];
        gearPitch += gearLoad[i] * gearX[i];
        gearRoll -= gearLoad[i] * gearY[i];
    }
    state[rdUdot] = (maxThrust * throttle - drag) / mass;
    // Body z points down, so weight counts positive, lift and gear push negative.
    state[rdWdot] = (weight - lift - gearForce) / mass;
    state[rdQdot] = (q * wingArea * chord * Cm + gearPitch) / Iyy;
    state[rdVdot] = g * std::sin(ic.phi) + 20.0 * ic.beta;
    state[rdPdot] = 2.0 * commands[cmdAileron] + gearRoll / Ixx;
    state[rdRdot] = 1.5 * commands[cmdRudder] + 0.1 * ic.beta;
    state[rdPsi] = ic.psi;
    state[rdGroundTrack] = ic.psi + ic.beta;
    state[rdLoadFactor] = (lift + gearForce) / weight;
    state[rdAlpha] = ic.alpha;
    state[rdBeta] = ic.beta;
    // The clamp keeps asin in its domain, and the test avoids dividing by a zero airspeed at rest.
    state[rdGamma] = ic.trueAirspeed != 0.0 ? std::asin(std::clamp(ic.climbRate / ic.trueAirspeed, -1.0, 1.0)) : 0.0;
    state[rdAltitudeAGL] = ic.altitudeAGL;
    state[rdPhi] = ic.phi;
    state[rdTheta] = ic.theta;
}

double AVToyAircraft::Read(Reading what) const { return state[what]; }

AVTrimContact AVToyAircraft::GetContact(int i) const
{
    AVTrimContact c;
    c.location = AVColumnVector3(gearX[i], gearY[i], gearZ[i]);
    return c;
}

double AVToyAircraft::GroundBelow(const AVColumnVector3& b, AVColumnVector3& normalBody, bool& solid) const
{
    // Flat solid ground: "down" in body axes is the third column of the local-to-body rotation.
    const AVColumnVector3 down(-std::sin(last.theta), std::sin(last.phi) * std::cos(last.theta),
                               std::cos(last.phi) * std::cos(last.theta));
    normalBody = -down;
    solid = true;
    // Level at 10 ft, a main at z 4.5 gives 5.5; a point below the ground gives a negative height.
    return last.altitudeAGL - DotProduct(down, b);
}

} // namespace Tessim
