/*
 * Holds the performance figures of AI aircraft by type and uses them to move speed, bank, pitch
 * and climb toward a target a step at a time. The records come from one XML file at init(), where
 * an entry may start as a copy of an earlier one. Lookup goes from the exact type over aliases and
 * the class to a default record. The step methods change nothing themselves: they return the next
 * value and leave it to the caller to apply it.
 */
#include "src/AIModel/perfdb/performance_db.hpp"

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <cmath>

namespace {

KSSubsystemMgr::Registrant<PerformanceDB> registrant(KSSubsystemMgr::POST_FDM);

// The first of the keys the element has as a direct child.
void readEither(const KSPropertyNode* element, const char* first, const char* second, double& field)
{
    // The first spelling wins if both are present; with neither, the field keeps its value.
    for (const char* key : {first, second}) {
        if (const KSPropertyNode* child = element->getChild(key, 0)) {
            field = child->getDoubleValue();
            return;
        }
    }
}

} // namespace

// A reference to this empty function makes a linker take this object file out of a static library,
// and the registrant above with it.
extern "C" void av_link_aimodel_perfdb() {}

void PerformanceRecord::readFromNode(const KSPropertyNode* element)
{
    if (!element)
        return;
    // The present value serves as the default, so a record copied from a base changes only where
    // the element has a key of its own.
    auto read = [element](const char* key, double& field) { field = element->getDoubleValue(key, field); };
    read("acceleration-kts-hour", _acceleration);
    read("deceleration-kts-hour", _deceleration);
    readEither(element, "climb-rate-fpm", "climbrate-fpm", _climbRate);
    readEither(element, "descent-rate-fpm", "decentrate-fpm", _descentRate);
    read("rotate-speed-kts", _rotateSpeed);
    read("takeoff-speed-kts", _takeoffSpeed);
    read("climb-speed-kts", _climbSpeed);
    read("cruise-speed-kts", _cruiseSpeed);
    readEither(element, "descent-speed-kts", "decent-speed-kts", _descentSpeed);
    read("approach-speed-kts", _approachSpeed);
    read("touchdown-speed-kts", _touchdownSpeed);
    read("taxi-speed-kts", _taxiSpeed);
    read("geometry/wing/span-ft", _wingSpan);
    read("geometry/wing/chord-ft", _wingChord);
    read("geometry/weight-lbs", _weight);
}

// Never steps past the target. On the ground the deceleration is multiplied by 1.6, or by 3 with
// full brakes: at 100 kt with a deceleration of 2 and dt 0.5, the result is 98.4 or 97, against 99
// in the air.
double PerformanceRecord::stepSpeed(const AVAIAircraft& aircraft, double target, double dt, bool maxBrakes) const
{
    const double s = aircraft.getSpeed();
    if (target > s)
        return std::min(target, s + _acceleration * dt);
    if (target < s) {
        if (!aircraft.onGround())
            return std::max(target, s - _deceleration * dt);
        return std::max(target, s - (maxBrakes ? 3.0 : 1.6) * _deceleration * dt);
    }
    return s;
}

double PerformanceRecord::stepBankAngle(const AVAIAircraft& aircraft, double target, double dt) const
{
    const double r = aircraft.getRoll();
    // Limits the bank but keeps its side: with a maximum of 30, a target of -45 becomes -30.
    if (std::fabs(target) > _maxBank)
        target = _maxBank * target / std::fabs(target);
    // Within 0.2 degrees the roll is left alone, so it may settle slightly off the target.
    if (std::fabs(target - r) <= 0.2)
        return r;
    if (target > r)
        return std::min(target, r + dt * _rollRate);
    return std::max(target, r - dt * _rollRate);
}

// The pitch rate follows from the climb and descent rates: 3000 fpm of climb allows 5 degrees a
// second up, 1500 fpm of descent 1 degree a second down.
double PerformanceRecord::stepPitch(const AVAIAircraft& aircraft, double target, double dt) const
{
    const double p = aircraft.getPitch();
    if (target > p)
        return std::min(target, p + _climbRate * 0.005 * dt / 3);
    if (target < p)
        return std::max(target, p - _descentRate * 0.002 * dt / 3);
    return p;
}

// Works in feet per minute, hence the factor 60 on the present value. A third of the climb or
// descent rate is gained each second, so going from level to the full rate takes 3 s.
double PerformanceRecord::stepVerticalSpeed(const AVAIAircraft& aircraft, double target, double dt) const
{
    const double v = aircraft.getVerticalSpeedFPS() * 60;
    if (std::fabs(target - v) <= 0.001)
        return v;
    if (target > v)
        return std::min(target, v + _climbRate * dt / 3);
    return std::max(target, v - _descentRate * dt / 3);
}

double PerformanceRecord::stepAltitude(const AVAIAircraft& aircraft, double, double dt) const
{
    if (aircraft.onGround())
        return 0;
    // The two factors of 60 cancel out: 10 ft/s over 0.1 s adds 1 ft.
    return aircraft.getAltitude() + aircraft.getVerticalSpeedFPS() * 60 * dt / 60;
}

bool PerformanceRecord::wantsGearDown(const AVAIAircraft& aircraft) const
{
    const KSPropertyNode* props = aircraft.getProps();
    const float agl = props ? props->getFloatValue("position/altitude-agl-ft", 0.0f) : 0.0f;
    const float airspeed = props ? props->getFloatValue("velocities/airspeed-kt", 0.0f) : 0.0f;
    // Both conditions must hold: low, and slower than 1.25 times the touchdown speed. With a
    // touchdown speed of 120 kt the gear is wanted below 150 kt.
    return agl < 900 && _touchdownSpeed * 1.25 > airspeed;
}

PerformanceDB::PerformanceDB() = default;
PerformanceDB::~PerformanceDB() = default;

void PerformanceDB::init()
{
    KSPath path = theGlobalState ? theGlobalState->getDataRoot() : KSPath();
    path.append("/AI/Aircraft/");
    path.append("performancedb.xml");
    readFile(path);
    // Loading goes on without the default record, but findRecord() can then return null.
    if (!defaultRecord())
        KS_LOG(KS_AI, KS_WARN, "PerformanceDB: no default performance data found/loaded");
}

// Destroys the records, so pointers obtained from record() or findRecord() must not be used after
// this.
void PerformanceDB::shutdown()
{
    _records.clear();
    _aliases.clear();
}

// The data doesn't change from frame to frame, so the first update suspends the subsystem.
void PerformanceDB::update(double) { suspend(); }

void PerformanceDB::readFile(const KSPath& path)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        readProperties(path, root.get());
    } catch (const ks_exception&) {
        // A file that can't be read is logged and adds nothing; startup continues.
        KS_LOG(KS_AI, KS_ALERT, "Error reading AI aircraft performance database: " << path);
        return;
    }
    const KSPropertyNode* db = root->getChild("performancedb");
    if (!db)
        return;
    for (int i = 0; i < db->nChildren(); ++i) {
        const KSPropertyNode* element = db->getChild(i);
        const std::string name = element->getNameString();
        if (name == "aircraft") {
            auto made = std::make_unique<PerformanceRecord>();
            if (const KSPropertyNode* base = element->getChild("base")) {
                // Bases are looked up by exact type among the records filed so far, so a base must
                // stand before the entries that build on it, and an alias won't do.
                const PerformanceRecord* from = record(base->getStringValue());
                if (!from) {
                    // One bad entry costs that entry, not every record after it.
                    KS_LOG(KS_AI, KS_ALERT, "Error reading AI aircraft performance database: unknown base type "
                                                << base->getStringValue() << " (entry "
                                                << element->getStringValue("type", "heavy_jet") << " skipped)");
                    continue;
                }
                *made = *from;
            }
            // Has to come after the copy, which would otherwise overwrite the entry's own values.
            made->readFromNode(element);
            addRecord(element->getStringValue("type", "heavy_jet"), std::move(made));
        } else if (name == "alias") {
            const std::string alias = element->getStringValue("alias", "");
            if (alias.empty()) {
                KS_LOG(KS_AI, KS_ALERT, "performance DB alias entry with no <alias> definition");
                continue;
            }
            // One alias element may list several match prefixes, all leading to the same record
            // name. Their order in the file is kept, since matchAlias() depends on it.
            for (const KSPropertyNode_ptr& match : element->getChildren("match"))
                _aliases.emplace_back(match->getStringValue(), alias);
        } else {
            KS_LOG(KS_AI, KS_ALERT, "unrecognized performance DB entry:" << name);
        }
    }
}

// A second record of the same type replaces the first and destroys it, which invalidates pointers
// to the old one.
void PerformanceDB::addRecord(const std::string& type, std::unique_ptr<PerformanceRecord> record)
{
    _records[type] = std::move(record);
}

const PerformanceRecord* PerformanceDB::record(const std::string& type) const
{
    auto it = _records.find(type);
    return it == _records.end() ? nullptr : it->second.get();
}

std::string PerformanceDB::matchAlias(const std::string& type) const
{
    // The first prefix that fits wins, not the longest: with "A3" listed before "A320", the type
    // "A320" gets the name given for "A3". Longer prefixes therefore belong first.
    for (const auto& [prefix, name] : _aliases)
        if (type.compare(0, prefix.size(), prefix) == 0)
            return name;
    return {};
}

// Tells whether the type itself is known, directly or by alias. The class and the default don't
// count, so findRecord() may return a record where this says false.
bool PerformanceDB::hasRecordForType(const std::string& type) const
{
    if (record(type))
        return true;
    const std::string alias = matchAlias(type);
    return !alias.empty() && record(alias);
}

const PerformanceRecord* PerformanceDB::defaultRecord() const { return record("jet_transport"); }

const PerformanceRecord* PerformanceDB::findRecord(const std::string& type, const std::string& cls) const
{
    if (const PerformanceRecord* r = record(type))
        return r;
    // An alias that names a record not in the database doesn't end the search; the class is tried
    // next.
    if (const std::string alias = matchAlias(type); !alias.empty())
        if (const PerformanceRecord* r = record(alias))
            return r;
    if (const PerformanceRecord* r = record(cls))
        return r;
    return defaultRecord();
}
