#pragma once
// Placeholders for the subsystems whose own code has not arrived yet. The start-up creates
// every subsystem of the simulator in a fixed order and group; a subsystem whose class is
// still missing is made as an AVPlaceholderSubsystem that remembers the class it stands
// for and does nothing, so that the groups, their order and the commands that find
// subsystems by name already behave as they will. When a subsystem's code lands it takes
// the placeholder's entry in the factory table (subsystem_factory.cpp) or in the creation
// step (subsystem_creation.cpp), or registers itself with the subsystem manager from its
// own library, which the factory asks before it makes a placeholder; nothing else changes.
//
// The time subsystem ("time") lives in src/Time and registers itself with the subsystem
// manager; start-up makes it by name.
//
// Threads: main thread only.

#include "keelson/structure/subsystem.hpp"

#include <string>

class AVPlaceholderSubsystem : public KSSubsystem
{
public:
    /// `className` is the class this object stands for ("AVSoundManager").
    explicit AVPlaceholderSubsystem(std::string className) : _className(std::move(className)) {}
    const std::string& className() const { return _className; }
    void update(double) override {}

private:
    std::string _className;
};
