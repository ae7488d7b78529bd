#pragma once
// The performance of AI aircraft types: one record per type name (speeds, rates, roll rate
// and bank, wing and weight for the wake), aliases mapping families of type names by prefix
// onto a record, and the steps by which an AI aircraft moves its speed, bank, pitch,
// vertical speed and altitude toward its targets within its type's limits.
//
// The database is the "aircraft-performance-db" subsystem: it reads
// "AI/Aircraft/performancedb.xml" of the data folder at init and does no work per frame. The
// record of "jet_transport" is the default one. Aircraft keep plain pointers to records,
// which live until the database's shutdown.
//
// Errors: an unreadable file, an "aircraft" whose "base" is not read yet (that element is
// skipped, the rest is read), an alias without target and unknown elements are logged in
// the "ai" class and skipped.
//
// Threads: main thread only.

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AVAIAircraft;

class PerformanceRecord
{
public:
    PerformanceRecord() = default;

    /// Sets every field whose key the element has; the others keep their values.
    void readFromNode(const KSPropertyNode* element);

    /// New true airspeed (kt) toward `target` after `dt` seconds; on the ground, braking
    /// hard with `maxBrakes`.
    double stepSpeed(const AVAIAircraft& aircraft, double target, double dt, bool maxBrakes) const;
    /// New bank angle (degrees), the target held within the maximum bank.
    double stepBankAngle(const AVAIAircraft& aircraft, double target, double dt) const;
    double stepPitch(const AVAIAircraft& aircraft, double target, double dt) const;
    /// New vertical speed in feet per minute.
    double stepVerticalSpeed(const AVAIAircraft& aircraft, double target, double dt) const;
    /// New altitude (ft) from the vertical speed; 0 on the ground.
    double stepAltitude(const AVAIAircraft& aircraft, double target, double dt) const;
    double groundDeceleration() const { return _deceleration * 1.6; }
    bool wantsGearDown(const AVAIAircraft& aircraft) const;

    double acceleration() const { return _acceleration; }
    double deceleration() const { return _deceleration; }
    double climbRate() const { return _climbRate; }
    double descentRate() const { return _descentRate; }
    double rotateSpeed() const { return _rotateSpeed; }
    double takeoffSpeed() const { return _takeoffSpeed; }
    double climbSpeed() const { return _climbSpeed; }
    double cruiseSpeed() const { return _cruiseSpeed; }
    double descentSpeed() const { return _descentSpeed; }
    double approachSpeed() const { return _approachSpeed; }
    double touchdownSpeed() const { return _touchdownSpeed; }
    double taxiSpeed() const { return _taxiSpeed; }
    double rollRate() const { return _rollRate; }
    double maxBank() const { return _maxBank; }
    double wingSpan() const { return _wingSpan; }
    double wingChord() const { return _wingChord; }
    double weight() const { return _weight; }

private:
    double _acceleration = 4.0;   // kt per second
    double _deceleration = 2.0;   // kt per second
    double _climbRate = 3000.0;   // ft/min
    double _descentRate = 1500.0; // ft/min
    double _rotateSpeed = 150.0;
    double _takeoffSpeed = 160.0;
    double _climbSpeed = 300.0;
    double _cruiseSpeed = 430.0;
    double _descentSpeed = 300.0;
    double _approachSpeed = 170.0;
    double _touchdownSpeed = 150.0;
    double _taxiSpeed = 15.0;
    double _rollRate = 9.0;  // degrees per second
    double _maxBank = 30.0;  // degrees
    double _wingSpan = 100.0;
    double _wingChord = 12.0;
    double _weight = 90000.0;
};

class PerformanceDB : public KSSubsystem
{
public:
    PerformanceDB();
    ~PerformanceDB() override;

    static const char* staticSubsystemClassId() { return "aircraft-performance-db"; }

    /// Reads "AI/Aircraft/performancedb.xml" of the data folder.
    void init() override;
    void shutdown() override;
    /// Suspends the database: it has nothing to do per frame.
    void update(double dt) override;

    /// The record of the type, of its first matching alias, of the class, or the default
    /// record, the first that exists; null only when none does.
    const PerformanceRecord* findRecord(const std::string& type, const std::string& cls) const;
    bool hasRecordForType(const std::string& type) const;
    const PerformanceRecord* defaultRecord() const;
    /// The type name of the first alias whose prefix begins `type`; empty when none does.
    std::string matchAlias(const std::string& type) const;
    void addRecord(const std::string& type, std::unique_ptr<PerformanceRecord> record);
    void readFile(const KSPath& path);

private:
    const PerformanceRecord* record(const std::string& type) const;

    std::map<std::string, std::unique_ptr<PerformanceRecord>> _records;
    std::vector<std::pair<std::string, std::string>> _aliases;  // (prefix, type name)
};
