#pragma once
// The canvases of one property subtree: every "texture" child of the manager's node is one
// canvas, made when the child is added and destroyed when it is removed; update() updates
// them in index order.
//
// Threads: main thread (property listeners and the subsystem update).

#include "keelson/canvas/canvas.hpp"
#include "keelson/structure/property_based_mgr.hpp"

namespace keelson::canvas {

class CanvasMgr : public PropertyBasedMgr
{
public:
    explicit CanvasMgr(KSPropertyNode_ptr node);
    ~CanvasMgr() override;

    /// A new "texture" child at the lowest free index (its "name" set when not empty).
    CanvasPtr createCanvas(const std::string& name = "");
    CanvasPtr getCanvas(size_t index) const;
    /// The first canvas in index order with that "name"; null for an empty name.
    CanvasPtr getCanvas(const std::string& name) const;

protected:
    void onElementCreated(PropertyBasedElementPtr element) override;
};

} // namespace keelson::canvas
