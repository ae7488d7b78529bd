/*
 * Adds the parts of the air's motion into one vector per frame and keeps the direction of the
 * steady part beside it. Property writes land directly in the member fields, and the next Run
 * picks them up in a set order: turbulence, timed gust, sum, direction. Both turbulence models
 * carry state from one frame to the next, so their results depend on how often Run is called as
 * well as on the inputs. The steady wind is held as a vector, and its speed and heading setters
 * rebuild that vector from the stored direction.
 */
#include "src/FDM/Tessim/vehicle/winds.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iostream>

namespace Tessim {

namespace {

constexpr double kRadToDeg = 57.29577951308232;

// Turbulence intensity (ft/s) by severity row 1 to 7 and altitude (ft).
KSSharedPtr<AVTable> makeSeverityTable()
{
    KSSharedPtr<AVTable> t = new AVTable(7, 12);
    static const double altitudes[12] = {500, 1750, 3750, 7500, 15000, 25000, 35000, 45000, 55000, 65000, 75000, 80000};
    static const double sigma[7][12] = {
        {3.2, 2.2, 1.5, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {4.2, 3.6, 3.3, 1.6, 0, 0, 0, 0, 0, 0, 0, 0},
        {6.6, 6.9, 7.4, 6.7, 4.6, 2.7, 0.4, 0, 0, 0, 0, 0},
        {8.6, 9.6, 10.6, 10.1, 8, 6.6, 5, 4.2, 2.7, 0, 0, 0},
        {11.8, 13, 16, 15.1, 11.6, 9.7, 8.1, 8.2, 7.9, 4.9, 3.2, 2.1},
        {15.6, 17.6, 23, 23.6, 22.1, 20, 16, 15.1, 12.1, 7.9, 6.2, 5.1},
        {18.7, 21.5, 28.4, 30.2, 30.7, 31, 25.2, 23.1, 17.5, 10.7, 8.4, 7.2},
    };
    // The table is filled in reading order: the twelve altitude keys first, then for each row its
    // key and twelve values, 103 numbers in all. Row keys run from 1 to 7, so the severity setting
    // is itself the lookup key; severity 3 at 1750 ft gives 6.9 ft/s.
    for (double a : altitudes)
        *t << a;
    for (int row = 0; row < 7; ++row) {
        *t << row + 1;
        for (double s : sigma[row])
            *t << s;
    }
    return t;
}

} // namespace

AVWinds::AVWinds(AVFDMExec* exec) : AVModel(exec), severityTable(makeSeverityTable())
{
    Name = "AVWinds";
    bind();
    PrintDebug(0);
}

AVWinds::~AVWinds()
{
    // The tied properties call back into this object, so they must be released before its members
    // go away.
    PropertyManager->UntieOwner(this);
    PrintDebug(1);
}

void AVWinds::PrintDebug(int from)
{
    if (DebugLevel <= 0 || !(DebugLevel & 2))
        return;
    if (from == 0)
        std::cout << "Instantiated: AVWinds" << std::endl;
    else if (from == 1)
        std::cout << "Destroyed:    AVWinds" << std::endl;
}

void AVWinds::bind()
{
    using W = AVWinds;
    using IG = double (W::*)(int) const;
    using IS = void (W::*)(int, double);
    using G = double (W::*)() const;
    using GI = int (W::*)() const;
    AVPropertyManager* pm = PropertyManager;
    pm->Tie("atmosphere/psiw-rad", this, &W::GetWindPsi, &W::SetWindPsi);
    pm->Tie("atmosphere/wind-mag-fps", this, &W::GetWindspeed, &W::SetWindspeed);
    const char* const ned[3] = {"north", "east", "down"};
    const char* const pqr = "pqr";
    const char* const xyz = "XYZ";
    // The vectors are indexed from 1 and the name arrays from 0, hence the i - 1. The casts choose
    // the indexed overloads, and a typed null stands where a property has no setter or getter.
    for (int i = 1; i <= 3; ++i) {
        const std::string n = ned[i - 1];
        pm->Tie("atmosphere/wind-" + n + "-fps", this, i, static_cast<IG>(&W::GetWindNED), static_cast<IS>(&W::SetWindNED));
        pm->Tie("atmosphere/gust-" + n + "-fps", this, i, static_cast<IG>(&W::GetGustNED), static_cast<IS>(&W::SetGustNED));
        pm->Tie("atmosphere/turb-" + n + "-fps", this, i, &W::GetTurbNED, &W::SetTurbNED);
        pm->Tie(std::string("atmosphere/") + pqr[i - 1] + "-turb-rad_sec", this, i, static_cast<IG>(&W::GetTurbPQR),
                static_cast<IS>(nullptr));
        pm->Tie("atmosphere/total-wind-" + n + "-fps", this, i, static_cast<IG>(&W::GetTotalWindNED),
                static_cast<IS>(nullptr));
    }
    pm->Tie("atmosphere/cosine-gust/startup-duration-sec", this, static_cast<G>(nullptr), &W::StartupGustDuration);
    pm->Tie("atmosphere/cosine-gust/steady-duration-sec", this, static_cast<G>(nullptr), &W::SteadyGustDuration);
    pm->Tie("atmosphere/cosine-gust/end-duration-sec", this, static_cast<G>(nullptr), &W::EndGustDuration);
    pm->Tie("atmosphere/cosine-gust/magnitude-ft_sec", this, static_cast<G>(nullptr), &W::GustMagnitude);
    pm->Tie("atmosphere/cosine-gust/frame", this, static_cast<GI>(nullptr), &W::SetGustFrame);
    void (W::*const components[3])(double) = {&W::GustXComponent, &W::GustYComponent, &W::GustZComponent};
    for (int i = 0; i < 3; ++i)
        pm->Tie(std::string("atmosphere/cosine-gust/") + xyz[i] + "-velocity-ft_sec", this, static_cast<G>(nullptr),
                components[i]);
    pm->Tie("atmosphere/cosine-gust/start", this, static_cast<GI>(nullptr), &W::SetStartGust);
    pm->Tie("atmosphere/updownburst/number-of-cells", this, static_cast<GI>(nullptr), &W::SetNumberOfCells);
    pm->Tie("atmosphere/turb-type", this, &W::GetTurbType, &W::SetTurbType);
    pm->Tie("atmosphere/turb-rate", this, &W::GetTurbRate, &W::SetTurbRate);
    pm->Tie("atmosphere/turb-gain", this, &W::GetTurbGain, &W::SetTurbGain);
    pm->Tie("atmosphere/turb-rhythmicity", this, &W::GetRhythmicity, &W::SetRhythmicity);
    pm->Tie("atmosphere/turbulence/milspec/windspeed_at_20ft_AGL-fps", this, &W::GetWindspeed20ft,
            &W::SetWindspeed20ft);
    pm->Tie("atmosphere/turbulence/milspec/severity", this, &W::GetProbabilityOfExceedence,
            &W::SetProbabilityOfExceedence);
}

bool AVWinds::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    // The steady wind and all settings survive a reset. Zeroing psiw makes it differ from
    // directionFound, so the next Run works the direction out again unless the wind has no
    // horizontal part.
    psiw = 0.0;
    gustNED = turbulenceNED = cosineGustNED = AVColumnVector3();
    gustElapsed = 0.0;
    gustRunning = false;
    history = FilterHistory();
    return true;
}

[[gnu::hot]] bool AVWinds::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    // While holding, the last total wind stays as it was and neither the gust clock nor the
    // filters advance.
    if (holding)
        return false;
    // With ttNone the turbulence vector is left untouched but is still part of the sum below.
    if (turbType != ttNone)
        Turbulence(in.altitudeASL);
    if (gustRunning)
        CosineGust();
    totalWindNED = windNED + gustNED + cosineGustNED + turbulenceNED;
    // The direction comes from the steady wind alone; gusts and turbulence do not move it.
    UpdateWindDirection();
    return false;
}

[[gnu::hot]] void AVWinds::UpdateWindDirection()
{
    // Every horizontal wind has a direction, due east and due west too; a calm or purely
    // vertical wind keeps the last one.
    if (windNED(1) == 0.0 && windNED(2) == 0.0)
        return;
    // Comparing bit patterns skips the arctangent when nothing changed, even for a NaN. psiw is
    // part of the test because the reset and the heading setter write it directly, and such a
    // value must be replaced by the one the wind gives.
    const uint64_t from[2] = {std::bit_cast<uint64_t>(windNED(1)), std::bit_cast<uint64_t>(windNED(2))};
    if (directionKnown && from[0] == directionFrom[0] && from[1] == directionFrom[1] &&
        std::bit_cast<uint64_t>(psiw) == std::bit_cast<uint64_t>(directionFound))
        return;
    psiw = std::atan2(windNED(2), windNED(1));
    // atan2 gives -pi to pi; a wind of (0, -10) yields -pi/2 and is stored as 3 pi/2.
    if (psiw < 0.0)
        psiw += 2.0 * M_PI;
    directionFrom[0] = from[0];
    directionFrom[1] = from[1];
    directionFound = psiw;
    directionKnown = true;
}

void AVWinds::SetWindNED(const AVColumnVector3& wind)
{
    windNED = wind;
    // Updating at once lets a speed set before the next Run use the new direction: (3, 4, 5)
    // followed by a speed of 10 gives (6, 8, 0).
    UpdateWindDirection();
}

void AVWinds::SetWindNED(int i, double v)
{
    windNED(i) = v;
    UpdateWindDirection();
}

void AVWinds::SetWindspeed(double speed)
{
    // A calm wind has no direction to keep, so the new speed blows north. A purely vertical wind
    // is not calm here and uses the direction last stored.
    if (windNED.Magnitude() != 0.0) {
        windNED = AVColumnVector3(std::cos(psiw) * speed, std::sin(psiw) * speed, 0.0);
    } else {
        psiw = 0.0;
        windNED(1) = speed;
    }
}

void AVWinds::SetWindPsi(double dir)
{
    // The length of the vector is carried over to the new heading. With no wind SetWindspeed puts
    // psiw back to 0, so a heading set in calm air does not stick.
    const double speed = GetWindspeed();
    psiw = dir;
    SetWindspeed(speed);
}

void AVWinds::NumberOfUpDownburstCells(int n)
{
    // Existing cells are discarded rather than resized, and zero or a negative count leaves none.
    upDownburstCells.assign(n > 0 ? size_t(n) : 0, UpDownburst());
}

[[gnu::hot]] void AVWinds::Turbulence(double altitude)
{
    switch (turbType) {
    case ttCulp:
        // Zero gain clears only the roll rate; the last turbulence vector stays in the total.
        if (turbGain == 0.0) {
            turbPQR(1) = 0.0;
            return;
        }
        Culp();
        break;
    case ttMilspec:
    case ttTustin:
        if (!Dryden(altitude))
            return;
        break;
    // The vector was written from outside through its setter; only its direction is worked out
    // here.
    case ttStandard:
        break;
    default:
        return;
    }
    turbDirection = std::atan2(turbulenceNED(2), turbulenceNED(1)) * kRadToDeg;
}

void AVWinds::Culp()
{
    turbPQR(1) = 0.0;
    // The limits are written back to the fields, so a gain set to 2 reads back as 1 after the
    // frame.
    turbGain = std::clamp(turbGain, 0.0, 1.0);
    turbRate = std::clamp(turbRate, 0.0, 30.0);
    rhythmicity = std::clamp(rhythmicity, 0.0, 1.0);
    const double t = FDMExec->GetSimTime();
    const double sine = std::sin(t * turbRate * 6.283185307);
    // A time of zero means that no spike is scheduled. The draw sets both size and delay: a draw
    // of 0 gives a value of 1 and a wait of 1.21 s, half of kMax gives 0 and 0.71 s.
    if (nextSpikeTime == 0.0) {
        spikeValue = 1.0 - 2.0 * FDMExec->GetRandom().Rand() / double(AVRandom::kMax);
        nextSpikeTime = t + 0.71 + 0.5 * spikeValue;
    }
    if (t > nextSpikeTime) {
        spikeStrength = 1.0;
        nextSpikeTime = 0.0;
    }
    // Rhythmicity shares the 40 ft/s between random spike and regular sine: at full gain and 0.1,
    // the spike gets up to 36 and the sine 4.
    const double delta = spikeValue * 40.0 * turbGain * (1.0 - rhythmicity) * spikeStrength;
    double down = sine * 40.0 * turbGain * rhythmicity + delta;
    // Close to the ground the vertical part fades with height. The factor is about 1 at three wing
    // spans, so there is no jump there, and about 0.5 at one and a half.
    const double heightOverSpan = in.distanceAGL / in.wingSpan;
    if (heightOverSpan < 3.0)
        down *= heightOverSpan * 0.3333;
    turbulenceNED = AVColumnVector3(std::sin(3.0 * delta), std::cos(3.0 * delta), down);
    turbPQR(1) = 0.04 * delta;
    // The decay is per frame, not per second: ten frames leave about 35 percent of a spike.
    spikeStrength *= 0.9;
}

[[gnu::hot]] bool AVWinds::Dryden(double altitude)
{
    // Severity 0 is the default, so turbulence stays off until it is set. Zero airspeed must leave
    // here too, since every time constant below divides by it.
    if (probabilityOfExceedence == 0 || in.vt == 0.0) {
        turbulenceNED = turbPQR = AVColumnVector3();
        return false;
    }
    const double b = in.wingSpan != 0.0 ? in.wingSpan : 30.0;
    const double h = std::max(altitude, 10.0);
    const double w20 = windspeed20ft;
    double sigmaU, sigmaW, Lu, Lw;
    if (h <= 1000.0) {
        sigmaW = 0.1 * w20;
        // At 1000 ft k is exactly 0.177 + 0.823 = 1, so both intensities become 0.1 w20 and both
        // lengths 1000 ft, which is where the next band begins.
        const double k = 0.177 + 0.000823 * h;
        sigmaU = sigmaW / std::pow(k, 0.4);
        Lu = h / std::pow(k, 1.2);
        Lw = h;
    } else if (h <= 2000.0) {
        // This blends linearly from the low-altitude values to the table: at 1500 ft f is 0.5 and
        // the length 1375 ft. At 2000 ft it meets the constant 1750 ft and the pure table value.
        const double f = (h - 1000.0) / 1000.0;
        Lu = Lw = 1000.0 + 750.0 * f;
        sigmaU = sigmaW = 0.1 * w20 + (severityTable->GetValue(probabilityOfExceedence, h) - 0.1 * w20) * f;
    } else {
        Lu = Lw = 1750.0;
        sigmaU = sigmaW = severityTable->GetValue(probabilityOfExceedence, h);
    }
    const double T = in.totalDeltaT, V = in.vt;
    const double sigmaP = 1.9 * sigmaW / std::sqrt(Lw * b);
    // Lengths become time constants by dividing by airspeed: 1750 ft at 175 ft/s is 10 s.
    const double tauU = Lu / V, tauW = Lw / V, tauP = std::sqrt(Lw * b) / (2.6 * V);
    const double tauQ = 4.0 * b / (M_PI * V), tauR = 3.0 * b / (M_PI * V);
    AVRandom& random = FDMExec->GetRandom();
    // Four draws are taken in this order whichever discretisation is used; changing their order or
    // number changes every seeded run.
    const double xiU = random.Gaussian(), xiV = random.Gaussian(), xiW = random.Gaussian(), xiP = random.Gaussian();
    FilterHistory& H = history;
    double u, v, w, p, q, r;
    if (turbType == ttMilspec) {
        // Each output is the decayed previous one plus scaled noise. The noise gain holds the
        // long-run variance close to sigma squared while T is small against tau: at T / tau = 0.01
        // it is 1.005 times that.
        u = std::sqrt(2.0 * T / tauU) * sigmaU * xiU + (1.0 - T / tauU) * H.u1;
        v = std::sqrt(4.0 * T / tauU) * sigmaU * xiV + (1.0 - 2.0 * T / tauU) * H.v1;
        w = std::sqrt(4.0 * T / tauW) * sigmaW * xiW + (1.0 - 2.0 * T / tauW) * H.w1;
        p = std::sqrt(2.0 * T / tauP) * sigmaP * xiP + (1.0 - T / tauP) * H.p1;
        // Pitch and yaw rates are driven by the change in w and v since the last frame, so the
        // history must still hold the old values here.
        q = (1.0 - T / tauQ) * H.q1 + M_PI / (4.0 * b) * (w - H.w1);
        r = (1.0 - T / tauR) * H.r1 + M_PI / (3.0 * b) * (v - H.v1);
    } else {
        // This is the bilinear constant, warped to be exact at the filter's own frequency 1 / tau.
        // For a short step it approaches 2 / T, about 240 at 120 frames a second.
        auto C = [T](double tau) { return 1.0 / (tau * std::tan(T / (2.0 * tau))); };
        const double Cu = C(tauU), Cp = C(tauP), Cq = C(tauQ), Cr = C(tauR);
        const double k = std::sqrt(3.0);
        // The second-order filters need two past inputs and two past outputs, which is why v and w
        // keep a second history entry.
        auto secondOrder = [&](double omega, double sigma, double xi, double xi1, double xi2, double y1, double y2) {
            const double d = (Cu + omega) * (Cu + omega);
            return std::sqrt(3.0 * omega / T) * sigma / d *
                       ((omega / k + Cu) * xi + (2.0 * omega / k) * xi1 + (omega / k - Cu) * xi2) -
                   (2.0 * (omega * omega - Cu * Cu) * y1 + (omega - Cu) * (omega - Cu) * y2) / d;
        };
        u = std::sqrt(2.0 * tauU / T) * sigmaU * (xiU + H.xiu1) / (1.0 + Cu * tauU) -
            (1.0 - Cu * tauU) / (1.0 + Cu * tauU) * H.u1;
        v = secondOrder(V / Lu, sigmaU, xiV, H.xiv1, H.xiv2, H.v1, H.v2);
        w = secondOrder(V / Lw, sigmaW, xiW, H.xiw1, H.xiw2, H.w1, H.w2);
        p = std::sqrt(2.0 * tauP / T) * sigmaP * (xiP + H.xip1) / (1.0 + Cp * tauP) -
            (1.0 - Cp * tauP) / (1.0 + Cp * tauP) * H.p1;
        q = (Cq / V) / (1.0 + Cq * tauQ) * (w - H.w1) - (1.0 - Cq * tauQ) / (1.0 + Cq * tauQ) * H.q1;
        r = (Cr / V) / (1.0 + Cr * tauR) * (v - H.v1) - (1.0 - Cr * tauR) / (1.0 + Cr * tauR) * H.r1;
    }
    const double sp = std::sin(psiw), cp = std::cos(psiw);
    turbulenceNED = AVColumnVector3(sp * v + cp * u, cp * v - sp * u, w);
    turbPQR = in.localToBody * AVColumnVector3(sp * q + cp * p, cp * q - sp * p, r);
    H.u1 = u;
    H.xiu1 = xiU;
    // The older entry must take v1 before v1 is overwritten; the same holds for the other pairs.
    H.v2 = H.v1;
    H.v1 = v;
    H.xiv2 = H.xiv1;
    H.xiv1 = xiV;
    H.w2 = H.w1;
    H.w1 = w;
    H.xiw2 = H.xiw1;
    H.xiw1 = xiW;
    H.p1 = p;
    H.xip1 = xiP;
    H.q1 = q;
    H.r1 = r;
    return true;
}

// With 2, 4 and 2 s the strength is 0.5 at 1 s, 1 from 2 to 6 s, 0.5 at 7 s and 0 from 8 s on.
// Negative times give 0 as well.
double AVWinds::OneMinusCosineProfile(double s, double st, double e, double t)
{
    if (t >= 0.0 && t <= s)
        return (1.0 - std::cos(M_PI * t / s)) / 2.0;
    if (t > s && t <= s + st)
        return 1.0;
    if (t > s + st && t <= s + st + e)
        return (1.0 - std::cos((1.0 - (t - s - st) / e) * M_PI)) / 2.0;
    return 0.0;
}

void AVWinds::CosineGust()
{
    const double factor = OneMinusCosineProfile(gustStartup, gustSteady, gustEnd, gustElapsed);
    // Only the direction of the components counts: (3, 0, 0) becomes (1, 0, 0), and the strength
    // comes from gustMagnitude.
    gustDirection.Normalize();
    // A zero vector marks a gust whose direction has not been converted yet; later frames skip the
    // conversion even if the vehicle has turned.
    if (gustDirectionLocal == AVColumnVector3()) {
        // The direction in local axes is fixed when the gust starts.
        const AVMatrix33 bodyToLocal = in.localToBody.Transposed();
        // A frame value outside the three cases leaves the direction zero, so the gust adds
        // nothing.
        switch (gustFrame) {
        case BodyFrame:
            gustDirectionLocal = bodyToLocal * gustDirection;
            break;
        case WindFrame:
            gustDirectionLocal = bodyToLocal * (in.windToBody * gustDirection);
            break;
        case LocalFrame:
            gustDirectionLocal = gustDirection;
            break;
        default:
            break;
        }
    }
    cosineGustNED = factor * gustDirectionLocal * gustMagnitude;
    // The clock advances after the strength is taken, so the first frame is at time 0.
    gustElapsed += in.totalDeltaT;
    if (gustElapsed > gustStartup + gustSteady + gustEnd) {
        gustRunning = false;
        gustElapsed = 0.0;
        // Clearing the direction makes the next gust convert again with the attitude at that time.
        gustDirectionLocal = cosineGustNED = AVColumnVector3();
    }
}

} // namespace Tessim
