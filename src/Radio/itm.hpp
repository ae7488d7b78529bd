#pragma once
// The terrain propagation model: the Irregular Terrain Model (Longley-Rice, version 1.2.2) in
// its point-to-point form, driven by a sampled elevation profile between the two antennas.
// It gives the basic transmission loss of the path, the propagation mode and the horizons.
//
// Threads: any; one computation keeps all its state on its own stack.

#include <array>
#include <string>
#include <vector>

namespace aerovane {

/// What one computation worked out on the way (the values the model's steps share), kept for
/// the tests and the probe.
struct ItmDetail {
    double dist = 0;                        // path length, m
    double zsys = 0;                        // mean terrain height used for the refractivity, m
    double ens = 0, gme = 0, wn = 0;        // surface refractivity, earth curvature, wave number
    double zgndRe = 0, zgndIm = 0;          // ground transfer impedance
    double dh = 0;                          // terrain irregularity, m
    std::array<double, 2> he{}, dl{}, the{}, dls{};
    double dlsa = 0, dla = 0, tha = 0, xae = 0;
    double aed = 0, emd = 0, afo = 0;
    double dx = -1;                         // diffraction-to-scatter crossover, -1 when not set up
    double aref = 0;                        // reference attenuation, dB
    double freeSpace = 0;                   // free-space loss, dB
    int region = 0;                         // 0 line of sight, 1 diffraction, 2 troposcatter
};

/// The point-to-point computation. `profile` is n, the spacing in metres, then the n + 1
/// ground elevations from the transmitter's end. Heights are metres above the ground,
/// conductivity in S/m, refractivity in N-units, frequency in MHz, climate 1 to 7,
/// polarization 0 horizontal or 1 vertical, confidence and reliability fractions. A profile
/// too short to hold what its first entry says, or with fewer than one interval, gives a
/// loss of 0, error code 4 and the line-of-sight mode.
void itmPointToPoint(const std::vector<double>& profile, double txHeight, double rxHeight, double permittivity,
                     double conductivity, double refractivity, double frequencyMhz, int radioClimate,
                     int polarization, double confidence, double reliability, double& loss,
                     std::string& modeText, int& modeNumber, std::array<double, 2>& horizons, int& errorCode,
                     ItmDetail* detail = nullptr);

namespace itm {
// The model's special functions, open for the tests of their range boundaries.
double knifeEdge(double v2);
double heightGain(double x, double pk);
double frequencyGain(double r, double et);  // H0 of one terminal
double scatterF(double thetaD);             // F(theta d), theta d in metres
double inverseNormal(double q);
} // namespace itm

} // namespace aerovane
