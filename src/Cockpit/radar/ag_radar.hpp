#pragma once
// The air-ground radar: a radar display (its gauge, texture and font set-up) whose update
// sweeps a fan of beams from the antenna once per interval, finds where each meets the ground,
// and publishes the nearest hit within range under "terrain-warning/hit/" (true bearing,
// ground distance, elevation, material name and bumpiness) with the terrain-warning alarm
// "/sim/alarms/terrain-warning". Nothing is drawn into its gauge.
//
// In terrain-warning mode ("mode-control" 5, written by init) the fan comes from the
// instrument's "terrain-warning/..." settings (2 x 5 = 10 beams by default); any other mode
// uses a fixed fan of 11 x 3 = 33 beams from 250 to 40000 m.
//
// The alarm is the OR of the whole sweep and the outputs hold its nearest hit, both written
// once at the end of the sweep, so listeners see one result per scan. A hit whose elevation
// query fails reports elevation 0 and no material; steps of 0 or less (or NaN) are refused
// with one warning and the default steps used; a hit whose geodesic distance cannot be found
// is a miss.
//
// Frames: horizon frame x north, y east, z down; body frame turned from it by heading, pitch
// and roll; antenna frame turned from the body by "trk" + azimuth step and "tilt" + elevation
// step; the beam is the antenna's x axis.
//
// Threads: main thread; the ground queries are synchronous calls into the scenery.

#include "src/Cockpit/radar/radar_display.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"

#include <vector>

class agRadar : public wxRadarBg
{
public:
    explicit agRadar(KSPropertyNode* config);
    ~agRadar() override;

    void init() override;
    void update(double dt) override;

    /// One beam of the last sweep, for tests and the probe.
    struct Beam {
        double azimuthDeg = 0, elevationDeg = 0;
        bool ground = false;   // the beam met the ground
        bool inRange = false;  // ... between the minimum and maximum range
        double rangeM = 0, bearingDeg = 0;
    };
    const std::vector<Beam>& lastSweep() const { return _sweep; }
    int scans() const { return _scans; }

private:
    void scanTerrain();
    KSVec3<double> antennaPosition();
    /// Reads the antenna's and the aircraft's angles for the sweep.
    void takeBeamFrame();
    KSVec3<double> beamDirection(double azimuthStepDeg, double elevationStepDeg);
    /// Elevation and material at the hit; false when the ground query fails.
    bool readMaterial();

    double _load_resistance = 0;
    double _frictionFactor = 0;
    double _bumpinessFactor = 0;
    double _elevation_m = 0;
    bool _solid = false;
    std::string _mat_name;
    KSVec3<double> _beam;

    KSPropertyNode_ptr _user_hdg_deg_node, _user_roll_deg_node, _user_pitch_deg_node;
    KSPropertyNode_ptr _terrain_warning_node;
    KSPropertyNode_ptr _xOffsetMNode, _yOffsetMNode, _zOffsetMNode;
    KSPropertyNode_ptr _elevLimitDegNode, _elevStepDegNode, _azLimitDegNode, _azStepDegNode, _maxRangeMNode,
        _minRangeMNode, _tiltNode;
    KSPropertyNode_ptr _brgDegNode, _rangeMNode, _elevationMNode, _materialNode, _bumpinessNode;
    KSPropertyNode_ptr _rollStabNode, _pitchStabNode;

    struct BeamFrame {
        double trkDeg = 0, tiltDeg = 0;
        KSVec3<double> x, y, z; // the body axes in earth-centred coordinates
    } _frame;
    KSGeod _userpos, _hitpos, _antennapos;
    std::vector<Beam> _sweep;
    int _scans = 0;
    bool _badStepLogged = false;
};
