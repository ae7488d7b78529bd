#pragma once
// Event paths and the walk that builds them. A hit test (ModeDown) starts at the canvas's
// root group and records the chain of elements under a canvas position: a first entry with
// no element holding the canvas position, the root group, then each group down to the
// deepest element that was hit. Children are tried from the one drawn on top. ModeUp walks
// from an element to the root and records nothing.
//
// Paths hold elements by weak handle: an element removed while a path is kept is skipped
// when events travel along it, and still counts when paths are compared. A path lives in
// its own object up to eight entries deep (the canvas position, the root, the groups and the
// element hit), so a hit test, the hover path and the paths of a pointer event's dispatch
// allocate nothing on the way.
//
// Threads: main thread; a visitor lives for one hit test.

#include "keelson/canvas/event.hpp"

#include <boost/container/small_vector.hpp>
#include <osg/Vec2f>

namespace keelson::canvas {

class Element;
using ElementPtr = KSSharedPtr<Element>;

struct EventPathEntry {
    ElementWeakPtr element;
    /// The event position in this element's coordinates (canvas coordinates in the first
    /// entry of a hit-test path).
    osg::Vec2f local_pos{0, 0};
};

/// Root end first, target last.
using EventPath = boost::container::small_vector<EventPathEntry, 8>;

/// Same length and the same element at every index; positions are not compared, and empty
/// or expired elements compare equal.
bool samePath(const EventPath& a, const EventPath& b);
bool sameElement(const ElementWeakPtr& a, const ElementWeakPtr& b);

class EventVisitor
{
public:
    enum TraverseMode { ModeUp = 0, ModeDown = 1 };

    EventVisitor(TraverseMode mode, const osg::Vec2f& pos, const ElementPtr& root);
    virtual ~EventVisitor();

    /// Passes the visitor on: to the children walking down, to the parent walking up.
    virtual bool traverse(Element& element);
    /// One step of the walk; called by Element::accept for visible elements.
    virtual bool apply(Element& element);

    const EventPath& path() const { return _path; }

private:
    TraverseMode _mode;
    EventPath _path;
    ElementPtr _root;
};

} // namespace keelson::canvas
