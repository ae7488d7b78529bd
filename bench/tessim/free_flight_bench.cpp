// One frame of the executive flying a definition in free flight (propagation, gravity,
// atmosphere, winds, mass balance, air data, aerodynamics with 60 table functions of the angle
// of attack, force sums and accelerations; no engines, no contacts) against the same frame
// written directly with Eigen (see Direct below for the work it does).

#include "bench/common/ratio_reporter.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"
#include "src/FDM/Tessim/vehicle/setup.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace Tessim;

namespace {

constexpr int kFrames = 10000;
constexpr double kDt = 1.0 / 120.0;
constexpr int kBreakpoints = 10;
constexpr int kFunctionsPerAxis = 10;

// The coefficient of function `f` at breakpoint `k` (alpha from -0.2 to 0.25 rad): small and
// smooth.
double coefficient(int axis, int f, int k)
{
    const double alpha = -0.2 + 0.05 * k;
    // Moments against the angle of attack, so the vehicle weathercocks instead of tumbling.
    const double scale = axis == 2 ? 0.1 : axis < 3 ? 0.01 : -0.001;
    return scale * (std::sin(alpha * (f + 1)) + 0.01 * f);
}

std::string definition()
{
    static const char* const names[6] = {"DRAG", "SIDE", "LIFT", "ROLL", "PITCH", "YAW"};
    std::ostringstream x;
    x << "<fdm_config name=\"bench\" version=\"2.0\">\n<metrics><wingarea>200</wingarea><wingspan>35</wingspan><chord>5</chord>"
         "</metrics>\n<mass_balance><ixx>1000</ixx><iyy>2000</iyy><izz>2800</izz><emptywt>2000</emptywt>"
         "</mass_balance>\n<ground_reactions/>\n<aerodynamics>\n";
    for (int a = 0; a < 6; ++a) {
        x << "<axis name=\"" << names[a] << "\">\n";
        for (int f = 0; f < kFunctionsPerAxis; ++f) {
            x << "<function name=\"aero/c" << a << "_" << f << "\"><product><property>aero/qbar-psf</property>"
              << "<property>metrics/Sw-sqft</property><table><independentVar>aero/alpha-rad</independentVar>"
                 "<tableData>\n";
            for (int k = 0; k < kBreakpoints; ++k)
                x << -0.2 + 0.05 * k << " " << coefficient(a, f, k) << "\n";
            x << "</tableData></table></product></function>\n";
        }
        x << "</axis>\n";
    }
    x << "</aerodynamics>\n</fdm_config>\n";
    return x.str();
}

void BM_FreeFlight_Tessim(benchmark::State& state)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "tessim_free_flight_bench.xml";
    std::ofstream(file) << definition();
    AVFDMExec exec(nullptr);
    exec.SetDeltaT(kDt);
    const bool loaded = LoadDefinitionFile(exec, KSPath::fromUtf8(file.string()));
    std::filesystem::remove(file);
    if (!loaded) {
        state.SkipWithError("definition refused");
        return;
    }
    // Over the equator at 5000 ft heading north, nose up 0.05 rad, 200 ft/s along the body.
    PlaceInitialCondition(exec, AVLocation(AVColumnVector3(AVFDMExec::kReferenceRadius + 5000.0, 0, 0)),
                          AVQuaternion(0, 0.05, 0), AVColumnVector3(200, 0, 10));
    for (auto _ : state) {
        // Every pass flies the same 83 s from the same start.
        if (!exec.RunIC()) {
            state.SkipWithError("the start was refused");
            return;
        }
        for (int i = 0; i < kFrames; ++i)
            exec.Run();
        benchmark::DoNotOptimize(exec.GetPropagate()->GetLocation().GetECEF());
    }
    state.counters["us_per_frame"] =
        benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same frame written directly with Eigen, doing the executive's work: the state kept in
// the inertial frame and integrated with the executive's default methods (rectangular Euler
// for the rates and the attitude, Adams-Bashforth 2 for the velocity and 3 for the position),
// the earth turning beneath it, the closed-form geodetic position and the local frame, J2
// gravity, the layered standard atmosphere with pressure and density altitudes, viscosity and
// vapour pressure, the air data (angles and their rates, dynamic pressures, Mach, calibrated
// and equivalent airspeeds, track, flight path, total temperature and pressure, load factors),
// the Euler angles, 60 interpolated coefficients times dynamic pressure and area, the moments
// carried from the reference point to the centre of gravity, and the accelerations with the
// earth's rotation.
struct Direct {
    static constexpr double a = 20925646.32546, b = 20855486.5951, omega = 7.292115e-5;
    static constexpr double GM = 1.40764417572e16, J2 = 1.08262982e-3;
    static constexpr double Reng = 1716.56, g0 = 32.174049, gamma = 1.4;
    // The standard atmosphere's layers: geopotential base (ft), base temperature (R).
    static constexpr int kLayers = 8;
    static constexpr double layerH[kLayers] = {0, 36089.2388, 65616.7979, 104986.877, 154199.475, 167322.835, 232939.633, 278385.83};
    static constexpr double layerT[kLayers] = {518.67, 389.97, 389.97, 411.57, 487.17, 487.17, 386.37, 336.5028};
    std::array<double, kLayers> lapse{}, basePressure{};

    std::array<std::array<double, kBreakpoints>, 6 * kFunctionsPerAxis> table;
    Eigen::Vector3d position, velocity, rates{0, 0, 0}; // inertial
    Eigen::Quaterniond attitude;                        // body to inertial
    Eigen::Vector3d velocityRate[3], positionRate[3], uvwdot{0, 0, 0}, bodyAccel{0, 0, 0};
    double epa = 0;
    Eigen::Matrix3d inertia = Eigen::Vector3d(1000, 2000, 2800).asDiagonal();
    Eigen::Matrix3d inertiaInverse = inertia.inverse();
    Eigen::Vector3d cgToAeroRP{1e-3, 0, 0}, eyePoint{5, 0, -2}; // the definition puts both points at the CG
    double mass = 2000 * 0.031080949743067778;
    double outputs[32] = {};

    Direct()
    {
        for (int a = 0; a < 6; ++a)
            for (int f = 0; f < kFunctionsPerAxis; ++f)
                for (int k = 0; k < kBreakpoints; ++k)
                    table[a * kFunctionsPerAxis + f][k] = coefficient(a, f, k);
        basePressure[0] = 2116.228;
        for (int i = 0; i < kLayers; ++i) {
            lapse[i] = i + 1 < kLayers ? (layerT[i + 1] - layerT[i]) / (layerH[i + 1] - layerH[i]) : 0.0;
            if (i + 1 < kLayers)
                basePressure[i + 1] = layerPressure(i, layerH[i + 1]);
        }
        // Over the equator at 5000 ft heading north, nose up 0.05 rad, 200 ft/s along the body.
        position = {20925646.33 + 5000.0, 0, 0};
        attitude = Eigen::Quaterniond(Eigen::AngleAxisd(-M_PI / 2 - 0.05, Eigen::Vector3d::UnitY()));
        velocity = attitude * Eigen::Vector3d(200, 0, 10) + Eigen::Vector3d(0, 0, omega).cross(position);
        for (auto& v : velocityRate)
            v.setZero();
        for (auto& v : positionRate)
            v = velocity;
    }
    double layerPressure(int i, double H) const
    {
        const double T = layerT[i] + lapse[i] * (H - layerH[i]);
        return lapse[i] == 0.0 ? basePressure[i] * std::exp(-g0 * (H - layerH[i]) / (Reng * layerT[i]))
                               : basePressure[i] * std::pow(T / layerT[i], -g0 / (Reng * lapse[i]));
    }
    double lookup(int i, double alpha) const
    {
        const double x = std::clamp((alpha + 0.2) / 0.05, 0.0, kBreakpoints - 1.0);
        if (!(x >= 0.0))
            return table[i][0];
        const int k = std::min(int(x), kBreakpoints - 2);
        const double t = x - k;
        return table[i][k] + t * (table[i][k + 1] - table[i][k]);
    }
    void step()
    {
        // The earth turned, the position and the frames.
        epa += omega * kDt;
        const Eigen::Matrix3d toEarth = Eigen::AngleAxisd(-epa, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        const Eigen::Vector3d ecef = toEarth * position;
        const double x = ecef.x(), y = ecef.y(), z = ecef.z(), p = std::hypot(x, y), r = ecef.norm();
        const double lon = std::atan2(y, x), lat = std::atan2(z, p);
        const double e2 = 1 - b * b / (a * a), c = a * e2, ec = std::sqrt(1 - e2);
        const double zp = std::fabs(z), s = std::sqrt(zp * zp + ec * ec * p * p), S = s * s * s;
        const double t = 1.5 * c * ec * p * zp * (p * zp * (1 - ec * ec) * s - c * ec * p * zp);
        const double u = (c * zp * zp * zp + ec * zp * S) * S - t * zp;
        const double v = ((S * p - c * ec * ec * ec * p * p * p) * S - t * ec * p) * ec;
        const double geodLat = std::copysign(std::atan(u / v), z);
        const double h = (u * zp + v * p - a * std::sqrt(ec * ec * u * u + v * v)) / std::sqrt(u * u + v * v);
        const double slat = std::sin(lat), clat = std::cos(lat), slon = std::sin(lon), clon = std::cos(lon);
        Eigen::Matrix3d earthToLocal;
        earthToLocal << -slat * clon, -slat * slon, clat, -slon, clon, 0, -clat * clon, -clat * slon, -slat;
        const Eigen::Matrix3d inertialToBody = attitude.toRotationMatrix().transpose();
        const Eigen::Matrix3d localToBody = inertialToBody * toEarth.transpose() * earthToLocal.transpose();
        const Eigen::Vector3d earthRate(0, 0, omega);
        const Eigen::Vector3d uvw = inertialToBody * (velocity - earthRate.cross(position));
        const Eigen::Vector3d pqr = rates - inertialToBody * earthRate;
        const Eigen::Vector3d ned = localToBody.transpose() * uvw;

        // Euler angles and their rates.
        const double phi = std::atan2(localToBody(1, 2), localToBody(2, 2));
        const double theta = -std::asin(std::clamp(localToBody(0, 2), -1.0, 1.0));
        const double psi = std::atan2(localToBody(0, 1), localToBody(0, 0));
        const double cphi = std::cos(phi), sphi = std::sin(phi), ctht = std::cos(theta), stht = std::sin(theta);
        const double psidot = (sphi * pqr.y() + cphi * pqr.z()) / ctht;
        const double thtdot = cphi * pqr.y() - sphi * pqr.z(), phidot = psidot * stht + pqr.x();

        // Gravity (J2), in the inertial frame.
        const double adivr = a / r, pre = 1.5 * J2 * adivr * adivr, sl2 = std::sin(lat) * std::sin(lat);
        const double gr = GM / (r * r);
        const Eigen::Vector3d gEarth(-gr * (1 + pre * (1 - 5 * sl2)) * x / r, -gr * (1 + pre * (1 - 5 * sl2)) * y / r,
                                     -gr * (1 + pre * (3 - 5 * sl2)) * z / r);
        const Eigen::Vector3d gravity = toEarth.transpose() * gEarth;

        // The atmosphere at the geopotential altitude.
        const double H = h * a / (a + h);
        int layer = 0;
        while (layer < kLayers - 1 && H >= layerH[layer + 1])
            ++layer;
        const double T = layerT[layer] + lapse[layer] * (H - layerH[layer]);
        const double P = layerPressure(layer, H);
        const double rho = P / (Reng * T), sound = std::sqrt(Reng * gamma * T);
        const double pressureAltitude = (518.67 / 0.00356616) * (1 - std::pow(P / 2116.228, 0.190263));
        const double densityAltitude = (518.67 / 0.00356616) * (1 - std::pow(rho / 0.00237689, 0.234969));
        const double viscosity = 2.26969e-8 * std::pow(T, 1.5) / (T + 198.72), kinematic = viscosity / rho;
        const double Tc = T / 1.8 - 273.15, vapour = 6.1078 * std::exp(17.27 * Tc / (Tc + 237.3)) * 2.08854;

        // Air data.
        const double uu = uvw.x(), vv = uvw.y(), ww = uvw.z(), uw2 = uu * uu + ww * ww, vt = std::sqrt(uw2 + vv * vv);
        double alpha = 0, beta = 0, adot = 0, bdot = 0;
        if (vt > 0.001) {
            beta = std::atan2(vv, std::sqrt(uw2));
            alpha = std::atan2(ww, uu);
            const double vtdot = uvw.dot(uvwdot) / vt;
            adot = (uu * uvwdot.z() - ww * uvwdot.x()) / uw2;
            bdot = (vt * uvwdot.y() - vv * vtdot) / (std::sqrt(uw2) * vt);
        }
        const double ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
        Eigen::Matrix3d windToBody;
        windToBody << ca * cb, -ca * sb, -sa, sb, cb, 0, sa * cb, -sa * sb, ca;
        const double qbar = 0.5 * rho * vt * vt, qbarUW = 0.5 * rho * uw2, qbarUV = 0.5 * rho * (uu * uu + vv * vv);
        const double mach = vt / sound, reynolds = vt * 5.0 / kinematic;
        const double vground = std::hypot(ned.x(), ned.y()), track = std::atan2(ned.y(), ned.x()), fpa = std::atan2(-ned.z(), vground);
        const double tat = T * (1 + 0.2 * mach * mach), pt = P * std::pow(1 + 0.2 * mach * mach, 3.5);
        const double qc = pt - P, vcas = std::sqrt(7 * 2116.228 / 0.00237689 * (std::pow(qc / 2116.228 + 1, 1 / 3.5) - 1));
        const double veas = std::sqrt(2 * qbar / 0.00237689);

        // Aerodynamics: wind-axis forces and body moments, carried to the centre of gravity.
        const double qs = qbar * 200.0;
        Eigen::Vector3d sums[2] = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
        for (int ax = 0; ax < 6; ++ax)
            for (int f = 0; f < kFunctionsPerAxis; ++f)
                sums[ax / 3][ax % 3] += qs * lookup(ax * kFunctionsPerAxis + f, alpha);
        const Eigen::Vector3d force = windToBody * Eigen::Vector3d(-sums[0].x(), sums[0].y(), -sums[0].z());
        const Eigen::Vector3d moment = sums[1] + cgToAeroRP.cross(force);

        // Accelerations: inertial, and in the body with the earth's rotation.
        const Eigen::Vector3d bodyForce = force / mass;
        const Eigen::Vector3d accel = attitude * bodyForce + gravity;
        const Eigen::Vector3d angular = inertiaInverse * (moment - rates.cross(inertia * rates));
        const Eigen::Vector3d earthBody = inertialToBody * earthRate;
        uvwdot = bodyForce + inertialToBody * gravity - (pqr + 2 * earthBody).cross(uvw) -
                 inertialToBody * earthRate.cross(earthRate.cross(position));
        bodyAccel = bodyForce;
        const Eigen::Vector3d pilot = bodyAccel + angular.cross(eyePoint) + rates.cross(rates.cross(eyePoint));
        const Eigen::Vector3d loads = bodyAccel / g0;

        // Integration with the executive's default methods.
        const Eigen::Quaterniond w(0, rates.x(), rates.y(), rates.z());
        attitude.coeffs() += 0.5 * kDt * (attitude * w).coeffs();
        attitude.normalize();
        rates += kDt * angular;
        positionRate[2] = positionRate[1];
        positionRate[1] = positionRate[0];
        positionRate[0] = velocity;
        position += (kDt / 12) * (23 * positionRate[0] - 16 * positionRate[1] + 5 * positionRate[2]);
        velocityRate[1] = velocityRate[0];
        velocityRate[0] = accel;
        velocity += kDt * (1.5 * velocityRate[0] - 0.5 * velocityRate[1]);

        const double out[] = {geodLat, lon, h, phidot, thtdot, psidot, psi, pressureAltitude, densityAltitude,
                              vapour, adot, bdot, qbarUW, qbarUV, mach, reynolds, track, fpa, tat, vcas, veas,
                              pilot.norm(), loads.z(), sound};
        std::copy(std::begin(out), std::end(out), outputs);
    }
};

void BM_FreeFlight_Eigen(benchmark::State& state)
{
    const Direct start;
    for (auto _ : state) {
        Direct d = start;
        for (int i = 0; i < kFrames; ++i)
            d.step();
        benchmark::DoNotOptimize(d.position);
        benchmark::DoNotOptimize(d.outputs);
        if (!std::isfinite(d.position.norm()))
            state.SkipWithError("the direct model diverged");
    }
}

BENCHMARK(BM_FreeFlight_Tessim)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_FreeFlight_Eigen)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_FreeFlight_Tessim", "BM_FreeFlight_Eigen", "free-flight frame, 60 aerodynamic functions",
          "the same frame in Eigen (rotating earth, WGS84, J2, layered atmosphere, full air data)", 2.0}});
}
