#pragma once
// The list of the airports' controllers that run, and the "ATC" subsystem that updates each
// of them every frame. A controller joins the list at its first announcement (the ground
// controller when its airport initialises it) and leaves it when it is destroyed.
//
// Threads: main thread only.

#include "keelson/structure/subsystem.hpp"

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

class AVATCManager : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "ATC"; }
    void update(double dt) override;
};
