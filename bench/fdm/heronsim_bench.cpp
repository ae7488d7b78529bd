// The legacy flight model's core against general-purpose references, in the same run:
//   - a million steps of the C172 (aerodynamics, engine, gear, integration) against Boost.Odeint's
//     second-order Adams-Bashforth stepper advancing the same 13 states (geocentric position,
//     local velocities, attitude quaternion, body rates) with the same force functions;
//   - ten million standard-atmosphere evaluations against the closed-form U.S. Standard
//     Atmosphere 1976 layer formulas, and ten million geocentric-to-geodetic conversions
//     against GeographicLib's Geocentric::Reverse on the same positions.
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "src/FDM/Heronsim/larc_core.hpp"
#include "src/FDM/Heronsim/larc_earth.hpp"

#include <benchmark/benchmark.h>

#include <GeographicLib/Geocentric.hpp>
#include <boost/numeric/odeint.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using heronsim::GenericRecord;
using heronsim::LarcCore;

constexpr int kCoreSteps = 1000000;
constexpr int kStepsPerFlight = 12000; // 100 s, then the flight starts again
constexpr double kDt = 1.0 / 120;
constexpr int kConversions = 10000000;
constexpr double kDeg = 0.017453292519943295;

/// 100 kt at 3000 ft over a runway 14 ft up, half throttle, a little back pressure, from the
/// record as the model's set-up left it: its mass, inertia and geometry are the model's. (A
/// record cleared to zeros has no mass, and the first step's accelerations, divided by it,
/// made every flight a flight of NaNs.)
void placeInFlight(LarcCore& core, const GenericRecord& setUp)
{
    GenericRecord& g = core.generic_;
    g = setUp;
    g.Latitude = 49.19 * kDeg;
    g.Longitude = -123.18 * kDeg;
    g.Altitude = 3000;
    g.Runway_altitude = 14;
    g.Runway_latitude = g.Latitude;
    g.Runway_longitude = g.Longitude;
    g.Theta = 2 * kDeg;
    g.Psi = 90 * kDeg;
    g.V_east = 100 * heronsim::kKtsToFps;
    core.controls_.Throttle_pct = 0.5f;
    core.controls_.Long_control = -0.05f;
}

/// One flight of the core, its end altitude added to `sum`; false when the flight did not end
/// at a finite altitude.
bool flyHeronsim(LarcCore& core, const GenericRecord& setUp, double& sum)
{
    placeInFlight(core, setUp);
    core.larc_loop(0, -1);
    core.larc_update(kStepsPerFlight);
    sum += core.generic_.Altitude;
    return std::isfinite(core.generic_.Altitude);
}

// The same rigid body for Boost.Odeint: 13 states, the derivatives from the core's own force
// functions (its air data, the C172's aerodynamics, engine and gear, the force sums).
using State13 = std::array<double, 13>;

struct RigidBody {
    LarcCore& core;

    void load(const State13& x) const
    {
        GenericRecord& g = core.generic_;
        g.Lat_geocentric = x[0];
        g.Lon_geocentric = x[1];
        g.Radius_to_vehicle = x[2];
        g.V_north = x[3];
        g.V_east = x[4];
        g.V_down = x[5];
        const double n = std::sqrt(x[6] * x[6] + x[7] * x[7] + x[8] * x[8] + x[9] * x[9]);
        const double e0 = x[6] / n, e1 = x[7] / n, e2 = x[8] / n, e3 = x[9] / n;
        g.T_local_to_body_11 = e0 * e0 + e1 * e1 - e2 * e2 - e3 * e3;
        g.T_local_to_body_12 = 2 * (e1 * e2 + e0 * e3);
        g.T_local_to_body_13 = 2 * (e1 * e3 - e0 * e2);
        g.T_local_to_body_21 = 2 * (e1 * e2 - e0 * e3);
        g.T_local_to_body_22 = e0 * e0 - e1 * e1 + e2 * e2 - e3 * e3;
        g.T_local_to_body_23 = 2 * (e2 * e3 + e0 * e1);
        g.T_local_to_body_31 = 2 * (e1 * e3 + e0 * e2);
        g.T_local_to_body_32 = 2 * (e2 * e3 - e0 * e1);
        g.T_local_to_body_33 = e0 * e0 - e1 * e1 - e2 * e2 + e3 * e3;
        g.Theta = std::asin(-g.T_local_to_body_13);
        g.Psi = std::atan2(g.T_local_to_body_12, g.T_local_to_body_11);
        g.Phi = std::atan2(g.T_local_to_body_23, g.T_local_to_body_33);
        g.P_body = x[10];
        g.Q_body = x[11];
        g.R_body = x[12];
        const double R = g.Radius_to_vehicle;
        g.Latitude_dot = g.V_north / R;
        g.Longitude_dot = g.V_east / (R * std::cos(g.Lat_geocentric));
        g.Radius_dot = -g.V_down;
        g.P_local = g.V_east / R;
        g.Q_local = -g.Latitude_dot;
        g.R_local = -std::tan(g.Lat_geocentric) * g.V_east / R;
        g.P_total = g.P_body - (g.T_local_to_body_11 * g.P_local + g.T_local_to_body_12 * g.Q_local +
                                g.T_local_to_body_13 * g.R_local);
        g.Q_total = g.Q_body - (g.T_local_to_body_21 * g.P_local + g.T_local_to_body_22 * g.Q_local +
                                g.T_local_to_body_23 * g.R_local);
        g.R_total = g.R_body - (g.T_local_to_body_31 * g.P_local + g.T_local_to_body_32 * g.Q_local +
                                g.T_local_to_body_33 * g.R_local);
    }

    void operator()(const State13& x, State13& dxdt, double) const
    {
        load(x);
        core.larc_aux();
        core.larc_model(kDt, 0);
        core.larc_accel();
        const GenericRecord& g = core.generic_;
        const double n = std::sqrt(x[6] * x[6] + x[7] * x[7] + x[8] * x[8] + x[9] * x[9]);
        const double e0 = x[6] / n, e1 = x[7] / n, e2 = x[8] / n, e3 = x[9] / n;
        const double P = g.P_total, Q = g.Q_total, R = g.R_total;
        dxdt = {g.Latitude_dot,
                g.Longitude_dot,
                g.Radius_dot,
                g.V_dot_north,
                g.V_dot_east,
                g.V_dot_down,
                -0.5 * (P * e1 + Q * e2 + R * e3),
                0.5 * (P * e0 - Q * e3 + R * e2),
                0.5 * (P * e3 + Q * e0 - R * e1),
                0.5 * (Q * e1 - P * e2 + R * e0),
                g.P_dot_body,
                g.Q_dot_body,
                g.R_dot_body};
    }
};

/// One flight of the same start with the stepper, its end radius added to `sum`; false when
/// the flight did not end at a finite radius.
bool flyOdeint(LarcCore& core, const GenericRecord& setUp, const RigidBody& body, double& sum)
{
    placeInFlight(core, setUp);
    core.larc_loop(0, -1); // the same start: rotation added, quaternion and air data set up
    const GenericRecord& g = core.generic_;
    const double sp = std::sin(0.5 * g.Phi), cp = std::cos(0.5 * g.Phi), st = std::sin(0.5 * g.Theta),
                 ct = std::cos(0.5 * g.Theta), ss = std::sin(0.5 * g.Psi), cs = std::cos(0.5 * g.Psi);
    State13 x = {g.Lat_geocentric, g.Lon_geocentric, g.Radius_to_vehicle, g.V_north, g.V_east, g.V_down,
                 cp * ct * cs + sp * st * ss, sp * ct * cs - cp * st * ss, cp * st * cs + sp * ct * ss,
                 cp * ct * ss - sp * st * cs, g.P_body, g.Q_body, g.R_body};
    boost::numeric::odeint::adams_bashforth<2, State13> stepper;
    double t = 0;
    for (int i = 0; i < kStepsPerFlight; ++i, t += kDt)
        stepper.do_step(body, x, t, kDt);
    sum += x[2];
    return std::isfinite(x[2]);
}

// Both sides of the C172 row are read from one loop (PairedRuns): each iteration flies one
// flight of the core and one of the stepper, which goes first taking turns, each timed, and
// the row is the median of the repetitions' own ratios. A repetition is kFlights flights a
// side, the million steps each side flew in one run before: run apart, a slow stretch of the
// machine took one side's run and not the other's, and the row read 0.96 to 1.14 beside a
// loaded machine and 1.00-1.01 in quiet runs; in turns it reads 0.97-0.98, whether a turn is
// one flight or seven. By instruction counts a repetition is 13.61G of the core's against
// 14.21G of the stepper's (0.958), the shared air data, forces and sums 83 % of each.
constexpr int kFlights = (kCoreSteps + kStepsPerFlight - 1) / kStepsPerFlight;

keelson::bench::PairedRuns& c172Runs()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void c172Side(benchmark::State& state, bool ours)
{
    keelson::bench::PairedRuns& runs = c172Runs();
    if (runs.report(state, ours))
        return;
    LarcCore core, reference;
    core.larc_toplevel_init(kDt, "c172");
    reference.larc_toplevel_init(kDt, "c172");
    const GenericRecord coreSetUp = core.generic_, referenceSetUp = reference.generic_;
    const RigidBody body{reference};
    double sum = 0;
    const auto timed = [](auto fly, std::string& error) {
        const auto start = std::chrono::steady_clock::now();
        const bool finite = fly();
        const double seconds = keelson::bench::secondsSince(start);
        if (!finite)
            error = "a C172 flight did not end at a finite position";
        return seconds;
    };
    runs.runLoop(
        state, ours, [&](std::string& error) { return timed([&] { return flyHeronsim(core, coreSetUp, sum); }, error); },
        [&](std::string& error) {
            return timed([&] { return flyOdeint(reference, referenceSetUp, body, sum); }, error);
        });
    benchmark::DoNotOptimize(sum);
}

void BM_C172Steps_Heronsim(benchmark::State& state) { c172Side(state, true); }

void BM_C172Steps_OdeintAdamsBashforth2(benchmark::State& state) { c172Side(state, false); }

// ---- Atmosphere and geodesy ------------------------------------------------------------------------------

std::vector<double> altitudes()
{
    std::mt19937_64 rng(20261228);
    std::uniform_real_distribution<double> alt(0, 100000);
    std::vector<double> v(4096);
    for (double& a : v)
        a = alt(rng);
    return v;
}

void BM_Atmosphere_Heronsim(benchmark::State& state)
{
    const std::vector<double> alts = altitudes();
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kConversions; ++i) {
            double sigma, sound, temperature, pressure;
            heronsim::larc_atmosphere(alts[i & 4095], &sigma, &sound, &temperature, &pressure);
            sum += sigma + sound + temperature + pressure;
        }
    }
    benchmark::DoNotOptimize(sum);
}

// The 1976 layers below 86 km: geopotential base (m), base temperature (K), lapse (K/m),
// base pressure (Pa).
struct Layer {
    double h, T, L, p;
};
constexpr Layer kLayers[] = {{0, 288.15, -0.0065, 101325.0},      {11000, 216.65, 0, 22632.06},
                             {20000, 216.65, 0.001, 5474.889},   {32000, 228.65, 0.0028, 868.0187},
                             {47000, 270.65, 0, 110.9063},        {51000, 270.65, -0.0028, 66.93887},
                             {71000, 214.65, -0.002, 3.956420}};

void atmosphere1976(double altFt, double& sigma, double& sound, double& temperature, double& pressure)
{
    constexpr double R = 287.05287, g0 = 9.80665, r0 = 6356766.0;
    const double z = altFt * 0.3048, h = r0 * z / (r0 + z);
    int i = 6;
    while (i > 0 && h < kLayers[i].h)
        --i;
    const Layer& l = kLayers[i];
    const double T = l.T + l.L * (h - l.h);
    const double p = l.L == 0 ? l.p * std::exp(-g0 * (h - l.h) / (R * l.T)) : l.p * std::pow(T / l.T, -g0 / (R * l.L));
    sigma = p / (R * T) / 1.225;
    sound = std::sqrt(1.4 * R * T) / 0.3048;
    temperature = T * 1.8;
    pressure = p / 47.880259;
}

void BM_Atmosphere_Closed1976(benchmark::State& state)
{
    const std::vector<double> alts = altitudes();
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kConversions; ++i) {
            double sigma, sound, temperature, pressure;
            atmosphere1976(alts[i & 4095], sigma, sound, temperature, pressure);
            sum += sigma + sound + temperature + pressure;
        }
    }
    benchmark::DoNotOptimize(sum);
}

struct Position {
    double latGeoc, radiusFt; // ours
    double x, y, z;           // the same point for GeographicLib, metres
};

std::vector<Position> positions()
{
    std::mt19937_64 rng(20261228);
    std::uniform_real_distribution<double> lat(-89, 89), lon(-180, 180), alt(-500, 40000);
    std::vector<Position> v(4096);
    for (Position& p : v) {
        const double latGeod = lat(rng) * kDeg, lonR = lon(rng) * kDeg, h = alt(rng);
        double seaLevel, latGeoc;
        heronsim::larc_geod_to_geoc(latGeod, h, &seaLevel, &latGeoc);
        p.latGeoc = latGeoc;
        p.radiusFt = heronsim::larc_geod_radius(latGeod, h);
        const double r = p.radiusFt * 0.3048;
        p.x = r * std::cos(latGeoc) * std::cos(lonR);
        p.y = r * std::cos(latGeoc) * std::sin(lonR);
        p.z = r * std::sin(latGeoc);
    }
    return v;
}

void BM_GeocToGeod_Heronsim(benchmark::State& state)
{
    const std::vector<Position> ps = positions();
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kConversions; ++i) {
            const Position& p = ps[i & 4095];
            double lat, alt, seaLevel;
            heronsim::larc_geoc_to_geod(p.latGeoc, p.radiusFt, &lat, &alt, &seaLevel);
            sum += lat + alt;
        }
    }
    benchmark::DoNotOptimize(sum);
}

void BM_GeocToGeod_GeographicLib(benchmark::State& state)
{
    const std::vector<Position> ps = positions();
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kConversions; ++i) {
            const Position& p = ps[i & 4095];
            double lat, lon, h;
            earth.Reverse(p.x, p.y, p.z, lat, lon, h);
            sum += lat + h;
        }
    }
    benchmark::DoNotOptimize(sum);
}

BENCHMARK(BM_C172Steps_Heronsim)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kFlights)->Repetitions(3);
BENCHMARK(BM_C172Steps_OdeintAdamsBashforth2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kFlights)->Repetitions(3);
BENCHMARK(BM_Atmosphere_Heronsim)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Atmosphere_Closed1976)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GeocToGeod_Heronsim)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GeocToGeod_GeographicLib)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_C172Steps_Heronsim", "BM_C172Steps_OdeintAdamsBashforth2", "10^6 legacy C172 core steps",
          "Boost.Odeint Adams-Bashforth 2, same forces", 1.0, {}, true},
         {"BM_Atmosphere_Heronsim", "BM_Atmosphere_Closed1976", "10^7 legacy atmosphere evaluations",
          "closed-form 1976 standard atmosphere", 1.0},
         {"BM_GeocToGeod_Heronsim", "BM_GeocToGeod_GeographicLib", "10^7 legacy geocentric-to-geodetic conversions",
          "GeographicLib Geocentric::Reverse", 1.0}});
}
