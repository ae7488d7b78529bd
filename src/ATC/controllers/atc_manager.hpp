#pragma once
// The list of the airports' controllers that run, and the "ATC" subsystem. The subsystem puts
// the user's own aircraft under ATC like an AI aircraft: at start and after every reposition
// it gives the AI manager's user aircraft a one-flight schedule and a plan from its parking
// position (or from the runway) and announces it to the start airport's start-up (or tower)
// controller, tuning COM1 to that controller's frequency. Every frame it follows the
// controller the aircraft is under, passes it the user's position, toggles the drawing of its
// ground network on the user's request (/sim/atc/transmission-num 1), drives the ATC dialog
// and updates every controller of the list.
//
// A controller joins the list at its first announcement (the ground controller when its
// airport initialises it) and leaves it when it is destroyed; the list is process-wide so that
// the controllers of a program without the subsystem (the traffic probe) are listed too.
//
// Threads: main thread only.

#include "src/AIModel/aircraft/ai_schedule.hpp"
#include "src/AIModel/plans/ai_flightplan_legs.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>
#include <string>
#include <vector>

class AVATCController;
class AVAIAircraft;

class AVATCControllerList
{
public:
    static AVATCControllerList& instance();
    void addController(AVATCController* controller);
    /// Removes the first occurrence; nothing when absent.
    void removeController(AVATCController* controller);
    const std::vector<AVATCController*>& controllers() const { return _controllers; }
    /// Every controller's update, in the order they joined.
    void update(double dt);
    /// The aircraft the ATC manager flies for the user (besides the AI manager's own user
    /// aircraft); null for none.
    void setUserAircraft(const AVAIAircraft* aircraft) { _user = aircraft; }
    const AVAIAircraft* userAircraft() const { return _user; }

private:
    std::vector<AVATCController*> _controllers;
    const AVAIAircraft* _user = nullptr;
};

/// The user's one flight: from the start airport to the destination, departing when the
/// user starts.
class AVUserSchedule : public AVAIScheduleInterface
{
public:
    std::string callsign;
    std::string departureId, arrivalId;
    double departureTime = 0;
    AVAILegAirport departure, arrival;

    /// Looks the airports up again (after the destination changed); an ident that names no
    /// airport leaves that end without airport.
    void resolveAirports();

    std::string getCallsign() const override { return callsign; }
    const AVAILegAirport* getDepartureAirport() const override { return _hasDeparture ? &departure : nullptr; }
    const AVAILegAirport* getArrivalAirport() const override { return _hasArrival ? &arrival : nullptr; }
    bool next() override { return false; }
    int getCruiseAlt() const override { return 0; }
    double getSpeed() const override { return 300; }
    double getDepartureTime() const override { return departureTime; }
    double getRadius() const override { return 0; }
    std::string getFlightType() const override { return "gate"; }
    double getCourse() const override { return 0; }
    double getGroundOffset() const override { return 0; }
    std::string getFlightRules() const override { return "IFR"; }

private:
    bool _hasDeparture = false, _hasArrival = false;
};

class AVATCManager : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "ATC"; }
    ~AVATCManager() override;

    void postinit() override;
    void shutdown() override;
    void update(double dt) override;
    /// Puts the user's aircraft under ATC again at its new place (the reposition's call).
    void reinit() override { reposition(); }
    void reposition();

    AVATCController* currentController() const { return _current; }
    bool networkVisible() const { return _networkVisible; }
    const std::string& destination() const { return _destination; }
    const AVUserSchedule* userSchedule() const { return _userSchedule.get(); }

private:
    /// The user aircraft's schedule is dropped (the aircraft forgets it first).
    void dropUserSchedule();

    AVATCController* _current = nullptr;
    AVATCController* _previous = nullptr;
    bool _networkVisible = false;
    KSPropertyNode_ptr _transmissionNum;
    std::string _destination;
    std::unique_ptr<AVUserSchedule> _userSchedule;
};
