#pragma once
// The navigation cache's rebuild thread and its lock: private to the cache.
//
// Threads: the stage, the percentage and the stage history are written by the rebuild's
// thread and read by the main thread, each under the thread object's mutex.

#include "keelson/platform/file_lock.hpp"
#include "keelson/threads/thread.hpp"

#include <mutex>
#include <vector>

class NavDataCache;

namespace aerovane {

class RebuildThread : public KSThread
{
public:
    explicit RebuildThread(NavDataCache* cache) : _cache(cache) {}
    ~RebuildThread() override;

    void setStageAndPercent(int stage, int percent);
    int stage() const;
    int percent() const;
    std::vector<int> history() const;

protected:
    void run() override;

private:
    NavDataCache* _cache;
    mutable std::mutex _mutex;
    int _stage = 0;
    int _percent = 0;
    std::vector<int> _history;
};

} // namespace aerovane

struct NavDataCache::RebuildLock {
    keelson::platform::FileLock lock;
};
