#pragma once
// A rising column of air. Each frame the thermal works out the vertical air speed
// ("strength", ft/s) at the user's aircraft: from the user's height relative to the
// thermal's (the ground below it to its top), the distance to the column's centre at that
// height (the column leans with the wind), and its life-cycle stage. The AI manager
// publishes the strength of the nearest thermal as "/environment/thermal-lift-fps".
//
// The ground below the thermal is probed every 10 s, the first time about 9.1 s after the
// thermal appears; until then it has no height above ground and gives no lift. The column
// drifts toward the circular mean of the boundary-layer and aloft winds' directions.
//
// Threads: main thread only, inside the AI manager's update.

#include "src/AIModel/base/ai_base.hpp"

class AVAIThermal : public AVAIBase
{
public:
    AVAIThermal();
    ~AVAIThermal() override;

    void readFromScenario(const KSPropertyNode* entry) override;
    bool init(SearchOrder order) override;
    void update(double dt) override;
    void bind() override;
    const char* getTypeString() const override { return "thermal"; }

    /// The normalised lift at relative altitude x (0 at and below the ground, 1 at the top,
    /// 0 again from 1.1).
    static double liftProfile(double x);

    double getStrength() const { return _strength; }
    double getMaxStrength() const { return _maxStrength; }
    double getDiameterNm() const { return _diameterNm; }
    double getRelativeAltitude() const { return _altRel; }
    /// Whether the ground below has been found, so that the strength means something.
    bool hasLift() const { return _probed; }
    /// The compass direction (degrees) the column drifts toward.
    double getDriftBearingDeg() const { return _driftBearingDeg; }

private:
    void updateLift(double dt);

    double _maxStrength = 6, _strength = 0, _diameterNm = 0.5, _heightFt = 5000;
    double _altRel = 0, _groundElevM = 0, _probeTimer = 0.9;
    double _stage = 0.5, _stageTime = 0;
    double _groundElevFt = 0, _heightAglFt = 0;
    bool _forming = false, _formed = false, _dying = false, _dead = false;
    bool _probed = false;
    double _driftBearingDeg = 0;
    KSPropertyNode_ptr _boundaryFrom, _boundarySpeed, _aloftFrom, _aloftSpeed;
};
