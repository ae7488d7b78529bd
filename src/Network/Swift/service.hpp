#pragma once
// CService, the bridge's service object at "/avswiftbus/service": the pilot client reads the
// user's aircraft (position, attitude, speeds, model, lights, gear, flaps, engines), sets the
// radios and the transponder, and shows text messages. Its nodes are bound once, at
// construction. Introspect is answered at once; every other call is queued and runs in the
// host's step (getters reply then, setters write then). A setter whose argument is missing
// or mistyped writes 0; a text message that is empty changes nothing. Frequencies travel in
// kHz, rounded to the nearest.
//
// Threads: the main loop (the bridge's step).

#include "src/Network/Swift/dbus_object.hpp"

#include "keelson/props/props.hpp"

#include <string>

namespace AVSwiftBus {

class CService : public CDBusObject
{
public:
    CService();
    ~CService() override;

    void addTextMessage(const std::string& text);

protected:
    DBusHandlerResult handleMessage(CDBusMessage& message) override;

private:
    struct Getter;
    struct Setter;
    static const Getter* findGetter(const std::string& name);
    static const Setter* findSetter(const std::string& name);
    double pressureAltitude() const;

    std::string _interface;
    KSPropertyNode_ptr _copilot, _aircraftDir, _description, _freeze;
    KSPropertyNode_ptr _latitude, _longitude, _altitude, _altitudeAgl, _groundSpeed, _pitch, _roll, _heading, _wow;
    KSPropertyNode_ptr _com1Active, _com1Standby, _com2Active, _com2Standby;
    KSPropertyNode_ptr _xpdrCode, _xpdrMode, _xpdrIdent;
    KSPropertyNode_ptr _beacon, _landing, _nav, _strobe, _taxi;
    KSPropertyNode_ptr _altimeterServiceable, _pressAlt;
    KSPropertyNode_ptr _flaps, _gear, _speedbrake, _groundElevation, _aircraft;
};

/// kHz of a frequency in MHz, rounded to the nearest.
int avMhzToKhz(double mhz);

} // namespace AVSwiftBus
