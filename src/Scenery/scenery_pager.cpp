#include "src/Scenery/scenery_pager.hpp"

#include "keelson/debug/logstream.hpp"

#include <OpenThreads/ScopedLock>

namespace aerovane {

SceneryPager::SceneryPager()
{
    _loadRequests.reserve(48);
    _deleteRequests.reserve(16);
}

SceneryPager::SceneryPager(const SceneryPager& other) : osgDB::DatabasePager(other) {}

SceneryPager::~SceneryPager()
{
    KS_LOG(KS_TERRAIN, KS_INFO, "Destroying scenery pager");
    _loadRequests.clear();
    _deleteRequests.clear();
}

void SceneryPager::queueLoadRequest(const std::string& fileName, osg::Group* group, float priority,
                                    const osg::FrameStamp* frameStamp, DatabaseRequestSlot* slot,
                                    const osg::Referenced* options)
{
    if (!group || !slot)
        return;
    _loadRequests.push_back({fileName, group, priority, frameStamp, options, slot});
}

void SceneryPager::queueDeleteRequest(osg::ref_ptr<osg::Object>& object)
{
    if (!object)
        return;
    _deleteRequests.push_back(object);
    object = nullptr;
}

void SceneryPager::clearQueues()
{
    _loadRequests.clear();
    _deleteRequests.clear();
}

void SceneryPager::clear()
{
    clearQueues();
    osgDB::DatabasePager::clear();
}

void SceneryPager::cancelRequest(DatabaseRequestSlot* slot)
{
    if (!slot || !slot->request)
        return;
    // The library's own queue invalidates under its lock, so a loading thread that holds
    // the request sees it dropped rather than half cleared.
    if (auto* request = dynamic_cast<DatabaseRequest*>(slot->request.get()); request && _fileRequestQueue)
        _fileRequestQueue->invalidate(request);
    slot->request = nullptr;
}

size_t SceneryPager::pendingDeleteCount()
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_fileRequestQueue->_childrenToDeleteListMutex);
    return _fileRequestQueue->_childrenToDeleteList.size();
}

bool SceneryPager::QueuedLoadRequest::issue(osgDB::DatabasePager& pager)
{
    if (group->getNumChildren() > 0 || group->getNumParents() == 0)
        return false;
    osg::NodePath path;
    path.push_back(group.get());
    pager.requestNodeFile(fileName, path, priority, frameStamp.get(), slot->request, options.get());
    return true;
}

void SceneryPager::startThreadsOnce()
{
    // The library starts its threads with the first load request; this is the same start
    // for a pager that so far has only deletions to do.
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_run_mutex);
    if (_startThreadCalled)
        return;
    _startThreadCalled = true;
    _done = false;
    if (_databaseThreads.empty())
        setUpThreads(2, 1);
    for (auto& thread : _databaseThreads)
        thread->startThread();
}

void SceneryPager::signalEndFrame()
{
    const bool deletions = !_deleteRequests.empty();
    if (deletions) {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_fileRequestQueue->_childrenToDeleteListMutex);
        for (auto& object : _deleteRequests)
            _fileRequestQueue->_childrenToDeleteList.push_back(object);
        _deleteRequests.clear();
    }
    bool issued = false;
    for (QueuedLoadRequest& request : _loadRequests)
        issued = request.issue(*this) || issued;
    _loadRequests.clear();
    // Issuing a load starts and wakes the threads; deletions alone must do both here.
    if (deletions && !issued) {
        startThreadsOnce();
        _fileRequestQueue->updateBlock();
    }
    osgDB::DatabasePager::signalEndFrame();
}

} // namespace aerovane

namespace {
osg::ref_ptr<aerovane::SceneryPager>& pagerSingleton()
{
    // Never destroyed: the renderer releases the pager when it goes, which may be in an exit
    // handler after this holder's own end as a static made later than the handler.
    static auto* pager = new osg::ref_ptr<aerovane::SceneryPager>;
    return *pager;
}
} // namespace

aerovane::SceneryPager* avSceneryPager()
{
    osg::ref_ptr<aerovane::SceneryPager>& pager = pagerSingleton();
    if (!pager)
        pager = new aerovane::SceneryPager;
    return pager.get();
}

void avReleaseSceneryPager() { pagerSingleton() = nullptr; }
