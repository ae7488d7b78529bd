#pragma once
// The terrain sampler: estimates the height of the terrain around a point for weather code
// that needs a representative ground altitude. Each area below the root node
// (/environment/terrain/area[n]) drops random sample points within a radius of its centre,
// asks for the ground elevation at each, and publishes statistics of the elevations from a
// histogram (a low percentile, the median, the minimum, a mean and a "layered" value).
// Sampling is spread over frames within a share of the frame time, and most of the sample
// set is kept when the centre moves.
//
// Ground elevations come from avEnvironmentElevation() (elevation_query.hpp). Each area
// draws its points from a generator of its own, so code that re-seeds the process-wide
// generator does not change where an area samples.
//
// Threads: main thread only.

#include "keelson/math/geod.hpp"
#include "keelson/math/random.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cstdint>
#include <deque>

namespace Environment {

class TerrainSampler : public KSSubsystemGroup
{
public:
    static TerrainSampler* createInstance(KSPropertyNode* rootNode);
};

class TerrainSamplerImplementation : public TerrainSampler
{
public:
    explicit TerrainSamplerImplementation(KSPropertyNode* rootNode);
    ~TerrainSamplerImplementation() override;

    void init() override;
    int incrementalInit() override;
    void postinit() override {}
    void reinit() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

private:
    KSPropertyNode_ptr _rootNode;
    bool _enabled = true;
    keelson::TiedPropertyList _tiedProperties;
};

class AreaSampler : public KSSubsystem
{
public:
    explicit AreaSampler(KSPropertyNode* areaNode);
    ~AreaSampler() override;

    void init() override;
    void reinit() override { init(); }
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// The statistics of the current sample set.
    void analyse();
    /// Starts the area's generator afresh (tests give a fixed seed).
    void seed(uint32_t value) { mtInit(&_random, value); }

    int getElevationHistogramMax() const { return _elevationHistogramMax; }
    int getElevationHistogramStep() const { return _elevationHistogramStep; }
    int getElevationHistogramCount() const { return _elevationHistogramCount; }
    void setElevationHistogramMax(int value);
    void setElevationHistogramStep(int value);
    double getInputLongitudeDeg() const { return _inputPosition.getLongitudeDeg(); }
    double getInputLatitudeDeg() const { return _inputPosition.getLatitudeDeg(); }
    void setInputLongitudeDeg(double value) { _inputPosition.setLongitudeDeg(value); }
    void setInputLatitudeDeg(double value) { _inputPosition.setLatitudeDeg(value); }
    double getOutputLongitudeDeg() const { return _outputPosition.getLongitudeDeg(); }
    double getOutputLatitudeDeg() const { return _outputPosition.getLatitudeDeg(); }
    size_t sampleCount() const { return _elevations.size(); }

private:
    // A uniform number in [0, 1).
    double draw() { return mtRand32(&_random) * (1.0 / 4294967296.0); }

    KSPropertyNode_ptr _areaNode;
    bool _enabled = true;
    bool _useAircraftPosition = false;
    double _heading_deg = 0;
    double _speed_kt = 0;
    int _radius = 40000;
    double _max_computation_time_norm = 0.1;
    int _max_samples = 1000;
    double _reuse_samples_norm = 0.8;
    double _recalc_distance_norm = 0.1;
    int _elevationHistogramMax = 10000;
    int _elevationHistogramStep = 500;
    int _elevationHistogramCount = 20;
    KSGeod _inputPosition = KSGeod::fromDegM(0, 0, 9000);

    double _altOffset = 0;
    double _altMedian = 0;
    double _altMin = 0;
    double _altLayered = 0;
    double _altMean = 0;
    KSGeod _outputPosition;

    KSPropertyNode_ptr _signalNode;
    KSPropertyNode_ptr _positionLatitudeNode;
    KSPropertyNode_ptr _positionLongitudeNode;

    std::deque<double> _elevations;
    std::vector<int> _histogram;
    KSMTState _random;
    keelson::TiedPropertyList _tiedProperties;
};

} // namespace Environment
