#pragma once
// The listener of /autopilot/route-manager/input: each text written there is one edit of the
// active plan ("@CLEAR", "@ACTIVATE", "@LOAD", "@SAVE", "@NEXT", "@PREVIOUS", "@JUMP n",
// "@DELETE n", "@INSERT n:text", or a waypoint text appended at the end).
//
// Threads: the main thread (property writes).

#include "src/Autopilot/route_mgr.hpp"

#include "keelson/props/props_listener.hpp"

#include <string>

class AVRouteMgr::InputListener : public KSPropertyChangeListener
{
public:
    explicit InputListener(AVRouteMgr* mgr) : _mgr(mgr) {}
    void valueChanged(KSPropertyNode* node) override;

private:
    void run(const std::string& text);

    AVRouteMgr* _mgr; // owns the listener
};
