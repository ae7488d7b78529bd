#pragma once
// A remote aircraft of the pilot-client bridge ("/ai/models/swift[n]"): the client names its
// model and moves it; until its first position it has no ground below it. A static kind: the
// base update leaves it alone, the client's positions are all that move it, and between them
// it stands still.
//
// The model text comes from the outside client: only the part from its first "/Aircraft/"
// on is taken, and a path that climbs out with ".." (or names nothing after "/Aircraft/")
// becomes "INVALID_PATH", so no file outside the aircraft folders is ever opened.
//
// Threads: main thread only.

#include "src/AIModel/base/ai_base.hpp"

#include <string>
#include <vector>

class AVAISwiftAircraft : public AVAIBase
{
public:
    /// The model path is the model text from its first "/Aircraft/" on, or "INVALID_PATH".
    AVAISwiftAircraft(const std::string& callsign, const std::string& modelString);
    /// The model path a client's model text gives.
    static std::string modelPathOf(const std::string& modelString);

    void bind() override;
    void update(double dt) override;
    const char* getTypeString() const override { return "swift"; }

    std::string getCallSign() const { return getCallsign(); }
    /// Position (radians and metres), attitude in degrees, speed in knots; `positionValid`
    /// lets ground queries probe below it.
    void updatePosition(const KSGeod& position, double pitchDeg, double rollDeg, double headingDeg, double speedKt,
                        bool positionValid);
    /// The scenery's elevation in metres below the position's longitude and latitude,
    /// probed down from 9144 m; NaN before the first position or where the probe finds no
    /// ground (also while the simulator has no scenery at all).
    double getGroundElevation(const KSGeod& position) const;

private:
    void write();

    // The targets the subtree shows beside the tied position and attitude.
    std::vector<KSPropertyNode_ptr> _targets;
    bool _positionValid = false;
    bool _badPositionLogged = false;
};
