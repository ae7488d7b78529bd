#pragma once
// The four ATC controllers an airport's dynamics owns (start-up, ground, tower, approach),
// as the airports see them. The ATC subsystem makes them: it sets the maker once, before any
// dynamics is made; without one an airport has no controllers and its traffic flies without
// ATC.
//
// Threads: main thread only.

#include <memory>
#include <string>

class AVAIController;
class AVAirportDynamics;
class AVApproachController;
class AVGroundController;
class AVStartupController;
class AVTowerController;

class AVAirportControllers
{
public:
    virtual ~AVAirportControllers() = default;
    virtual AVStartupController& startup() = 0;
    virtual AVGroundController& ground() = 0;
    virtual AVTowerController& tower() = 0;
    virtual AVApproachController& approach() = 0;
    /// Binds the ground controller to the airport and its tower and start-up controllers.
    virtual void init(AVAirportDynamics* dynamics) = 0;
    /// The controller of an aircraft on the leg: 1 start-up, 3 tower, 6 approach, 2 and 8
    /// the ground controller once it is initialised; null otherwise.
    virtual AVAIController* controllerForLeg(int leg) = 0;
    /// The arrival slot the approach grants on the runway for an estimated arrival
    /// (seconds of the UTC clock).
    virtual double grantArrivalSlot(const std::string& runway, double eta) = 0;
};

using AVAirportControllersMaker = std::unique_ptr<AVAirportControllers> (*)(AVAirportDynamics* dynamics);

/// Set by the ATC subsystem; null takes the controllers away from airports made later.
void avSetAirportControllersMaker(AVAirportControllersMaker maker);
AVAirportControllersMaker avAirportControllersMaker();
