#pragma once
// An escort: a ship that keeps station on a parent AI object (found by name among
// "/ai/models" and read only through its properties), at a range and bearing from it. It is
// put on its station at start and corrected once per update interval: toward the station
// point at the parent's speed plus or minus its station speed, within an angle of the
// parent's heading; inside the dead band it follows the parent (or wanders, on patrol).
//
// A parent that names no object removes the escort; one whose chain of parents comes back to
// the escort itself is left alone, and the escort holds its own course and speed.
//
// Threads: main thread only.

#include "src/AIModel/ships/ai_ship.hpp"
#include "src/AIModel/ships/escort_station.hpp"

#include "keelson/math/geod.hpp"

class AVAIEscort : public AVAIShip
{
public:
    AVAIEscort();

    void readFromScenario(const KSPropertyNode* entry) override;
    bool init(SearchOrder order) override;
    void reinit() override;
    void update(double dt) override;
    void bind() override;
    double getDefaultModelRadius() override { return 200; }
    const char* getTypeString() const override { return "escort"; }

    const KSGeod& stationPoint() const { return _station; }
    const AVEscortBearings& bearings() const { return _bearings; }
    const AVEscortTarget& target() const { return _target; }
    double getParentSpeed() const { return _parentSpeed; }
    double getParentHeading() const { return _parentHeading; }
    /// Reads the parent and computes the station point and the target toward it.
    void updateStation();
    /// One station correction (speed and heading targets).
    void keepStation();

private:
    /// Whether the chain of parents from the selected one leads back here.
    bool parentChainLoops() const;

    double _stationRange = 1, _stationBearing = 0, _stationHeight = 0, _rangeLimit = 0.2;
    double _angleLimit = 15, _stationSpeed = 2.5, _maxSpeed = 30, _interval = 10;
    bool _bearingTrue = false, _patrol = false, _parentMp = false;
    KSGeod _parentPos, _station;
    double _parentSpeed = 0, _parentHeading = 0;
    AVEscortBearings _bearings;
    AVEscortTarget _target;
    double _elapsed = 0, _nextCorrection = 0;
    std::mt19937 _patrolRandom{1};
};
