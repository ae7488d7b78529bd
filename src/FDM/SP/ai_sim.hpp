#pragma once
// A compact six-degree-of-freedom model of a light single-engine aircraft: built-in
// aerodynamic coefficients, one engine, three gear contacts and a fuselage contact, the
// 1976 standard atmosphere in 1000 ft steps and explicit integration, in English units. No
// flight-model name selects it; it stands on its own. Its per-step values go to the log at
// debug priority.

#include "src/FDM/flight.hpp"

#include "keelson/math/matrix4.hpp"

#include <vector>

class AVAISim : public AVInterface
{
public:
    AVAISim();
    ~AVAISim() override;
    void init() override;
    void update(double dt) override;

private:
    struct Contact {
        KSVec3<double> pos; // body axes, feet
        double spring, damping;
    };
    void atmosphere(double V);

    double _throttle = 0, _brake = 0;
    double _lat = 0, _lon = 0, _alt = 0; // radians, feet
    KSVec3<double> _uvw, _uvwDot, _pqr, _pqrDot, _euler, _eulerRates, _wind, _aeroUVW, _ned;
    double _alpha = 0, _beta = 0, _alphaDot = 0, _betaDot = 0;
    double _V = 0, _mach = 0, _agl = 0, _rho = 0, _qbar = 0, _sigma = 0;
    bool _wow = false;
    KSVec3<double> _forceScale, _momentScale;
    double _b2v = 0, _c2v = 0;
    KSVec3<double> _inverseMass;
    KSVec3<double> _inertia, _inverseInertia; // diagonal (Ixz is 0)
    std::vector<Contact> _contacts;
};
