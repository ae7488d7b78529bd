#pragma once
// An AI aircraft to refuel from: it flies as every AI aircraft does, publishes its TACAN
// channel, and holds "refuel/contact" true while the user's aircraft is within 250 ft of it
// with the tanker ahead of the user (along the user's heading) and above. The contact is
// worked out from the positions whatever the radar switch says.
//
// Threads: main thread only, inside the AI manager's update.

#include "src/AIModel/aircraft/ai_aircraft.hpp"

#include <string>

class AVAITanker : public AVAIAircraft
{
public:
    AVAITanker();
    ~AVAITanker() override;

    void readFromScenario(const KSPropertyNode* entry) override;
    void update(double dt) override;
    void bind() override;
    const char* getTypeString() const override { return "tanker"; }

    /// The height above ground and the contact flag, from the current geometry.
    virtual void checkRefuelContact(double dt);

    const std::string& getTacanChannel() const { return _tacanChannel; }
    bool getContact() const { return _contact; }
    double getHeightAglFt() const { return _heightAglFt; }

private:
    std::string _tacanChannel;
    bool _contact = false;
    double _heightAglFt = 0, _groundElevM = 0;
};
