#pragma once
// Keeps objects that one thread replaced while others may still read them alive until the
// next frame event, then lets go of them. The spin animation hands over each value record
// it swaps out.
//
// Installed on a node that receives frame events (the viewer's scene root), the manager
// empties its list at each frame event. While no manager is installed anywhere, nothing
// would ever reach a safe point: objects handed over are then released at once.
//
// Threads: addStaleObject from any thread; handle runs in the event traversal. Both take
// one mutex; the objects released are destroyed after it is let go, so a destructor may
// hand further objects to the manager (they wait for the next frame).

#include <osg/Node>
#include <osg/Referenced>
#include <osg/ref_ptr>
#include <osgGA/GUIEventHandler>

#include <mutex>
#include <vector>

namespace keelson {

class DeletionManager : public osgGA::GUIEventHandler
{
public:
    /// The process-wide manager, made on first use.
    static DeletionManager* instance();

    /// Keeps `object` alive until the next frame event the manager sees (released at once
    /// while the manager is installed on no node).
    void addStaleObject(osg::Referenced* object);

    /// At a frame event, releases everything handed over; never consumes the event.
    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) override;
    using osgGA::GUIEventHandler::handle;

    /// Adds the manager as an event callback of `node`.
    static void install(osg::Node* node);
    static void uninstall(osg::Node* node);

    size_t staleCount() const;

protected:
    ~DeletionManager() override = default;

private:
    mutable std::mutex _mutex;
    std::vector<osg::ref_ptr<osg::Referenced>> _staleObjects;
    int _installed = 0; // nodes the manager is an event callback of
};

} // namespace keelson
