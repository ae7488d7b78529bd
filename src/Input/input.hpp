#pragma once
// The input group: the subsystem "input", which holds the input devices in this order:
// "input-mouse", "input-keyboard", "input-joystick" and "input-event-hid". A device whose
// switch (/sim/input/no-mouse-input, no-keyboard-input, no-joystick-input, no-hid-input) is
// true when the group is made is left out, with a message; a missing switch counts as
// false. The switches are read once: changing one later changes nothing until the
// subsystems are made again. Everything else is the subsystem group's behaviour.
//
// Threads: main thread only.

#include "keelson/structure/subsystem.hpp"

class AVInput : public KSSubsystemGroup
{
public:
    static const char* staticSubsystemClassId() { return "input"; }
    AVInput();
    ~AVInput() override;
};
