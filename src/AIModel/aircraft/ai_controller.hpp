#pragma once
// What an AI aircraft exchanges with the ATC controller of the leg it flies: it announces its
// position when it comes under the controller, reports its state each frame, follows the
// instruction it gets back, and signs off when it moves to the next controller or goes. The
// ATC subsystem's controllers implement it; an airport without them gives none.
//
// Units: degrees, knots, feet, metres (radius), seconds. Threads: main thread only.

class AVAIAircraft;
class AVAIFlightPlan;

/// An instruction to one aircraft, copied whole when a controller hands it out: the flags
/// say what applies. The aircraft acts on holdPosition, speedChange, headingChange and
/// circularWaitResolution (it removes itself); the others only count in hasInstruction.
struct AVATCInstruction {
    bool holdingPattern = false;
    bool holdPosition = false;
    bool speedChange = false;
    bool headingChange = false;
    bool altitudeChange = false;
    bool circularWaitResolution = false;
    double speedKt = 0;
    double headingDeg = 0;
    double altitudeFt = 0;

    bool hasInstruction() const
    {
        return holdingPattern || holdPosition || speedChange || headingChange || altitudeChange ||
               circularWaitResolution;
    }
};

class AVAIController
{
public:
    virtual ~AVAIController() = default;
    virtual void announcePosition(int id, AVAIFlightPlan* plan, int routeIndex, double lat, double lon, double heading,
                                  double speed, double altitude, double radius, int leg, AVAIAircraft* aircraft) = 0;
    virtual void signoff(int id) = 0;
    virtual void updateAircraftInformation(int id, double lat, double lon, double heading, double speed,
                                           double altitude, double dt) = 0;
    virtual AVATCInstruction getInstruction(int id) = 0;
};
