/*
 * Puts canvas types on top of the generic element manager: the factory makes a Canvas for each
 * "texture" node, and lookups cast the base's elements back.
 */
#include "keelson/canvas/canvas_mgr.hpp"

namespace keelson::canvas {

namespace {

CanvasPtr asCanvas(const PropertyBasedElementPtr& element)
{
    // The cast is unchecked and relies on the constructor's factory making nothing but Canvas
    // objects; a null element stays null.
    return CanvasPtr(static_cast<Canvas*>(element.get()));
}

} // namespace

CanvasMgr::CanvasMgr(KSPropertyNode_ptr node)
    : PropertyBasedMgr(std::move(node), "texture",
                       [](KSPropertyNode* child) { return PropertyBasedElementPtr(new Canvas(child)); })
{
}

CanvasMgr::~CanvasMgr() = default;

CanvasPtr CanvasMgr::createCanvas(const std::string& name)
{
    return asCanvas(createElementNamed(name));
}

CanvasPtr CanvasMgr::getCanvas(size_t index) const
{
    return asCanvas(elementAt(index));
}

CanvasPtr CanvasMgr::getCanvas(const std::string& name) const
{
    return asCanvas(findElementByName(name));
}

void CanvasMgr::onElementCreated(PropertyBasedElementPtr element)
{
    if (element)
        static_cast<Canvas*>(element.get())->setCanvasMgr(this);
}

} // namespace keelson::canvas
