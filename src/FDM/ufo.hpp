#pragma once
// The UFO: flies wherever the controls point it at a speed proportional to the throttle
// (the speed at full throttle is /engines/engine/speed-max-mps), without aerodynamics,
// gravity or ground contact. Either brake above half reverses it.

#include "src/FDM/flight.hpp"

#include "keelson/props/props.hpp"

/// First-order smoothing of a control input: x = dt / (dt + rate) of each new value.
class AVDamper
{
public:
    explicit AVDamper(double rate) : _rate(rate) {}
    double update(double value, double dt);

private:
    double _rate;
    double _previous = 0;
    bool _initialized = false;
};

class AVUFO : public AVInterface
{
public:
    AVUFO();
    explicit AVUFO(double dt) : AVUFO() { (void)dt; }
    ~AVUFO() override;
    void init() override;
    void update(double dt) override;

private:
    AVDamper _throttle, _aileron, _elevator, _rudder, _aileronTrim, _elevatorTrim, _rudderTrim;
    KSPropertyNode_ptr _speedMax;
};

/// The latitude and longitude `distance` metres from `from` along `courseDeg`; false (and
/// `to` untouched) when the direct problem has no solution, so a model keeps its position.
bool avMoveAlong(const KSGeod& from, double courseDeg, double distance, KSGeod& to);
/// The geocentric latitude of the point at a geodetic latitude and elevation, and the sea-
/// level radius (m) there.
void avGeocentricLatitude(double lat, double elevM, double& geocLat, double& seaLevelRadiusM);
/// psi reduced to [0, 2 pi); anything not strictly inside becomes 0.
double avWrapHeading(double psi);
