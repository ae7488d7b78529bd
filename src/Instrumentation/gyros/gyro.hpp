#pragma once
// The rotor of a gyroscopic instrument. The instrument feeds it a normalised drive each frame
// (vacuum over 5 inHg, volts over the unit's rated volts), advances it and reads the spin back;
// the spin, 0 to 1, sets how closely the instrument follows the aircraft. A driven rotor spins
// up at a quarter of its drive per second but never above the drive; an undriven one runs
// down at 0.005 a second (200 s from full speed); a failed one stops at once.
//
// GyroProperties ties an instrument's "serviceable" and "spin" to its gyro, keeping a value
// the node held before the tie (a saved failure), and unties them again.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"

#include <optional>
#include <string>

class Gyro
{
public:
    virtual ~Gyro() = default;
    /// One time step of spin-up, run-down or failure; the spin ends within 0 … 1.
    virtual void update(double dt);
    virtual void setPower(double power) { _power = power; }
    virtual double spin() const { return _spin; }
    virtual void setSpin(double spin) { _spin = spin; }
    virtual bool serviceable() const { return _serviceable; }
    virtual void setServiceable(bool serviceable) { _serviceable = serviceable; }
    /// Stops the rotor and removes its drive; the serviceable flag stays.
    void reset()
    {
        _power = 0;
        _spin = 0;
    }

private:
    bool _serviceable = true;
    double _power = 0;
    double _spin = 0;
};

namespace avgyro {

/// The ties of one gyro instrument's "serviceable" and "spin".
class GyroProperties
{
public:
    GyroProperties() = default;
    GyroProperties(const GyroProperties&) = delete;
    GyroProperties& operator=(const GyroProperties&) = delete;
    /// Unties what is still tied: the ties call into the gyro.
    ~GyroProperties() { untie(); }

    /// Ties both under the instrument node of that name and number; a refused tie is logged
    /// and that property stays untied.
    void tie(const std::string& name, int number, Gyro& gyro);
    void untie();

private:
    KSPropertyNode_ptr _serviceable, _spin;
};

/// The instrument node "/instrumentation/" + name with index number, created (a name that
/// is no valid path is logged and "unnamed" used).
KSPropertyNode* instrumentNode(const std::string& name, int number);

/// The element's "name" and "number" with their defaults.
std::string configName(const KSPropertyNode* config, const char* defaultName);
int configNumber(const KSPropertyNode* config);

/// A global node that is read only once something else made it: looked up without creating
/// it until it exists, then held.
class OptionalNode
{
public:
    explicit OptionalNode(std::string path) : _path(std::move(path)) {}
    KSPropertyNode* find();

private:
    std::string _path;
    KSPropertyNode_ptr _node;
};

/// Logs, once per owner, an input that is not a finite number; false for such a value. The
/// instruments keep their last indication for that frame.
class FiniteCheck
{
public:
    explicit FiniteCheck(std::string owner = {}) : _owner(std::move(owner)) {}
    void setOwner(const std::string& owner) { _owner = owner; }
    bool operator()(double value, const char* what);
    /// True when every value is finite; the first one that is not is reported.
    bool all(std::initializer_list<std::pair<double, const char*>> values);

private:
    std::string _owner;
    bool _logged = false;
};

} // namespace avgyro
