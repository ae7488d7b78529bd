/*
 * Answers the pilot client's calls from two static tables keyed by member name: a getter has a
 * function that fills the reply, a setter has the node to write. handleMessage copies what it
 * needs out of the message and queues a lambda, and the property nodes are touched when that
 * lambda runs. A setter's caller gets its empty reply before the write, while a getter's caller
 * gets its reply from the lambda itself. A name found in neither table goes back to libdbus as not
 * handled.
 */
#include "src/Network/Swift/service.hpp"

#include "src/Network/Swift/bridge_names.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <climits>
#include <vector>

namespace AVSwiftBus {

int avMhzToKhz(double mhz)
{
    // Rounding, not truncation, undoes binary fractions: 118.705 has no exact double, so the
    // product may fall a hair below 118705, and a plain cast would then give 118704.
    const double khz = std::round(mhz * 1000.0);
    // Written as a negated range test so that NaN, for which both comparisons are false, also
    // returns 0. Casting NaN or an out-of-range double to int is undefined behaviour.
    if (!(khz >= double(INT_MIN) && khz <= double(INT_MAX)))
        return 0;
    return int(khz);
}

// A getter appends its values to the reply.
struct CService::Getter {
    const char* name;
    // Runs inside the queued call, after startWriting, and only appends; handleMessage makes the
    // reply and sends it.
    void (*write)(const CService& s, CDBusMessage& reply);
};

// A setter writes its int argument to a node, as MHz from kHz or as the int itself.
struct CService::Setter {
    const char* name;
    // A pointer to member rather than a node, since the static table belongs to no single
    // CService; handleMessage applies it to its own object.
    KSPropertyNode_ptr CService::*node;
    bool khz;
};

namespace {

double d(const KSPropertyNode_ptr& n) { return n->getDoubleValue(); }
bool b(const KSPropertyNode_ptr& n) { return n->getBoolValue(); }
std::string s(const KSPropertyNode_ptr& n) { return n->getStringValue(); }
// Reads at float precision and widens, so the reply still carries a double: a node holding 0.1 is
// sent as about 0.1000000015.
double f(const KSPropertyNode_ptr& n) { return double(n->getFloatValue()); }

} // namespace

double CService::pressureAltitude() const
{
    // With the altimeter out of service the plain altitude stands in, so
    // getOwnAircraftSituationData and getPressAlt still send a number, and the same one.
    return _altimeterServiceable->getBoolValue() ? d(_pressAlt) : d(_altitude);
}

const CService::Getter* CService::findGetter(const std::string& name)
{
    using M = CDBusMessage;
    // The lambdas may read CService's private nodes because they are written inside a member
    // function. The table is built once and lasts until the program ends, so a pointer to an entry
    // can be kept in a queued call.
    static const Getter getters[] = {
        {"getOwnAircraftSituationData",
         [](const CService& c, M& r) {
             // Eight separate doubles that the client can tell apart by position alone. A changed
             // order would still be read without an error, with the values mixed up.
             for (double v : {d(c._latitude), d(c._longitude), d(c._altitude), d(c._groundSpeed), d(c._pitch),
                              d(c._roll), d(c._heading), c.pressureAltitude()})
                 r.append(v);
         }},
        {"getVersionNumber", [](const CService&, M& r) { r.append(1); }},
        {"getAircraftModelPath", [](const CService& c, M& r) { r.append(s(c._aircraftDir)); }},
        {"getAircraftModelFilename", [](const CService& c, M& r) { r.append(s(c._aircraft) + "-set.xml"); }},
        {"getAircraftModelString", [](const CService& c, M& r) { r.append("AV " + s(c._aircraft)); }},
        {"getAircraftName", [](const CService& c, M& r) { r.append(s(c._aircraft)); }},
        {"getAircraftLivery", [](const CService&, M& r) { r.append(std::string()); }},
        {"getAircraftIcaoCode", [](const CService&, M& r) { r.append(std::string()); }},
        {"getAircraftDescription", [](const CService& c, M& r) { r.append(s(c._description)); }},
        {"isPaused", [](const CService& c, M& r) { r.append(b(c._freeze)); }},
        {"getLatitudeDeg", [](const CService& c, M& r) { r.append(d(c._latitude)); }},
        {"getLongitudeDeg", [](const CService& c, M& r) { r.append(d(c._longitude)); }},
        {"getAltitudeMslFt", [](const CService& c, M& r) { r.append(d(c._altitude)); }},
        {"getHeightAglFt", [](const CService& c, M& r) { r.append(d(c._altitudeAgl)); }},
        {"getGroundSpeedKts", [](const CService& c, M& r) { r.append(d(c._groundSpeed)); }},
        {"getPitchDeg", [](const CService& c, M& r) { r.append(d(c._pitch)); }},
        {"getRollDeg", [](const CService& c, M& r) { r.append(d(c._roll)); }},
        {"getAllWheelsOnGround", [](const CService& c, M& r) { r.append(b(c._wow)); }},
        {"getCom1ActiveKhz", [](const CService& c, M& r) { r.append(avMhzToKhz(d(c._com1Active))); }},
        {"getCom1StandbyKhz", [](const CService& c, M& r) { r.append(avMhzToKhz(d(c._com1Standby))); }},
        {"getCom2ActiveKhz", [](const CService& c, M& r) { r.append(avMhzToKhz(d(c._com2Active))); }},
        {"getCom2StandbyKhz", [](const CService& c, M& r) { r.append(avMhzToKhz(d(c._com2Standby))); }},
        {"getTransponderCode", [](const CService& c, M& r) { r.append(c._xpdrCode->getIntValue()); }},
        {"getTransponderMode", [](const CService& c, M& r) { r.append(c._xpdrMode->getIntValue()); }},
        {"getTransponderIdent", [](const CService& c, M& r) { r.append(b(c._xpdrIdent)); }},
        {"getBeaconLightsOn", [](const CService& c, M& r) { r.append(b(c._beacon)); }},
        {"getLandingLightsOn", [](const CService& c, M& r) { r.append(b(c._landing)); }},
        {"getNavLightsOn", [](const CService& c, M& r) { r.append(b(c._nav)); }},
        {"getStrobeLightsOn", [](const CService& c, M& r) { r.append(b(c._strobe)); }},
        {"getTaxiLightsOn", [](const CService& c, M& r) { r.append(b(c._taxi)); }},
        {"getPressAlt", [](const CService& c, M& r) { r.append(c.pressureAltitude()); }},
        {"getGroundElevation", [](const CService& c, M& r) { r.append(d(c._groundElevation)); }},
        {"getFlapsDeployRatio", [](const CService& c, M& r) { r.append(f(c._flaps)); }},
        {"getGearDeployRatio", [](const CService& c, M& r) { r.append(f(c._gear)); }},
        {"getEngineN1Percentage",
         [](const CService&, M& r) {
             // One array argument with two entries, engine 0 then engine 1. Unlike the other
             // getters' values, these are looked up by path at each call, with 0.0 as the default.
             r.append(std::vector<double>{avGetDouble("/engines/engine[0]/n1", 0.0),
                                          avGetDouble("/engines/engine[1]/n1", 0.0)});
         }},
        {"getSpeedBrakeRatio", [](const CService& c, M& r) { r.append(f(c._speedbrake)); }},
    };
    for (const Getter& g : getters)
        if (name == g.name)
            return &g;
    // Null tells handleMessage to try the setters next.
    return nullptr;
}

const CService::Setter* CService::findSetter(const std::string& name)
{
    // The flag picks the unit stored: true turns the kHz argument into MHz, false writes the
    // integer as it came.
    static const Setter setters[] = {
        {"setCom1ActiveKhz", &CService::_com1Active, true},   {"setCom1StandbyKhz", &CService::_com1Standby, true},
        {"setCom2ActiveKhz", &CService::_com2Active, true},   {"setCom2StandbyKhz", &CService::_com2Standby, true},
        {"setTransponderCode", &CService::_xpdrCode, false}, {"setTransponderMode", &CService::_xpdrMode, false},
    };
    for (const Setter& s : setters)
        if (name == s.name)
            return &s;
    return nullptr;
}

CService::CService() : _interface(serviceInterfaceName())
{
    // Later code dereferences these pointers without a null check, so every node that a getter, a
    // setter or addTextMessage uses must be bound here.
    auto node = [](const char* path) { return KSPropertyNode_ptr(avGetNode(path, true)); };
    _copilot = node("/sim/messages/copilot");
    _aircraftDir = node("/sim/aircraft-dir");
    _description = node("/sim/description");
    _freeze = node("/sim/freeze/master");
    _latitude = node("/position/latitude-deg");
    _longitude = node("/position/longitude-deg");
    _altitude = node("/position/altitude-ft");
    _altitudeAgl = node("/position/altitude-agl-ft");
    _groundSpeed = node("/velocities/groundspeed-kt");
    _pitch = node("/orientation/pitch-deg");
    _roll = node("/orientation/roll-deg");
    _heading = node("/orientation/heading-deg");
    _wow = node("/gear/gear/wow");
    _com1Active = node("/instrumentation/comm/frequencies/selected-mhz");
    _com1Standby = node("/instrumentation/comm/frequencies/standby-mhz");
    _com2Active = node("/instrumentation/comm[1]/frequencies/selected-mhz");
    _com2Standby = node("/instrumentation/comm[1]/frequencies/standby-mhz");
    _xpdrCode = node("/instrumentation/transponder/id-code");
    _xpdrMode = node("/instrumentation/transponder/inputs/knob-mode");
    _xpdrIdent = node("/instrumentation/transponder/ident");
    _beacon = node("/controls/lighting/beacon");
    _landing = node("/controls/lighting/landing-lights");
    _nav = node("/controls/lighting/nav-lights");
    _strobe = node("/controls/lighting/strobe");
    _taxi = node("/controls/lighting/taxi-light");
    _altimeterServiceable = node("/instrumentation/altimeter/serviceable");
    _pressAlt = node("/instrumentation/altimeter/pressure-alt-ft");
    _flaps = node("/surface-positions/flap-pos-norm");
    _gear = node("/gear/gear/position-norm");
    _speedbrake = node("/surface-positions/speedbrake-pos-norm");
    _groundElevation = node("/position/ground-elev-m");
    _aircraft = node("/sim/aircraft");
    KS_LOG(KS_NETWORK, KS_INFO, "AVSwiftBus Service initialized");
}

CService::~CService() = default;

void CService::addTextMessage(const std::string& text)
{
    // The guard also covers a call whose argument could not be read, since the text then stays
    // empty.
    if (!text.empty())
        _copilot->setStringValue(text);
}

DBusHandlerResult CService::handleMessage(CDBusMessage& message)
{
    // Copied out first: the queued lambdas run later and address their reply by this sender and
    // serial, without touching the message.
    const std::string sender = message.sender();
    const uint32_t serial = message.serial();
    const bool wantsReply = message.expectsReply();
    const std::string interface = message.interfaceName();
    const std::string member = message.memberName();

    if (interface == kIntrospectable) {
        if (member == "Introspect")
            replyIntrospection(message);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (interface != _interface)
        return DBUS_HANDLER_RESULT_HANDLED;

    if (member == "addTextMessage") {
        // This reply says that the call arrived, not that it took effect; the text is set when the
        // queued call runs.
        replyEmptyIfWanted(wantsReply, sender, serial);
        std::string text;
        message.startReading();
        message.read(text);
        queueCall([this, text] { addTextMessage(text); });
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (const Getter* getter = findGetter(member)) {
        // The getter points into the static table, so copying the pointer is enough. The nodes are
        // read when the lambda runs, so the reply shows the aircraft as it is in that step.
        queueCall([this, getter, sender, serial] {
            CDBusMessage reply = CDBusMessage::makeReply(sender, serial);
            reply.startWriting();
            getter->write(*this, reply);
            sendMessage(reply);
        });
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (const Setter* setter = findSetter(member)) {
        replyEmptyIfWanted(wantsReply, sender, serial);
        // A read that fails leaves this 0 in place, and it is then written like any other value.
        int value = 0;
        message.startReading();
        message.read(value);
        queueCall([this, setter, value] {
            KSPropertyNode* n = (this->*(setter->node)).get();
            // The 1000.0 keeps the division in floating point: 121500 becomes 121.5, where an
            // integer division would store 121.
            if (setter->khz)
                n->setDoubleValue(value / 1000.0);
            else
                n->setIntValue(value);
        });
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    // libdbus answers an unhandled method call with its unknown-method error, so no reply is built
    // here.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

} // namespace AVSwiftBus
