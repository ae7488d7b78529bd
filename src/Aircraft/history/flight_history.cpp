/*
 * Samples the aircraft's position and attitude into fixed-size buckets and answers path queries
 * from them. Each update decides whether a sample is due, and capture stores it; the queries read
 * oldest first. All of it rests on _buckets together with _inLastBucket, the number of filled
 * slots in the newest bucket, while earlier buckets are full. Until init has looked up the
 * enabling node, update does nothing.
 */
#include "src/Aircraft/history/flight_history.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<AVFlightHistory> registrant(KSSubsystemMgr::GENERAL);
} // namespace

// Keeps the registration's object file in every program that links the library.
extern "C" void av_link_history_registration() {}

AVFlightHistory::~AVFlightHistory() = default;

void AVFlightHistory::init()
{
    KSPropertyNode* root = theGlobalState->getPropRoot();
    _enabled = root->getNode("/sim/history/enabled", true);
    _sampleInterval = root->getDoubleValue("/sim/history/sample-interval-sec", 1.0);
    if (_sampleInterval <= 0) {
        KS_LOG(KS_FLIGHT, KS_INFO,
               "invalid flight-history sample interval:" << _sampleInterval << ", defaulting to " << 1);
        _sampleInterval = 1.0;
    }
    _maxMemory = root->getLongValue("/sim/history/max-memory-use-bytes", 4194304);
    // Dropped first so that a reinit with clear-on-takeoff switched off stops the takeoff check.
    _weightOnWheels.reset();
    if (root->getBoolValue("/sim/history/clear-on-takeoff", true)) {
        _weightOnWheels = root->getNode("/gear/gear[1]/wow", true);
        _lastWeightOnWheels = _weightOnWheels->getBoolValue();
    }
    // A full count with no buckets makes the first capture add one.
    _inLastBucket = kBucketSize;
    _lastSampleTime = theGlobalState->getElapsedSimSeconds();
}

void AVFlightHistory::reinit()
{
    shutdown();
    init();
}

void AVFlightHistory::shutdown()
{
    _buckets.clear();
    _inLastBucket = kBucketSize;
}

void AVFlightHistory::update(double dt)
{
    if (dt == 0 || !_enabled || !_enabled->getBoolValue())
        return;
    if (_weightOnWheels) {
        const bool onGround = _weightOnWheels->getBoolValue();
        // Only the change from ground to air clears, so a start in flight or a continued climb
        // keeps its samples. Recording goes on in this same call.
        if (_lastWeightOnWheels && !onGround) {
            KS_LOG(KS_FLIGHT, KS_INFO, "history: detected main-gear takeoff, clearing history");
            shutdown();
        }
        _lastWeightOnWheels = onGround;
    }
    if (!_buckets.empty()) {
        // The index is at least 0, because capture fills a slot as soon as it adds a bucket.
        const AVHistorySample& newest = (*_buckets.back())[size_t(_inLastBucket - 1)];
        const KSVec3<double> last = KSVec3<double>::fromGeod(newest.position);
        if (distSqr(last, theGlobalState->getAircraftPositionCart()) <= 1.0)
            return;  // parked: a metre or less since the last sample
    }
    if (theGlobalState->getElapsedSimSeconds() - _lastSampleTime > _sampleInterval)
        capture();
}

void AVFlightHistory::capture()
{
    if (_inLastBucket == kBucketSize) {
        std::unique_ptr<Bucket> bucket;
        // Past the cap the oldest bucket is reused, turning the history into a ring.
        if (!_buckets.empty() && memoryInUse() > _maxMemory) {
            // Erasing shifts only the pointers. The reused bucket still holds old samples, hidden
            // from readers because they stop at _inLastBucket.
            bucket = std::move(_buckets.front());
            _buckets.erase(_buckets.begin());
        } else {
            bucket = std::make_unique<Bucket>();
        }
        _buckets.push_back(std::move(bucket));
        _inLastBucket = 0;
    }
    _lastSampleTime = theGlobalState->getElapsedSimSeconds();
    AVHistorySample& sample = (*_buckets.back())[size_t(_inLastBucket)];
    // Cut to whole milliseconds: 12.3456 s is stored as 12345.
    sample.timeMs = uint64_t(_lastSampleTime * 1000.0);
    sample.position = theGlobalState->getAircraftPosition();
    double heading = 0, pitch = 0, roll = 0;
    theGlobalState->getAircraftOrientation(heading, pitch, roll);
    sample.heading = float(heading);
    sample.pitch = float(pitch);
    sample.roll = float(roll);
    ++_inLastBucket;
}

// Visits samples in the order they were captured until visit returns false.
template <typename F>
void AVFlightHistory::forEachSample(F&& visit) const
{
    for (size_t b = 0; b < _buckets.size(); ++b) {
        const int count = b + 1 == _buckets.size() ? _inLastBucket : kBucketSize;
        for (int i = 0; i < count; ++i)
            if (!visit((*_buckets[b])[size_t(i)]))
                return;
    }
}

size_t AVFlightHistory::sampleCount() const
{
    // Three buckets with 5 samples in the last give 2 x kBucketSize + 5.
    return _buckets.empty() ? 0 : (_buckets.size() - 1) * kBucketSize + size_t(_inLastBucket);
}

std::vector<KSGeod> AVFlightHistory::pathForHistory(double minEdgeLengthM) const
{
    std::vector<KSGeod> result;
    if (_buckets.empty())
        return result;
    const AVHistorySample& first = (*_buckets.front())[0];
    result.push_back(first.position);
    KSVec3<double> lastKept = KSVec3<double>::fromGeod(first.position);
    const double minSquared = minEdgeLengthM * minEdgeLengthM;
    forEachSample([&](const AVHistorySample& sample) {
        const KSVec3<double> here = KSVec3<double>::fromGeod(sample.position);
        // Measured from the last kept point, so short steps add up: on a straight line sampled
        // every 4 m, a 10 m minimum keeps 0 and then 12. The first sample, visited again here, is
        // at distance 0 and is not repeated.
        if (distSqr(here, lastKept) > minSquared) {
            result.push_back(sample.position);
            lastKept = here;
        }
        return true;
    });
    return result;
}

KSSharedPtr<PagedPathForHistory> AVFlightHistory::pathPageSince(uint64_t maxEntries, uint64_t timeMs) const
{
    KSSharedPtr<PagedPathForHistory> page(new PagedPathForHistory);
    forEachSample([&](const AVHistorySample& sample) {
        // Strictly later samples only, so passing lastSeen back as timeMs continues the path. With
        // samples at 1000, 2000 and 3000, timeMs 1000 and maxEntries 1 return the one at 2000, and
        // the next call the one at 3000.
        if (sample.timeMs <= timeMs)
            return true;
        if (page->path.size() >= maxEntries)
            return false;
        page->path.push_back(sample.position);
        page->lastSeen = sample.timeMs;
        return true;
    });
    return page;
}
