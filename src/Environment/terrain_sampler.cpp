/*
 * Gathers random ground elevations for each area over as many updates as it takes, then reduces
 * them to statistics in one go. The group creates one AreaSampler per "area" child and passes its
 * updates on to them. An area's output/valid node steers its work: while false, update() adds
 * samples to _elevations; once the set is full, analyse() fills the outputs and the node turns
 * true. It turns false again when the centre has moved far enough from _outputPosition, the place
 * of the last result, or when init() runs.
 */
#include "src/Environment/terrain_sampler.hpp"

#include "src/Environment/elevation_query.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/timing/timestamp.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

namespace Environment {

namespace {
constexpr double kMToFt = 3.2808398950131235;
constexpr double kDegToRadFloat = 0.01745329238474369;
constexpr double kTwoPiFloat = 2.0 * 3.1415927410125732;
} // namespace

// The object is allocated with new and returned as a plain pointer, so the caller has to take
// ownership.
TerrainSampler* TerrainSampler::createInstance(KSPropertyNode* rootNode)
{
    return new TerrainSamplerImplementation(rootNode);
}

// ---- The group of areas -----------------------------------------------------------------------

TerrainSamplerImplementation::TerrainSamplerImplementation(KSPropertyNode* rootNode) : _rootNode(rootNode) {}

TerrainSamplerImplementation::~TerrainSamplerImplementation()
{
    _tiedProperties.Untie();
}

void TerrainSamplerImplementation::init()
{
    if (!_rootNode)
        return;
    // Areas join the group bound (the group's state), and are initialised below.
    const PropertyList areas = _rootNode->getChildren("area");
    // Names follow the position in the list, not the node's index: area[0] and area[3] become
    // "area0" and "area1". reinit() depends on this unbroken numbering.
    for (size_t i = 0; i < areas.size(); ++i)
        set_subsystem("area" + std::to_string(i), KSSharedPtr<KSSubsystem>(new AreaSampler(areas[i].get())));
    KSSubsystemGroup::init();
}

// Does the whole initialisation in one call, so that the areas are created by init() on this path
// too.
int TerrainSamplerImplementation::incrementalInit()
{
    init();
    return INIT_DONE;
}

// Removes the samplers by name up to the first gap and builds them again from the tree, which
// picks up area nodes added or removed since.
void TerrainSamplerImplementation::reinit()
{
    for (int i = 0; has_subsystem("area" + std::to_string(i)); ++i)
        remove_subsystem("area" + std::to_string(i));
    init();
}

void TerrainSamplerImplementation::bind()
{
    KSSubsystemGroup::bind();
    _tiedProperties.setRoot(_rootNode.get());
    _tiedProperties.Tie("enabled", &_enabled, true);
}

void TerrainSamplerImplementation::unbind()
{
    _tiedProperties.Untie();
    KSSubsystemGroup::unbind();
}

// Switching the group off halts every area but leaves the published values as they were.
void TerrainSamplerImplementation::update(double dt)
{
    if (!_enabled || !(dt > DBL_MIN))
        return;
    KSSubsystemGroup::update(dt);
}

// ---- One area ----------------------------------------------------------------------------------

AreaSampler::AreaSampler(KSPropertyNode* areaNode)
    : _areaNode(areaNode),
      _signalNode(areaNode->getNode("output/valid", true)),
      _positionLatitudeNode(avGetNode("/position/latitude-deg", true)),
      _positionLongitudeNode(avGetNode("/position/longitude-deg", true))
{
    // Seeded from the clock, as the process-wide generator is at start-up.
    seed(static_cast<uint32_t>(keelson::platform::wallClockNanoseconds() / 1000000000));
}

AreaSampler::~AreaSampler()
{
    _tiedProperties.Untie();
}

// Zero or a negative value selects the default of 10000. The bin count is an integer division, so
// a maximum of 10000 with a step of 3000 gives 3 bins, and a maximum smaller than the step gives
// 0, which analyse() raises to 1.
void AreaSampler::setElevationHistogramMax(int value)
{
    _elevationHistogramMax = value > 0 ? value : 10000;
    _elevationHistogramCount = _elevationHistogramMax / _elevationHistogramStep;
}

// The step is kept above zero because both this division and the binning in analyse() divide by
// it.
void AreaSampler::setElevationHistogramStep(int value)
{
    _elevationHistogramStep = value > 0 ? value : 500;
    _elevationHistogramCount = _elevationHistogramMax / _elevationHistogramStep;
}

// Discards samples and results but keeps the inputs, so the next enabled update starts a fresh set
// around the same centre.
void AreaSampler::init()
{
    _signalNode->setBoolValue(false);
    _elevations.clear();
    _altOffset = _altMedian = _altMin = _altLayered = _altMean = 0;
}

void AreaSampler::bind()
{
    using A = AreaSampler;
    _tiedProperties.setRoot(_areaNode.get());
    _tiedProperties.Tie("enabled", &_enabled);
    KSPropertyNode* input = _areaNode->getNode("input", true);
    KSPropertyNode* output = _areaNode->getNode("output", true);
    _tiedProperties.Tie(input->getNode("use-aircraft-position", true), KSRawValuePointer<bool>(&_useAircraftPosition));
    _tiedProperties.Tie(input->getNode("heading-deg", true), KSRawValuePointer<double>(&_heading_deg));
    _tiedProperties.Tie(input->getNode("speed-kt", true), KSRawValuePointer<double>(&_speed_kt));
    _tiedProperties.Tie(input->getNode("radius-m", true), KSRawValuePointer<int>(&_radius));
    _tiedProperties.Tie(input->getNode("max-computation-time-norm", true),
                        KSRawValuePointer<double>(&_max_computation_time_norm));
    _tiedProperties.Tie(input->getNode("max-samples", true), KSRawValuePointer<int>(&_max_samples));
    _tiedProperties.Tie(input->getNode("reuse-samples-norm", true), KSRawValuePointer<double>(&_reuse_samples_norm));
    _tiedProperties.Tie(input->getNode("recalc-distance-norm", true),
                        KSRawValuePointer<double>(&_recalc_distance_norm));
    // The maximum and the step go through their setters so that the bin count follows each change;
    // the count itself has no setter.
    _tiedProperties.Tie(input->getNode("elevation-histogram-max-ft", true),
                        KSRawValueMethods<A, int>(*this, &A::getElevationHistogramMax, &A::setElevationHistogramMax));
    _tiedProperties.Tie(input->getNode("elevation-histogram-step-ft", true),
                        KSRawValueMethods<A, int>(*this, &A::getElevationHistogramStep, &A::setElevationHistogramStep));
    _tiedProperties.Tie(input->getNode("elevation-histogram-count", true),
                        KSRawValueMethods<A, int>(*this, &A::getElevationHistogramCount), false);
    _tiedProperties.Tie(input->getNode("longitude-deg", true),
                        KSRawValueMethods<A, double>(*this, &A::getInputLongitudeDeg, &A::setInputLongitudeDeg));
    _tiedProperties.Tie(input->getNode("latitude-deg", true),
                        KSRawValueMethods<A, double>(*this, &A::getInputLatitudeDeg, &A::setInputLatitudeDeg));
    _tiedProperties.Tie(output->getNode("alt-offset-ft", true), KSRawValuePointer<double>(&_altOffset));
    _tiedProperties.Tie(output->getNode("alt-median-ft", true), KSRawValuePointer<double>(&_altMedian));
    _tiedProperties.Tie(output->getNode("alt-min-ft", true), KSRawValuePointer<double>(&_altMin));
    _tiedProperties.Tie(output->getNode("alt-layered-ft", true), KSRawValuePointer<double>(&_altLayered));
    _tiedProperties.Tie(output->getNode("alt-mean-ft", true), KSRawValuePointer<double>(&_altMean));
    _tiedProperties.Tie(output->getNode("longitude-deg", true),
                        KSRawValueMethods<A, double>(*this, &A::getOutputLongitudeDeg), false);
    _tiedProperties.Tie(output->getNode("latitude-deg", true),
                        KSRawValueMethods<A, double>(*this, &A::getOutputLatitudeDeg), false);
}

void AreaSampler::unbind()
{
    _tiedProperties.Untie();
}

void AreaSampler::update(double dt)
{
    if (!_enabled || !(dt > DBL_MIN))
        return;

    // A set speed of 0.5 kt or more takes precedence over the aircraft's position, and the centre
    // then travels on its own.
    if (_useAircraftPosition && _speed_kt < 0.5)
        _inputPosition = KSGeod::fromDegM(_positionLongitudeNode->getDoubleValue(),
                                          _positionLatitudeNode->getDoubleValue(), 9000.0);

    KSGeoc center = KSGeodesy::cartToGeoc(KSGeodesy::geodToCart(_inputPosition));
    if (_speed_kt >= 0.5) {
        // At 100 kt a step of 0.1 s moves the centre 5.1 m. The result is stored in _inputPosition
        // so that the next update carries on from there.
        center = KSGeodesy::advanceRad(center, _heading_deg * kDegToRadFloat, _speed_kt * 1852.0 / 3600.0 * dt);
        _inputPosition = KSGeodesy::cartToGeod(KSGeodesy::geocToCart(center));
    }

    if (_signalNode->getBoolValue()) {
        const KSGeoc published = KSGeodesy::cartToGeoc(KSGeodesy::geodToCart(_outputPosition));
        // With the initial settings a result expires once the centre is 40000 * 0.1 = 4000 m away.
        // The set is then cut to its first 800 samples, leaving 200 to draw. The lower limit of 0
        // guards the conversion to an unsigned size.
        if (KSGeodesy::distanceM(center, published) >= _radius * _recalc_distance_norm) {
            const size_t keep = size_t(std::max(0.0, std::floor(_max_samples * _reuse_samples_norm)));
            if (_elevations.size() > keep)
                _elevations.resize(keep);
            _signalNode->setBoolValue(false);
        }
    }
    if (_signalNode->getBoolValue())
        return;

    // A frame of 0.02 s with a share of 0.1 allows 2 ms. The clock is read before each draw, so
    // one slow elevation query can still overrun the budget, and a budget of zero adds no samples.
    const int64_t budgetNs = int64_t(dt * _max_computation_time_norm * 1e9);
    const KSTimeStamp start = KSTimeStamp::now();
    while (int64_t(_elevations.size()) < _max_samples) {
        if ((KSTimeStamp::now() - start).toNSecs() >= budgetNs)
            return; // go on at the next update
        // Two separate statements fix the order of the draws, which the order of evaluating call
        // arguments would not, so a given seed repeats the same points.
        const double u = draw();
        const double v = draw();
        // The distance is weighted towards the rim: u = 0.5 gives 0.75 of the radius, so half of
        // the points lie beyond that.
        const KSGeoc point = KSGeodesy::advanceRad(center, v * kTwoPiFloat, (1.0 - u * u) * _radius);
        double elevationM = 0;
        // A point without ground data is not counted. Where no query succeeds, the loop runs until
        // the time is used up and the area stays invalid.
        if (avEnvironmentElevation(KSGeodesy::cartToGeod(KSGeodesy::geocToCart(point)), elevationM))
            _elevations.push_back(elevationM * kMToFt);
    }

    // The valid flag is set last, once the statistics and their position belong together.
    analyse();
    _outputPosition = _inputPosition;
    _signalNode->setBoolValue(true);
}

void AreaSampler::analyse()
{
    const int step = _elevationHistogramStep;
    const int count = std::max(1, _elevationHistogramCount);
    _histogram.assign(size_t(count), 0);
    for (double elevation : _elevations) {
        // With a step of 500 and 20 bins, 1240 ft falls in bin 2. Clamping puts -700 in bin 0 and
        // 12000 in bin 19, so outliers still count.
        const int bin = std::clamp(int(std::trunc(elevation / step)), 0, count - 1);
        ++_histogram[size_t(bin)];
    }
    const double n = double(_elevations.size());

    // Returns the lower edge of the first bin at which the running total exceeds the share. With a
    // step of 500, 4 samples in bin 0 and 6 in bin 2, a share of 0.5 gives 1000 and 0.3 gives 0.
    // An empty set gives 0.
    const auto firstBinAbove = [&](double share) {
        int total = 0;
        for (int i = 0; i < count; ++i) {
            total += _histogram[size_t(i)];
            if (total > n * share)
                return double(i) * step;
        }
        return 0.0;
    };
    _altMedian = firstBinAbove(0.5);
    _altOffset = firstBinAbove(0.3);

    // Uses the bins' lower edges, so the same ten samples average 500 * 12 / 10 = 600. With no
    // samples the previous mean stays, which avoids dividing by zero.
    if (n > 0) {
        double sum = 0;
        for (int i = 0; i < count; ++i)
            sum += double(i) * _histogram[size_t(i)];
        _altMean = step * sum / n;
    }

    // This too is a bin edge: a lowest sample of 1240 ft gives 1000.
    _altMin = 0;
    for (int i = 0; i < count; ++i) {
        if (_histogram[size_t(i)] > 0) {
            _altMin = double(i) * step;
            break;
        }
    }
    // Midway between the 30 percent level and the minimum: 1500 and 500 give 1000.
    _altLayered = (_altOffset + _altMin) * 0.5;
}

} // namespace Environment
