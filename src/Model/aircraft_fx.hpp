#pragma once
// The user aircraft's sound effects as the aircraft model sees them: read once when the
// aircraft model is made, told every frame where the aircraft is, how it is turned, how
// fast it moves and in what air, read again on a reinit and let go on unbind.
//
// The aircraft model makes its effects through the maker installed here. Until the sound
// library installs one, the effects are a silent stand-in that keeps the last values it was
// given and plays nothing. A maker wraps the sound library's own sample group (its
// configuration read, its samples, its place in the sound manager) and forwards what this
// class is told to it; the setters of a wrapper call these ones too, so the last values
// stay readable here.
//
// Threads: main thread only.

#include "keelson/math/geod.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/threads/referenced.hpp"

#include <string>

class AVAircraftFX : public KSReferenced
{
public:
    /// Effects of the sample group `groupName` ("fx" for the user aircraft) on the global
    /// property tree.
    explicit AVAircraftFX(std::string groupName) : _groupName(std::move(groupName)) {}
    virtual ~AVAircraftFX() = default;
    AVAircraftFX(const AVAircraftFX&) = delete;
    AVAircraftFX& operator=(const AVAircraftFX&) = delete;

    /// Reads the aircraft's sound configuration.
    virtual void init() {}
    /// Stops and drops the sounds, reads the configuration again and goes on.
    virtual void reinit() {}
    /// Leaves the sound manager; the sounds are dropped.
    virtual void unbind() {}

    /// Geodetic position of the aircraft.
    virtual void setPosition(const KSGeod& position) { _position = position; }
    /// Body attitude in the local horizontal frame.
    virtual void setOrientation(const KSQuat<double>& orientation) { _orientation = orientation; }
    /// North, east, down, in feet per second.
    virtual void setVelocity(const KSVec3<double>& velocity) { _velocity = velocity; }
    /// Air temperature in degrees Celsius, relative humidity as read, static pressure in kPa.
    virtual void setAtmosphere(float temperatureDegC, float humidity, float pressureKPa)
    {
        _temperature = temperatureDegC;
        _humidity = humidity;
        _pressure = pressureKPa;
    }

    const std::string& groupName() const { return _groupName; }
    const KSGeod& position() const { return _position; }
    const KSQuat<double>& orientation() const { return _orientation; }
    const KSVec3<double>& velocity() const { return _velocity; }
    float temperatureDegC() const { return _temperature; }
    float humidity() const { return _humidity; }
    float pressureKPa() const { return _pressure; }

private:
    std::string _groupName;
    KSGeod _position;
    KSQuat<double> _orientation;
    KSVec3<double> _velocity;
    float _temperature = 0, _humidity = 0, _pressure = 0;
};

/// Makes the effects of a sample group; installed by the sound library.
using AVAircraftFXMaker = KSSharedPtr<AVAircraftFX> (*)(const std::string& groupName);

/// Installs the maker the next aircraft model uses; null goes back to the silent stand-in.
void avSetAircraftFXMaker(AVAircraftFXMaker maker);

/// New effects of the group from the installed maker, or the silent stand-in.
KSSharedPtr<AVAircraftFX> avMakeAircraftFX(const std::string& groupName);
