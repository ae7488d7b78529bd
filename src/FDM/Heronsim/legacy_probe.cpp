// legacy-probe: steps the legacy core alone — one model, an initial state, fixed controls, a
// step length and a number of steps — and prints the state and forces after each step as
// CSV (step 0 is the state right after initialisation). "--drop" releases the aircraft at
// rest with the runway far below, so nothing but gravity acts: the first row's downward
// acceleration is the normal gravity at that latitude less the centripetal term.
#include "src/FDM/Heronsim/larc_core.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Goes to stderr, so the text never mixes with the CSV rows on stdout, even when --help asks for
// it.
void usage()
{
    std::fprintf(stderr,
                 "usage: legacy-probe [--model NAME] [--drop] [--steps N] [--dt S] [--lat DEG] [--lon DEG]\n"
                 "                    [--alt FT] [--runway-alt FT] [--heading DEG] [--pitch DEG] [--speed KT]\n"
                 "                    [--throttle 0..1] [--elevator -1..1] [--flaps DEG] [--brakes 0..1]\n");
}

// Accepts the text only if strtod consumes all of it and the result is finite: "12x" stops at the
// x, an empty string consumes nothing, and "inf" or "nan" parse but are refused. On failure out
// keeps its old value.
bool number(const char* text, double& out)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string model = "c172";
    bool drop = false;
    double steps = 120, dt = 1.0 / 120, lat = 0, lon = 0, heading = 0, pitch = 0, speed = 0;
    double throttle = 0, elevator = 0, flaps = 0, brakes = 0;
    double runwayAlt = 0;
    // NaN marks an altitude that was not given. number() refuses NaN, so a value from the command
    // line cannot be mistaken for the marker.
    double alt = NAN;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--drop") {
            drop = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        // Past the two flags above, an argument must be followed by a value. This is checked
        // before the name is looked up, so a misspelt option in last place is reported as lacking
        // a value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "legacy-probe: %s needs a value\n", a.c_str());
            usage();
            return 2;
        }
        const char* v = argv[++i];
        if (a == "--model") {
            model = v;
            continue;
        }
        // Each numeric option writes through a pointer to its local variable, so a new one needs
        // only a variable and a row here. Even the step count is a double, so that number() can
        // serve them all.
        struct {
            const char* name;
            double* target;
        } options[] = {{"--steps", &steps},     {"--dt", &dt},         {"--lat", &lat},         {"--lon", &lon},
                       {"--alt", &alt},         {"--runway-alt", &runwayAlt}, {"--heading", &heading},
                       {"--pitch", &pitch},     {"--speed", &speed},   {"--throttle", &throttle},
                       {"--elevator", &elevator}, {"--flaps", &flaps}, {"--brakes", &brakes}};
        bool known = false;
        for (auto& o : options) {
            if (a != o.name)
                continue;
            known = true;
            if (!number(v, *o.target)) {
                std::fprintf(stderr, "legacy-probe: %s needs a finite number, not '%s'\n", a.c_str(), v);
                return 2;
            }
        }
        if (!known) {
            std::fprintf(stderr, "legacy-probe: unknown option %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    // The upper bound keeps the later conversion to long in range even where long has 32 bits.
    // That conversion truncates, so 2.7 steps run as 2.
    if (steps < 0 || steps > 1e8 || dt < 0) {
        std::fprintf(stderr, "legacy-probe: steps must be 0..1e8 and dt not negative\n");
        return 2;
    }
    // Applied after the whole command line is read, so --drop overrides --speed, --throttle and
    // --runway-alt wherever they stand. An explicit --alt is kept.
    if (drop) {
        // High above a runway far below: no gear force, and at rest no aerodynamic force.
        runwayAlt = -1000;
        speed = throttle = 0;
        if (std::isnan(alt))
            alt = 0;
    }
    // Must wait until the runway altitude is final: --runway-alt 500 without --alt starts at
    // 503.758099 ft.
    if (std::isnan(alt))
        alt = runwayAlt + 3.758099; // wheels on the runway

    heronsim::LarcCore core;
    heronsim::GenericRecord& g = core.generic_;
    constexpr double deg = 0.017453292519943295;
    // The state and controls have to be in place before larc_toplevel_init, whose initialisation
    // step starts from them. Angles are stored in radians, except Runway_heading, which the record
    // keeps in degrees.
    g.Latitude = lat * deg;
    g.Longitude = lon * deg;
    g.Altitude = alt;
    g.Runway_altitude = runwayAlt;
    g.Runway_latitude = g.Latitude;
    g.Runway_longitude = g.Longitude;
    g.Runway_heading = heading;
    g.Theta = pitch * deg;
    g.Psi = heading * deg;
    const double v = speed * heronsim::kKtsToFps;
    // The speed is laid along the body's x axis, so in still air the flight starts without angle
    // of attack or sideslip. Down is positive, hence the minus sign: 100 kt at 30 degrees of
    // pitch, heading north, gives about 146.2 ft/s north and -84.4 ft/s down.
    g.V_north = v * std::cos(g.Psi) * std::cos(g.Theta);
    g.V_east = v * std::sin(g.Psi) * std::cos(g.Theta);
    g.V_down = -v * std::sin(g.Theta);
    core.controls_.Throttle_pct = float(throttle);
    core.controls_.Long_control = float(elevator);
    core.controls_.Flap_handle = float(flaps);
    core.controls_.Left_brake = core.controls_.Right_brake = float(brakes);
    core.larc_toplevel_init(dt, model.c_str());

    std::printf("step,time_s,v_dot_down_fps2,lat_deg,lon_deg,alt_ft,above_runway_ft,phi_deg,theta_deg,psi_deg,"
                "v_north_fps,v_east_ground_fps,v_down_fps,vtrue_kts,vcas_kts,alpha_deg,f_x_lbf,f_y_lbf,f_z_lbf,"
                "f_z_gear_lbf,m_m_cg_ftlbf,flaps_deg\n");
    const long n = long(steps);
    // Runs n + 1 times, since row 0 is printed without an update: the default 120 steps give 121
    // rows, and --steps 0 still prints one.
    for (long s = 0; s <= n; ++s) {
        if (s > 0)
            core.larc_update(1);
        // g refers to the core's own record, so each row shows the values left by the latest
        // update. Header, format and arguments share one order and must change together.
        std::printf("%ld,%.6g,%.6f,%.9f,%.9f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.3f,%.3f,%.3f,%.3f,"
                    "%.3f,%.3f\n",
                    s, core.Simtime, g.V_dot_down, g.Latitude / deg, g.Longitude / deg, g.Altitude, g.D_cg_above_rwy,
                    g.Phi / deg, g.Theta / deg, g.Psi / deg, g.V_north_rel_ground, g.V_east_rel_ground, g.V_down,
                    g.V_true_kts, g.V_calibrated_kts, g.Alpha / deg, g.F_X, g.F_Y, g.F_Z, g.F_Z_gear, g.M_m_cg,
                    core.flapPosition());
    }
    return 0;
}
