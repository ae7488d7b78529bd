#pragma once
// The viewer's scene-graph database pager with two queues of its own. During the frame the
// tile manager queues tiles to load and nodes to delete; the pager hands them to the
// library's pager machinery only at the end of the frame (signalEndFrame), so that nothing
// reaches the loading threads in the middle of the frame's traversals. Loading and deleting
// then happen in the pager's threads, and loaded tiles join the scene when the viewer next
// merges the pager's results (updateSceneGraph).
//
// One instance exists: the scenery's pager singleton (avSceneryPager()), which the viewer
// gets as its database pager and which the tile manager and the scenery hold.
//
// A queued load keeps references to its group, frame stamp, options and request slot until
// it is issued, so an entry that dies in the middle of the frame (a drop, a reset, shutdown)
// leaves nothing dangling; a group that has left the scene graph by then is not loaded.
//
// Threads: the queues are filled and flushed on the main thread; the only lock taken is the
// library's lock on its list of children to delete, held for the append.

#include <osg/FrameStamp>
#include <osg/Group>
#include <osg/ref_ptr>
#include <osgDB/DatabasePager>

#include <string>
#include <vector>

namespace aerovane {

/// Where the library keeps its request object for one tile between frames. Shared, so that
/// a queued request keeps the slot alive whatever happens to the tile entry meanwhile.
class DatabaseRequestSlot : public osg::Referenced
{
public:
    osg::ref_ptr<osg::Referenced> request;

protected:
    ~DatabaseRequestSlot() override = default;
};

class SceneryPager : public osgDB::DatabasePager
{
public:
    SceneryPager();
    /// Copies the library's part; both queues start empty.
    SceneryPager(const SceneryPager& other);

    const char* className() const override { return "SceneryPager"; }
    osgDB::DatabasePager* clone() const override { return new SceneryPager(*this); }

    /// Queues the load of `fileName` as a child of `group` for the end of the frame.
    void queueLoadRequest(const std::string& fileName, osg::Group* group, float priority,
                          const osg::FrameStamp* frameStamp, DatabaseRequestSlot* slot,
                          const osg::Referenced* options);
    /// Takes the caller's reference: from now on the queue holds it, and the pager's threads
    /// release it.
    void queueDeleteRequest(osg::ref_ptr<osg::Object>& object);
    /// Drops every queued load and deletion (the full reset does this between frames).
    void clearQueues();
    /// Stops the load the library already has for the slot, if any (a tile dropped or reset
    /// while it loads), and empties the slot.
    void cancelRequest(DatabaseRequestSlot* slot);

    /// The library's clear, with both queues dropped first (the full reset calls it).
    void clear() override;

    /// Hands the frame's deletions and loads to the library, then ends its frame.
    void signalEndFrame() override;

    size_t queuedLoadCount() const { return _loadRequests.size(); }
    size_t queuedDeleteCount() const { return _deleteRequests.size(); }
    /// Objects handed to the library's threads for deletion and not yet released.
    size_t pendingDeleteCount();

protected:
    ~SceneryPager() override;

    struct QueuedLoadRequest
    {
        std::string fileName;
        osg::ref_ptr<osg::Group> group;
        float priority = 0.0f;
        osg::ref_ptr<const osg::FrameStamp> frameStamp;
        osg::ref_ptr<const osg::Referenced> options;
        osg::ref_ptr<DatabaseRequestSlot> slot;

        /// Asks the library for the file unless the group has its child already or has left
        /// the scene graph. Answers whether a request went out.
        bool issue(osgDB::DatabasePager& pager);
    };

    /// The loads queued this frame, in queue order (a fake pager in tests completes them).
    std::vector<QueuedLoadRequest>& loadRequests() { return _loadRequests; }

private:
    void startThreadsOnce();

    std::vector<QueuedLoadRequest> _loadRequests;
    std::vector<osg::ref_ptr<osg::Object>> _deleteRequests;
};

} // namespace aerovane

/// The process-wide scenery pager, made on first use (main thread only).
aerovane::SceneryPager* avSceneryPager();
/// Drops the process-wide reference (when the window closes); holders keep theirs.
void avReleaseSceneryPager();
