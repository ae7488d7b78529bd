#pragma once
// A model that stays where its scenario entry puts it, with the entry's heading, pitch and
// roll: a building, a parked aircraft, a mast. The base update leaves the static kind alone;
// each frame only places the model.
//
// Threads: main thread only, inside the AI manager's update.

#include "src/AIModel/base/ai_base.hpp"

class AVAIStatic : public AVAIBase
{
public:
    AVAIStatic();
    /// The base's keys and the name.
    void readFromScenario(const KSPropertyNode* entry) override;
    void update(double dt) override;
    const char* getTypeString() const override { return "static"; }
};
