#pragma once
// A canvas shown somewhere in the world: on the faces of a model, on a scenery object, in a
// window. A canvas's "placement" child says where; the factory registered under its "type"
// ("object" when missing) makes the placements, which show the canvas texture and undo that
// in their destructors. The canvas rebuilds a placement when its node changes and the
// placement cannot apply the change itself, and all of them when its texture is new.
//
// Threads: main thread.

#include "keelson/props/props.hpp"
#include "keelson/scene/material/startup_tables.hpp"

namespace keelson::canvas {

class Placement
{
public:
    explicit Placement(KSPropertyNode* node) : _node(node) {}
    /// Concrete placements undo what they did here.
    virtual ~Placement() = 0;
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    /// A property below the placement node changed: true when the placement applied it,
    /// false when it has to be built again (the default).
    virtual bool childChanged(KSPropertyNode* child);

    KSPropertyNode* getProps() const { return _node.get(); }

protected:
    KSPropertyNode_ptr _node;
};

} // namespace keelson::canvas
