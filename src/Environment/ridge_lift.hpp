#pragma once
// The "ridgelift" subsystem: the vertical wind a ridge makes when the low-level wind blows
// against it (slope soaring). Once a second it samples the ground below the aircraft and at
// four probes along the wind direction (250, 750 and 2000 m upwind, 100 m downwind), turns
// the slopes between them into a lift factor, and every update scales that factor by the
// wind speed and a height-above-ground factor into a lift in feet per second, low-pass
// filtered, published as /environment/ridge-lift-fps.
//
// Ground elevations come from avEnvironmentElevation() (elevation_query.hpp).
// Threads: main thread only.

#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

class AVRidgeLift : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "ridgelift"; }

    AVRidgeLift();
    ~AVRidgeLift() override;

    void init() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    double getStrength() const { return _strength; }
    double getLiftFactor() const { return _liftFactor; }
    double getProbeElevM(int i) const { return _probeElevM[i]; }
    double getProbeLatDeg(int i) const { return _probeLatDeg[i]; }
    double getProbeLonDeg(int i) const { return _probeLonDeg[i]; }
    double getSlope(int i) const { return _slope[i]; }

private:
    void probe();

    double _strength = 0;
    double _timer = 0;
    double _probeLatDeg[5] = {};
    double _probeLonDeg[5] = {};
    double _probeElevM[5] = {};
    double _slope[4] = {};
    double _liftFactor = 0;

    KSPropertyNode_ptr _enabledNode;
    KSPropertyNode_ptr _ridgeLiftFps;
    KSPropertyNode_ptr _surfaceWindFromDeg;
    KSPropertyNode_ptr _surfaceWindSpeedKt;
    KSPropertyNode_ptr _userAltitudeAglFt;
    KSPropertyNode_ptr _userLongitudeDeg;
    KSPropertyNode_ptr _userLatitudeDeg;
    KSPropertyNode_ptr _groundElevFt;
    keelson::TiedPropertyList _tiedProperties;
};
