// The AVOCET autopilot: pitch-attitude, altitude, roll-attitude and heading holds, each a
// small fixed-gain linear system with speed-scheduled gains, stepped by explicit Euler. The
// laws give degrees; the autopilot step turns them into surface angles within the travel.
// Terms that divide by the speed give 0 at rest.
#include "src/FDM/avocet-model/autopilot.hpp"

#include <algorithm>
#include <cmath>

namespace avocet {

namespace {

double over(double x, double V) { return V > 0 ? x / V : 0.0; }

} // namespace

// The four states are x[0], the integral of the attitude error, and x[1] to x[3], a coupled linear
// system driven by the command u. x[2] is the output angle in radians and x[3] its rate.
double avocet_pitch_hold(double theta, double theta_dot, double theta_ref, double V, double dt, int running,
                         double* x)
{
    (void)theta;
    // The caller passes 0 on the first engaged step, so the integral starts without leftovers.
    if (!running)
        std::fill(x, x + 4, 0.0);
    const double e = theta_ref - theta;
    // The gains follow the speed: at V = 50 m/s, k1 = 2.395 - 1 - 2.409 = -1.014 and k2 = 2.7 -
    // 1.25 - 1.5931 = -0.1431.
    const double k1 = 0.0479 * V - 0.0004 * V * V - 2.409, k2 = 0.054 * V - 0.0005 * V * V - 1.5931;
    x[0] += 0.5 * k1 * e * dt;
    const double u = k1 * e + x[0] - k2 * theta_dot;
    // Old values are saved first, so that every derivative below uses the state at the start of
    // the step, whatever the order of the updates.
    const double x2 = x[1], x3 = x[2], x4 = x[3];
    x[2] = x3 + x4 * dt;
    x[3] = x4 + (7.3446 * x2 - 668.6713 * x3 - 16.8697 * x4 + 5.8694 * u) * dt;
    x[1] = x2 + (7.2721 * x3 - 10.951 * x2 + 20.7985 * x4 + 25.1568 * u) * dt;
    return 57.2958 * x[2];
}

// The height error, less the filtered pitch rate in s5, forms the command a. Its integral s1 and a
// direct pitch-rate term join it in u, which drives the same linear system as the pitch hold, with
// s3 as the output angle.
double avocet_alt_hold(double, double theta_dot, double ref_m, double alt_m, double V, double dt, int running,
                       double* s, double* a_out)
{
    if (!running)
        std::fill(s, s + 5, 0.0);
    const double q = theta_dot, e = ref_m - alt_m;
    double& s1 = s[0];
    double& s2 = s[1];
    double& s3 = s[2];
    double& s4 = s[3];
    double& s5 = s[4];
    // A leaky integral of the pitch rate: at V = 50 m/s it loses 0.2875 - 0.125 = 0.1625 of itself
    // per second.
    s5 = (1 - (0.2875 - 0.0025 * V) * dt) * s5 + (0.0479 * V - 0.0004 * V * V - 2.409) * q * dt;
    const double s3old = s3;
    s3 = s3 + s4 * dt;
    // At V = 60 m/s the first term vanishes, so being 10 m low (e = 10) contributes about -0.0436
    // to a.
    const double a = ((V - 60) * 8.726646259971648e-05 - 0.004363323129985824) * e - s5;
    if (a_out)
        *a_out = a;
    s1 = s1 + 0.5 * a * dt;
    const double u = a + s1 - (0.054 * V - 0.0005 * V * V - 1.5931) * q;
    const double s2old = s2, s4old = s4;
    s4 = s4old + (7.3446 * s2old - 668.6713 * s3old - 16.8697 * s4old + 5.8694 * u) * dt;
    s2 = s2old + (7.2721 * s3old - 10.951 * s2old + 20.7985 * s4old + 25.1568 * u) * dt;
    return s3 * 57.2958;
}

// Two linear systems share the array: y[0] integrates the bank error, y[1] to y[3] form the
// aileron system and y[4] to y[6] the rudder system. The results are out[0] for aileron and out[1]
// for rudder, in degrees.
void avocet_roll_hold(double phi, double phi_dot, double phi_ref, double V, double dt, double span, double psi_dot,
                      double* out, int running, double* y)
{
    if (!running)
        std::fill(y, y + 7, 0.0);
    const double e = phi_ref - phi;
    const double k = 9.75e-4 * V * V - 0.108 * V + 2.335625;
    y[0] += 0.25 * k * e * dt;
    const double u1 = k * e + y[0] + 0.165 * psi_dot;
    // The roll rate is made dimensionless with the span and twice the speed, as is the yaw rate
    // further down.
    const double phat = over(phi_dot * span, 2 * V);
    const double y2 = y[1], y3 = y[2], y4 = y[3];
    y[2] = y3 + y4 * dt;
    y[3] = y4 + (1.09 * y2 - 558.86 * y3 - 23.35 * y4 + 3.02 * u1 - 0.164 * phat) * dt;
    y[1] = y2 + (27.46 * u1 - 2.64 * y3 - 10.6 * y2 - 7.58 * y4 - 0.0008 * phat) * dt;
    const double u2 = -39.2 * over(std::sin(phi) * phi, V) + (0.0095 * V - 7.5e-5 * V * V - 0.4606 + 4) * psi_dot;
    const double rhat = over(span * psi_dot, 2 * V);
    const double y5 = y[4], y6 = y[5], y7 = y[6];
    y[5] = y6 + y7 * dt;
    y[6] = y7 + (0.672 * y5 - 919.78 * y6 - 56.453 * y7 + 7.54 * u2 - 0.636 * rhat) * dt;
    y[4] = y5 + (5.52 * y6 - 9.2131 * y5 + 16 * y7 + 24.571 * u2 + 0.0036 * rhat) * dt;
    out[0] = 57.3 * y[2];
    out[1] = 57.3 * y[5];
}

void avocet_heading_hold(double phi, double psi, double phi_dot, double psi_ref, double V, double dt, double span,
                         double psi_dot, double* out, int running, double* s)
{
    if (!running)
        std::fill(s, s + 7, 0.0);
    // s[0..6] are the law's s4 .. s10.
    const double m = 0.000975 * V * V - 0.108 * V + 2.335625;
    // The heading error becomes a bank demand, from which the present bank is subtracted. At V =
    // 50 m/s the factor is 1.4, so a 0.1 rad heading error asks for 0.14 rad of bank. From here on
    // the law has the form of the roll hold.
    const double c = (0.05 * V - 1.1) * (psi_ref - psi) - phi;
    s[0] += m * 0.25 * c * dt;
    const double c2 = c * m + s[0] + 0.165 * psi_dot;
    const double bp = over(phi_dot * span, 2 * V), br = over(psi_dot * span, 2 * V);
    const double g = -39.2 * over(std::sin(phi) * phi, V) + (0.0095 * V - 7.5e-5 * V * V - 0.4606 + 4) * psi_dot;
    const double s5 = s[1], s6 = s[2], s7 = s[3], s8 = s[4], s9 = s[5], s10 = s[6];
    s[3] = s7 + (1.09 * s5 - 558.86 * s6 - 23.35 * s7 + 3.02 * c2 - 0.164 * bp) * dt;
    s[2] = s6 + s7 * dt;
    s[1] = s5 + (27.46 * c2 - (2.64 * s6 + 10.6 * s5 + 7.58 * s7) - 0.0008 * bp) * dt;
    s[6] = s10 + (0.672 * s8 - 919.78 * s9 - 56.453 * s10 + 7.54 * g - 0.636 * br) * dt;
    s[5] = s9 + s10 * dt;
    s[4] = s8 + (5.52 * s9 - 9.2131 * s8 + 16 * s10 + 24.571 * g + 0.0036 * br) * dt;
    out[0] = s[2] * 57.3;
    out[1] = s[5] * 57.3;
}

// Each engaged hold advances its own states, then writes the surfaces. Where two holds drive the
// same surface the later call wins: altitude over pitch attitude, heading over roll attitude.
void avocet_autopilot_step(const AvocetAircraft& ac, const heronsim::GenericRecord& g, AvocetModelState& st,
                           double Simtime, double dt)
{
    constexpr double r = kDegToRad;
    const double V = g.V_rel_wind * 0.3048, span = ac.bw * 0.3048;
    Surfaces& s = st.s;
    Autopilot& ap = st.ap;
    const auto elevatorFrom = [&](double deg) {
        // The first limit is a positive size for the negative side. With de_limit_1 = 25, a demand
        // of -30 degrees is held at -25 before the change to radians.
        s.elevator = std::clamp(deg, -ac.de_limit_1, ac.de_limit_2) * r;
        s.elevator_override = true;
    };
    const auto lateralFrom = [&](const double* out) {
        s.aileron = std::clamp(out[0], -ac.da_limit_1, ac.da_limit_2) * r;
        s.rudder = std::clamp(out[1], -ac.dr_limit_1, ac.dr_limit_2) * r;
        s.aileron_override = s.rudder_override = true;
    };
    // The holds' switches are the file's, or in the icing demonstration its schedules'.
    const auto engaged = [&](int on, double startTime) { return on != 0 && Simtime >= startTime; };
    if (engaged(ap.pah_on, ac.ap_pah_startTime)) {
        elevatorFrom(avocet_pitch_hold(g.Theta, g.Theta_dot, ap.Theta_ref_rad, V, dt, ap.pah_run, ap.pah));
        // Set after the call, so that only the first engaged step clears the states. Nothing here
        // sets it back to 0.
        ap.pah_run = 1;
    }
    if (engaged(ap.alh_on, ac.ap_alh_startTime)) {
        elevatorFrom(avocet_alt_hold(g.Theta, g.Theta_dot, ap.alt_ref_ft * 0.3048, g.Altitude * 0.3048, V, dt,
                                     ap.alh_run, ap.alh, nullptr));
        ap.alh_run = 1;
    }
    double out[2];
    if (engaged(ap.rah_on, ac.ap_rah_startTime)) {
        avocet_roll_hold(g.Phi, g.Phi_dot, ap.Phi_ref_rad, V, dt, span, g.Psi_dot, out, ap.rah_run, ap.rah);
        lateralFrom(out);
        ap.rah_run = 1;
    }
    if (engaged(ap.hh_on, ac.ap_hh_startTime)) {
        avocet_heading_hold(g.Phi, g.Psi, g.Phi_dot, ap.Psi_ref_rad, V, dt, span, g.Psi_dot, out, ap.hh_run, ap.hh);
        lateralFrom(out);
        ap.hh_run = 1;
    }
}

} // namespace avocet
