#pragma once
// What the scenery synchronisation passes between its threads: a request for one folder of
// the scenery tree (a tile folder such as "Terrain/e000n40/e005n48", "Airports", "Models" or
// a folder asked for by name) with its kind and status, and the locked double-ended queue
// the requests travel in (main thread to worker, worker back to main thread).
//
// Threads: a RequestDeque may be used from any thread; each operation holds its mutex only
// for the copy or change it makes.

#include "keelson/threads/wait_condition.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

struct SyncRequest {
    enum Kind : int32_t {
        StopMarker = 0,      // wakes the worker so that it sees a stop
        TileDir = 1,         // a tile folder of an ordinary suffix
        AirportsDir = 2,     // "Airports"
        ModelsDir = 3,       // "Models"
        NamedDataDir = 4,    // a folder asked for by name ("AI/Traffic")
        TownmeshTileDir = 5, // a tile folder of a Townmesh suffix
    };
    enum Status : int32_t { NoStatus = 0, Queued = 1, FromCache = 2, Synced = 3, Absent = 4, SyncFailed = 5 };

    std::string directory; // relative to the scenery folder, '/' separators
    Kind kind = StopMarker;
    Status status = NoStatus;

    friend bool operator==(const SyncRequest&, const SyncRequest&) = default;
};

class RequestDeque
{
public:
    void pushFront(const SyncRequest& request);
    void pushBack(const SyncRequest& request);
    /// Takes the front request, waiting while the queue is empty.
    SyncRequest popFront();
    /// Takes the front request when there is one.
    std::optional<SyncRequest> tryPopFront();
    /// Waits up to `milliseconds` of real time for a request; whether one is there.
    bool waitNotEmpty(int64_t milliseconds);
    size_t size() const;
    bool empty() const { return size() == 0; }
    void clear();
    std::deque<SyncRequest> copy() const;

private:
    mutable std::mutex _mutex;
    KSWaitCondition _arrived;
    std::deque<SyncRequest> _queue;
};
