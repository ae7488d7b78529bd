#pragma once
// A ground vehicle: a ship that drives on the terrain. It takes its elevation and pitch from
// the terrain under two contact points (smoothed), or in tunnel mode from the slope between
// its waypoints, and it can be one car of a train behind a parent AI object: it keeps its
// hitch distance by speed, steers by a tow angle and keeps its waypoints in step with the
// parent's. A train stretched past four hitch lengths closes up at 10 kt over its parent.
//
// Elevations are feet throughout, the terrain's metres converted once where they are asked
// for. Each vehicle keeps its own tunnel track.
//
// Threads: main thread only.

#include "src/AIModel/ships/ai_ship.hpp"

#include "keelson/math/geod.hpp"

class AVAIGroundVehicle : public AVAIShip
{
public:
    AVAIGroundVehicle();

    void readFromScenario(const KSPropertyNode* entry) override;
    bool init(SearchOrder order) override;
    void reinit() override;
    void bind() override;
    double getDefaultModelRadius() override { return 200; }
    const char* getTypeString() const override { return "groundvehicle"; }

    double getTerrainPitch() const { return _pitchTerrain; }
    double getTerrainElevationFt() const { return _elevationTerrainFt; }
    double getFilteredElevationFt() const { return _elevationFt; }
    double getTowAngle() const { return _headingOffset; }
    double getHitchRangeFt() const { return _hitchRangeFt; }
    double getHitchBearing() const { return _hitchRelBearing; }
    void setTunnel(bool on) { _tunnel = on; }
    /// One run of the vehicle's own step (terrain, then the train), as the update makes it.
    void runVehicle(double elapsedS);

protected:
    /// The ship's step, then the vehicle's own every 0.05 s.
    void advance(double dt) override;
    /// The terrain's elevation (m) under a point; false where there is none. The scenery's,
    /// unless a check stands in its own ground.
    virtual bool terrainElevationM(double latDeg, double lonDeg, double& elevationM) const;
    /// A towed car stops when its parent does, not at its own plan's waits.
    bool holdsAtWaits() const override { return !_selectedParent; }

private:
    bool terrainPitch();
    bool tunnelPitch();
    void hitchGeometry();
    void syncWaypoints(const std::string& parentNext);
    void readParentHitch();

    double _x1 = 0, _x2 = 0, _hitchX = 35, _hitchY = 0, _hitchZ = 0;
    double _elevationCoeff = 0.25, _pitchCoeff = 0.1, _towGain = 1, _towLimit = 2;
    double _elevationTerrainFt = 0, _elevationFt = 0, _pitchTerrain = 0, _pitchFiltered = 0, _htAgl = 0;
    KSGeod _parentPos;
    double _parentSpeed = 0, _parentHeading = 0, _parentPitch = 0, _parentRoll = 0;
    double _parentHitchX = 0, _parentHitchY = 0, _parentHitchZ = 0;
    double _hitchRangeFt = 0, _hitchRelBearing = 0;
    double _runTime = 0, _nextVehicleRun = 0;
    // The tunnel track of this vehicle's current leg.
    double _tunnelHeightFt = 0, _tunnelDistanceM = 0;
    const AVAIWaypoint* _tunnelFrom = nullptr;
    const AVAIWaypoint* _tunnelTo = nullptr;
};
