#pragma once
// What the simulator's own code asks of the views: the view-cycling commands reset the
// current view's heading offset and step to the next or previous view; the lighting reads
// the heading the current view looks along. The viewer's views and view manager
// (src/Viewer) implement these and register the "view-manager" subsystem; the global state
// finds it by name.
//
// Threads: main thread only.

#include "keelson/structure/subsystem.hpp"

class AVViewInterface
{
public:
    virtual ~AVViewInterface() = default;
    /// The heading offset of the view direction, degrees (positive turns the view left).
    virtual double getHeadingOffset_deg() const = 0;
    /// Sets the heading offset only (not its goal).
    virtual void setHeadingOffset_deg(double degrees) = 0;
    /// The heading of what the view rides on or follows, degrees.
    virtual double getHeading_deg() const = 0;
};

class AVViewMgrInterface : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "view-manager"; }
    /// The current view; null when there are none.
    virtual AVViewInterface* current_view() = 0;
    /// Step to the next or previous view (wrapping); nothing without views.
    virtual void step_next_view() = 0;
    virtual void step_prev_view() = 0;
};
