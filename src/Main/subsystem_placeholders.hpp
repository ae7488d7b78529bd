#pragma once
// Placeholders for the subsystems whose own code has not arrived yet. The start-up creates
// every subsystem of the simulator in a fixed order and group; a subsystem whose class is
// still missing is made as an AVPlaceholderSubsystem that remembers the class it stands
// for and does nothing, so that the groups, their order and the commands that find
// subsystems by name already behave as they will. When a subsystem's code lands it takes
// the placeholder's entry in the factory table (subsystem_factory.cpp) or in the creation
// step (subsystem_creation.cpp), or registers itself with the subsystem manager from its
// own library; nothing else changes. A type that its library registers is never replaced
// by a placeholder in the program: without the library linked, its name is an error
// (subsystem_factory.hpp); only tests that link a part of the program get placeholders.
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
