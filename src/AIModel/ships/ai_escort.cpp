/*
 * Keeps a ship on a station point worked out again and again from its parent's properties.
 * Start-up runs readFromScenario, init and then reinit, which looks up the parent, drops one whose
 * chain loops and puts the ship on its station. From then on update moves the ship and, once the
 * interval has run out, calls updateStation and then keepStation. The two share the parent's speed
 * and heading, the station point and the target, so keepStation relies on updateStation having run
 * just before it.
 */
#include "src/AIModel/ships/ai_escort.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/property_handle.hpp"

#include <chrono>
#include <cmath>
#include <string>

namespace {
// Bounds the walk up the parents: a chain of up to 32 ancestors can end normally, a longer one
// counts as a loop.
constexpr int kLongestChain = 32;
}

AVAIEscort::AVAIEscort() : AVAIShip(otEscort) {}

void AVAIEscort::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    AVAIShip::readFromScenario(entry);
    setName(entry->getStringValue("name", "Escort"));
    _stationRange = entry->getDoubleValue("station/range-nm", 1);
    _stationBearing = entry->getDoubleValue("station/brg-deg", 0);
    _rangeLimit = entry->getDoubleValue("station/range-limit-nm", 0.2);
    _angleLimit = entry->getDoubleValue("station/angle-limit-deg", 15);
    _stationSpeed = entry->getDoubleValue("station/speed-kts", 2.5);
    _patrol = entry->getBoolValue("station/patrol", false);
    // Only a patrol set in the scenario is seeded from the clock. If the tied "station/patrol"
    // switches it on later, the draws start from the fixed seed in the class and repeat from run
    // to run.
    if (_patrol)
        _patrolRandom.seed(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    _stationHeight = entry->getDoubleValue("station/height-ft", 0);
    _bearingTrue = entry->getBoolValue("station/deg-true", false);
    setParentName(entry->getStringValue("station/parent", ""));
    _maxSpeed = entry->getDoubleValue("max-speed-kts", 30);
    _interval = entry->getDoubleValue("update-interval-sec", 10);
    setCallsign(entry->getStringValue("callsign", ""));
}

bool AVAIEscort::init(SearchOrder order)
{
    if (!AVAIShip::init(order))
        return false;
    reinit();
    return true;
}

// Follows "controls/parent-name" from node to node through the property tree. An empty name, or
// one that no model carries, ends the chain and means there is no loop.
bool AVAIEscort::parentChainLoops() const
{
    KSPropertyNode* models = keelson::PropertyHandleBase::getDefaultRoot()
                                 ? keelson::PropertyHandleBase::getDefaultRoot()->getNode("/ai/models")
                                 : nullptr;
    const KSPropertyNode* node = _selectedParent.get();
    for (int step = 0; node && step < kLongestChain; ++step) {
        if (node == _props.get())
            return true;
        const std::string next = node->getStringValue("controls/parent-name", "");
        if (next.empty() || !models)
            return false;
        const KSPropertyNode* found = nullptr;
        // Counts down, so among models with the same name the one with the highest index is taken.
        for (int i = models->nChildren() - 1; i >= 0 && !found; --i)
            if (models->getChild(i)->getStringValue("name", "") == next)
                found = models->getChild(i);
        node = found;
    }
    // A node still in hand after the last step also counts as a loop. This catches a ring further
    // up that never passes through this escort, such as a parent and grandparent naming each
    // other.
    return node != nullptr;
}

void AVAIEscort::reinit()
{
    _invisible = false;
    _noRoll = false;
    // Other escorts read this property when they walk their own chain through this one.
    if (_props)
        _props->setStringValue("controls/parent-name", _parentName);
    // The order of the tests matters: the parent must be looked up before parentChainLoops can
    // start from it. With a parent already selected, neither runs again.
    if (!_selectedParent && !_parentName.empty() && findParentNode() && parentChainLoops()) {
        KS_LOG(KS_AI, KS_WARN, "AIEscort: " << _name << " parent " << _parentName
                                             << " leads back to itself; holding its own course");
        _selectedParent.reset();
        _parentName.clear();
    }
    if (_selectedParent) {
        updateStation();
        setLatitude(_station.getLatitudeDeg());
        setLongitude(_station.getLongitudeDeg());
        setSpeed(_parentSpeed);
        setHeading(_parentHeading);
    }
    AVAIShip::reinit();
}

void AVAIEscort::bind()
{
    AVAIShip::bind();
    if (!_props)
        return;
    constexpr bool own = false;
    auto& t = _tiedProperties;
    t.Tie("station/rel-bearing-deg", &_bearings.relativeDeg, own);
    t.Tie("station/true-bearing-deg", &_bearings.trueDeg, own);
    // The settings from here on are tied to the members, so a written value counts at the next
    // correction. The two bearings above are results, which updateStation overwrites.
    t.Tie("station/range-nm", &_stationRange, own);
    t.Tie("station/range-limit-nm", &_rangeLimit, own);
    t.Tie("station/angle-limit-deg", &_angleLimit, own);
    t.Tie("station/speed-kts", &_stationSpeed, own);
    t.Tie("station/height-ft", &_stationHeight, own);
    t.Tie("controls/update-interval-sec", &_interval, own);
    t.Tie("controls/parent-mp-control", &_parentMp, own);
    t.Tie("station/target-range-nm", &_target.rangeNm, own);
    t.Tie("station/target-brg-deg-t", &_target.bearingDeg, own);
    t.Tie("station/patrol", &_patrol, own);
}

void AVAIEscort::updateStation()
{
    const KSPropertyNode* p = _selectedParent.get();
    if (!p)
        return;
    _parentPos = KSGeod::fromDegM(p->getDoubleValue("position/longitude-deg", 0), p->getDoubleValue("position/latitude-deg", 0),
                                  p->getDoubleValue("position/altitude-ft", 0) * 0.3048);
    _parentMp = p->getBoolValue("controls/mp-control", false);
    _parentSpeed = p->getDoubleValue("velocities/speed-kts", 0);
    _parentHeading = p->getDoubleValue("orientation/true-heading-deg", 0);
    // Each step needs the one before: the parent's heading for the bearings, the true bearing for
    // the station point, and the station point for the target.
    _bearings = avEscortBearings(_stationBearing, _bearingTrue, _parentHeading);
    _station = avEscortStationPoint(_parentPos, _bearings.trueDeg, _stationRange, _stationHeight);
    avEscortTarget(_pos, _hdg, _station, _target);
}

void AVAIEscort::keepStation()
{
    AVEscortCorrection c;
    // With the default dead band of 0.2 nm, the ship is set straight onto its station once it is
    // more than 0.8 nm away.
    if (_parentMp && _target.rangeNm > 4 * _rangeLimit) {
        KS_LOG(KS_AI, KS_ALERT, "AIEscort: " << _name << " re-aligning to MP pos");
        setLatitude(_station.getLatitudeDeg());
        setLongitude(_station.getLongitudeDeg());
        _pos.setElevationM(_station.getElevationM());
    } else {
        std::uniform_real_distribution<double> draw(0, 1);
        // Off patrol both draws are 0 and the generator does not advance.
        const double d1 = _patrol ? draw(_patrolRandom) : 0, d2 = _patrol ? draw(_patrolRandom) : 0;
        c = avEscortCorrection(_target, _rangeLimit, _stationSpeed, _patrol, d1, d2);
    }
    setTargetSpeed(avEscortTargetSpeed(_parentSpeed, c.speedOffsetKt, _maxSpeed));
    steerTo(avEscortSteerHeading(c.angleDeg, _angleLimit, _parentHeading));
    setTargetAltitude(_stationHeight);
}

void AVAIEscort::update(double dt)
{
    AVAIShip::update(dt);
    _elapsed += dt;
    // The first update corrects at once because the limit starts at 0. With a 10 s interval and 4
    // s steps the next correction comes at 12 s; the extra 2 s are dropped by the reset below.
    if (_elapsed < _nextCorrection)
        return;
    _nextCorrection = _interval;
    // Leaves the elapsed time running, so a parent selected after a long wait is acted on in the
    // next update.
    if (!_selectedParent)
        return;
    updateStation();
    keepStation();
    _elapsed = 0;
}
