/*
 * Builds two height-sorted tables of environments from configuration and blends them into one at
 * the aircraft. The controller reads the tables in init, ties their buckets to the entry nodes in
 * postinit, and on each update looks up one or both. The boundary table is searched by height
 * above ground and the aloft table by altitude. Ties refer to the buckets, so a table must be
 * unbound before it is read again.
 */
#include "src/Environment/layers.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cfloat>

namespace Environment {

LayerTable::~LayerTable() = default;

// Buckets left from an earlier read are refilled in place; the list grows only when it runs short,
// and the resize at the end drops the surplus.
void LayerTable::read(const AVEnvironment* reference)
{
    if (!_root)
        return;
    size_t accepted = 0;
    bool sorted = true;
    double lastAltitude = 0;
    for (int i = 0; i < _root->nChildren(); ++i) {
        const KSPropertyNode* child = _root->getChild(i);
        if (child->getNameString() != "entry")
            continue;
        const KSPropertyNode* elevation = child->getNode("elevation-ft");
        if (!elevation || !*elevation->getStringValue())
            continue;
        double elevationFt = 0;
        if (!avEnvironmentNumber(elevation, elevationFt)) {
            KS_LOG(KS_ENVIRONMENT, KS_WARN, "Ignoring layer entry " << child->getPath() << ": elevation-ft '"
                                                                   << elevation->getStringValue() << "' is not a number");
            continue;
        }
        // i counts every child, not just entries, so a height of 0.1 ft or less is accepted only
        // from the root's very first child.
        if (!(elevationFt > 0.1 || i == 0))
            continue;

        if (accepted >= size())
            push_back(std::make_unique<LayerTableBucket>());
        LayerTableBucket& bucket = *(*this)[accepted];
        // The whole environment is copied before the entry is read over it, so values the entry
        // leaves out survive. Skipped entries pass nothing on.
        if (accepted > 0)
            bucket.environment = (*this)[accepted - 1]->environment;
        else if (reference)
            bucket.environment = *reference;
        bucket.environment.read(child);
        bucket.altitude_ft = bucket.environment.get_elevation_ft();
        if (accepted > 0 && bucket.altitude_ft < lastAltitude)
            sorted = false;
        lastAltitude = bucket.altitude_ft;
        ++accepted;
    }
    resize(accepted);

    // Inheritance is settled by now in listed order, so sorting cannot change it. A stable sort
    // keeps the first listed of two equal heights in front, and that one survives the pass below.
    if (!sorted)
        std::stable_sort(begin(), end(), [](const auto& a, const auto& b) { return *a < *b; });

    // Leaves neighbours at least 1 ft apart, which keeps the divisor in interpolate above zero.
    // After an erase i stays put, so the next entry is compared with the same survivor: of 0, 0.5
    // and 1.2 ft only 0.5 goes.
    for (size_t i = 1; i < size();) {
        if ((*this)[i]->altitude_ft - (*this)[i - 1]->altitude_ft < 1.0) {
            KS_LOG(KS_ENVIRONMENT, KS_ALERT,
                   "Removing duplicate altitude entry in environment config for altitude " << (*this)[i]->altitude_ft);
            erase(begin() + i);
        } else {
            ++i;
        }
    }
}

void LayerTable::interpolate(double altitudeFt, AVEnvironment* target) const
{
    if (empty() || !target)
        return;
    const size_t last = size() - 1;
    if (size() == 1 || altitudeFt <= front()->altitude_ft) {
        *target = front()->environment;
        return;
    }
    if (altitudeFt >= (*this)[last]->altitude_ft) {
        *target = (*this)[last]->environment;
        return;
    }
    for (size_t i = 1; i <= last; ++i) {
        const LayerTableBucket& upper = *(*this)[i];
        if (upper.altitude_ft <= altitudeFt)
            continue;
        const LayerTableBucket& lower = *(*this)[i - 1];
        // With entries at 3000 and 6000 ft, an altitude of 4000 gives 1000 / 3000, a third of the
        // way to the upper one.
        const double fraction = (altitudeFt - lower.altitude_ft) / (upper.altitude_ft - lower.altitude_ft);
        lower.environment.interpolate(upper.environment, fraction, *target);
        return;
    }
}

void LayerTable::Bind()
{
    if (!_root)
        return;
    // Buckets and nodes are paired by position. Unbind walks the same size, so the table must not
    // be resized between the two calls.
    for (size_t k = 0; k < size(); ++k) {
        KSPropertyNode* entry = _root->getChild("entry", int(k), true);
        (*this)[k]->environment.Tie(entry, true);
        entry->getNode("pressure-sea-level-inhg", true)->addChangeListener(this);
    }
}

void LayerTable::Unbind()
{
    if (!_root)
        return;
    for (size_t k = 0; k < size(); ++k) {
        (*this)[k]->environment.Untie();
        if (KSPropertyNode* entry = _root->getChild("entry", int(k)))
            if (KSPropertyNode* pressure = entry->getNode("pressure-sea-level-inhg"))
                pressure->removeChangeListener(this);
    }
}

void LayerTable::valueChanged(KSPropertyNode* node)
{
    // The new pressure goes straight into the buckets, not through the other entries' nodes.
    const double pressure = node->getDoubleValue();
    for (const auto& bucket : *this)
        bucket->environment.set_pressure_sea_level_inhg(pressure);
}

// ---- Controller ------------------------------------------------------------------------------

LayerInterpolateController* LayerInterpolateController::createInstance(KSPropertyNode* rootNode)
{
    return new LayerInterpolateControllerImplementation(rootNode);
}

LayerInterpolateControllerImplementation::LayerInterpolateControllerImplementation(KSPropertyNode* rootNode)
    : _rootNode(rootNode),
      _altitudeNode(avGetNode("/position/altitude-ft", true)),
      _altitudeAglNode(avGetNode("/position/altitude-agl-ft", true)),
      _boundaryTable(rootNode->getNode("boundary", true)),
      _aloftTable(rootNode->getNode("aloft", true))
{
}

void LayerInterpolateControllerImplementation::init()
{
    _boundaryTable.read();
    // The boundary table has to be read first, because the lowest aloft entry inherits from the
    // top boundary entry.
    _aloftTable.read(_boundaryTable.empty() ? nullptr : &_boundaryTable.back()->environment);
}

void LayerInterpolateControllerImplementation::postinit()
{
    _boundaryTable.Bind();
    _aloftTable.Bind();
}

void LayerInterpolateControllerImplementation::reinit()
{
    _boundaryTable.Unbind();
    _aloftTable.Unbind();
    init();
    postinit();
}

void LayerInterpolateControllerImplementation::bind()
{
    _interpolated.Tie(_rootNode->getNode("interpolated", true), true);
    _tiedProperties.setRoot(_rootNode.get());
    _tiedProperties.Tie("enabled", &_enabled, true);
    _tiedProperties.Tie("boundary-transition-ft", &_boundaryTransitionFt, true);
}

void LayerInterpolateControllerImplementation::unbind()
{
    _boundaryTable.Unbind();
    _aloftTable.Unbind();
    _tiedProperties.Untie();
    _interpolated.Untie();
}

void LayerInterpolateControllerImplementation::update(double dt)
{
    // A zero time step, as in a pause, leaves the last blend published.
    if (!_enabled || dt <= DBL_MIN)
        return;
    const double altitude = _altitudeNode->getDoubleValue();
    const double agl = _altitudeAglNode->getDoubleValue();
    // Zero or a negative width would break the division below. The member is tied, so the 500 also
    // shows in the property.
    if (_boundaryTransitionFt <= DBL_MIN)
        _boundaryTransitionFt = 500;

    if (_boundaryTable.empty()) {
        _aloftTable.interpolate(altitude, &_interpolated);
        return;
    }
    const double top = _boundaryTable.back()->altitude_ft;
    if (agl <= top) {
        _boundaryTable.interpolate(agl, &_interpolated);
    } else if (agl <= top + _boundaryTransitionFt) {
        // With top at 3000 ft and a 500 ft band, 3200 ft above ground gives 0.4, so 40 percent
        // aloft. The boundary lookup holds its top entry here, and the blend reaches pure aloft at
        // 3500, which avoids a step at either edge.
        AVEnvironment boundary;
        AVEnvironment aloft;
        _boundaryTable.interpolate(agl, &boundary);
        _aloftTable.interpolate(altitude, &aloft);
        boundary.interpolate(aloft, (agl - top) / _boundaryTransitionFt, _interpolated);
    } else {
        _aloftTable.interpolate(altitude, &_interpolated);
    }
}

} // namespace Environment
