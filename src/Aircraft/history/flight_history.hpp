// The flight history "history": a compact track of the user's aircraft for maps, scripts
// and the HTTP server. At most one sample per sample interval, and only once the aircraft
// has moved more than a metre; samples live in buckets of 1024 so memory grows in steps,
// and once the memory cap is reached the oldest bucket is reused. Taking off (the main gear
// leaving the ground) clears the track, so it shows the current flight.
//
// Threads: main thread only; the two path queries copy positions and change nothing.

#pragma once

#include "keelson/math/geod.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/threads/referenced.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct AVHistorySample {
    KSGeod position;
    float heading = 0, pitch = 0, roll = 0;
    uint64_t timeMs = 0;  ///< elapsed simulation time, milliseconds
};

/// One page of the track: positions after a time, and the time of the last one (0: none).
class PagedPathForHistory : public KSReferenced
{
public:
    std::vector<KSGeod> path;
    uint64_t lastSeen = 0;
};

class AVFlightHistory : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "history"; }
    static constexpr int kBucketSize = 1024;
    static constexpr int64_t kBucketBytes = 49152;

    AVFlightHistory() = default;
    ~AVFlightHistory() override;

    void init() override;
    void reinit() override;
    void shutdown() override;
    void update(double dt) override;

    /// The track from its oldest sample, keeping only points more than `minEdgeLengthM` apart.
    std::vector<KSGeod> pathForHistory(double minEdgeLengthM) const;
    /// At most `maxEntries` positions of samples later than `timeMs`.
    KSSharedPtr<PagedPathForHistory> pathPageSince(uint64_t maxEntries, uint64_t timeMs) const;
    int64_t memoryInUse() const { return int64_t(_buckets.size()) * kBucketBytes; }
    size_t sampleCount() const;
    size_t bucketCount() const { return _buckets.size(); }

private:
    using Bucket = std::array<AVHistorySample, kBucketSize>;
    void capture();
    template <typename F>
    void forEachSample(F&& visit) const;

    double _lastSampleTime = 0.0;
    double _sampleInterval = 5.0;
    std::vector<std::unique_ptr<Bucket>> _buckets;
    int _inLastBucket = kBucketSize;
    KSPropertyNode_ptr _weightOnWheels, _enabled;
    bool _lastWeightOnWheels = false;
    int64_t _maxMemory = 4194304;
};
