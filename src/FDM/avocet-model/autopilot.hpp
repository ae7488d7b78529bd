#pragma once
// The AVOCET autopilot's four hold laws and the step that applies them to the surfaces. Each
// law keeps its states in the array it is given (zeroed when `running` is 0) and returns
// degrees; the speed V is in m/s and the span in metres.

#include "src/FDM/avocet-model/avocet_model.hpp"

namespace avocet {

double avocet_pitch_hold(double theta, double theta_dot, double theta_ref, double V, double dt, int running,
                         double* x);
/// `a_out`, when given, receives the law's error term a.
double avocet_alt_hold(double theta, double theta_dot, double ref_m, double alt_m, double V, double dt, int running,
                       double* s, double* a_out = nullptr);
void avocet_roll_hold(double phi, double phi_dot, double phi_ref, double V, double dt, double span, double psi_dot,
                      double* out, int running, double* y);
void avocet_heading_hold(double phi, double psi, double phi_dot, double psi_ref, double V, double dt, double span,
                         double psi_dot, double* out, int running, double* s);

/// The holds the aircraft file switched on, from their start times; they override the pilot.
void avocet_autopilot_step(const AvocetAircraft& ac, const heronsim::GenericRecord& g, AvocetModelState& st,
                           double Simtime, double dt);

} // namespace avocet
