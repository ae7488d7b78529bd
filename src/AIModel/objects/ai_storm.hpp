#pragma once
// A thunderstorm cell: it drifts along its heading at its speed, flashes lightning in series
// of one to three flashes through "/environment/lightning/flash", and while the user's
// aircraft is inside it (within half its diameter, from 1000 ft below its altitude up to its
// top) writes its strength to "/environment/turbulence/magnitude-norm" and 0.5 to
// "/environment/turbulence/rate-hz"; leaving the cell sets the magnitude back to 0.
//
// Each storm draws the pauses between its series from a generator of its own, seeded by its
// id, so storms neither disturb nor depend on anything else that draws random numbers.
//
// Threads: main thread only, inside the AI manager's update.

#include "src/AIModel/base/ai_base.hpp"

#include <random>

class AVAIStorm : public AVAIBase
{
public:
    AVAIStorm();
    ~AVAIStorm() override;

    void readFromScenario(const KSPropertyNode* entry) override;
    void update(double dt) override;
    const char* getTypeString() const override { return "thunderstorm"; }

    double getDiameterNm() const { return _diameterNm; }
    double getHeightFt() const { return _heightFt; }
    double getStrength() const { return _strength; }
    bool isUserInside() const { return _userInside; }

private:
    void updateStorm(double dt);
    void updateLightning(double dt);
    void updateTurbulence();

    double _diameterNm = 0, _heightFt = 5000, _strength = 1;
    double _flashDelay = 3.6;
    int _flashes = 1;
    double _nextSeries = 3.6, _timer = 0;
    int _flashCounter = 0;
    bool _seriesRunning = false;
    static constexpr int kSeries[8] = {1, 2, 1, 3, 2, 1, 1, 2};
    int _seriesIndex = -1;
    bool _userInside = false;
    std::minstd_rand _random;
    KSPropertyNode_ptr _flash, _turbulenceMagnitude, _turbulenceRate;
};
