/*
 * Compares event paths and grows one during a hit test. For each element reached, apply() derives
 * the local position from the last entry of the path, tests the bounds, appends an entry and lets
 * traverse() go on to the children. The entry is taken back when nothing below it was hit.
 */
#include "keelson/canvas/event_visitor.hpp"

#include "keelson/canvas/elements/element.hpp"

namespace keelson::canvas {

bool sameElement(const ElementWeakPtr& a, const ElementWeakPtr& b)
{
    return a == b || (a.expired() && b.expired());
}

bool samePath(const EventPath& a, const EventPath& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameElement(a[i].element, b[i].element))
            return false;
    return true;
}

EventVisitor::EventVisitor(TraverseMode mode, const osg::Vec2f& pos, const ElementPtr& root)
    : _mode(mode), _root(root)
{
    // apply() reads front() as the canvas position and back() as the parent position of the root,
    // so this entry must exist before the walk.
    if (mode == ModeDown)
        _path.push_back({ElementWeakPtr(), pos});
}

EventVisitor::~EventVisitor() = default;

bool EventVisitor::traverse(Element& element)
{
    return _mode == ModeDown ? element.traverse(*this) : element.ascend(*this);
}

bool EventVisitor::apply(Element& element)
{
    if (_mode == ModeUp)
        return element.ascend(*this);
    const bool isRoot = &element == _root.get();
    const osg::Vec2f parentPos = _path.empty() ? osg::Vec2f() : _path.back().local_pos;
    const osg::Vec2f local = element.toLocalPosition(parentPos);
    if (!isRoot && !element.hitBound(_path.front().local_pos, parentPos, local))
        return false;
    _path.push_back({ElementWeakPtr(&element), local});
    // The root stays even when no child is hit, so an empty spot still gives a path that ends at
    // the root.
    if (traverse(element) || isRoot)
        return true;
    _path.pop_back();
    return false;
}

} // namespace keelson::canvas
