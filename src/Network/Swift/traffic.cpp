/*
 * Answers D-Bus calls on the traffic object and turns them into work on one manager, held in
 * _manager and null until initialize makes it. handleMessage does the routing: it reads the
 * arguments, refuses what cannot be done, and hands the work to queueCall in a lambda that owns
 * copies of what it needs. Queued work runs later, so _manager is tested on arrival for the error
 * reply and again inside the lambda, as a queued cleanup may have dropped it in between. Plain
 * commands are answered before their work runs, queries from within it.
 */
#include "src/Network/Swift/traffic.hpp"

#include "src/Network/Swift/bridge_names.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace AVSwiftBus {

namespace {
// Pi / 180: the bus carries degrees and KSGeod::fromRadM takes radians, so 90 becomes about
// 1.5708.
constexpr double kDegToRad = 0.017453292519943295;
} // namespace

CTraffic::CTraffic() : _interface(trafficInterfaceName())
{
    KS_LOG(KS_NETWORK, KS_INFO, "AVSwiftBus Traffic started");
}

CTraffic::~CTraffic()
{
    // Dropped by hand so that the manager is gone before the stop is logged.
    _manager.reset();
    KS_LOG(KS_NETWORK, KS_INFO, "AVSwiftBus Traffic stopped");
}

bool CTraffic::initialize()
{
    // The new manager is complete before the old one goes: swap puts it into _manager and leaves
    // the old one in made, which reset then destroys. If the constructor throws, the old manager
    // stays in place.
    auto made = std::make_unique<CRemoteAircraftManager>();
    std::swap(made, _manager);
    made.reset();
    return _manager->isInitialized();
}

bool CTraffic::sendFrameSignal()
{
    // The flag starts true, so calls 1, 3 and 5 send and return false, while calls 2 and 4 send
    // nothing and return true. The result tells whether the next call will send, not whether this
    // one did.
    if (_frameSignal)
        sendSignal("simFrame");
    _frameSignal = !_frameSignal;
    return _frameSignal;
}

void CTraffic::sendAircraftAddedSignal(const std::string& callsign)
{
    CDBusMessage signal = CDBusMessage::makeSignal(kTrafficPath, _interface, "remoteAircraftAdded");
    signal.startWriting();
    signal.append(callsign);
    sendMessage(signal);
}

void CTraffic::onDisconnected()
{
    // A peer can leave before any initialize, when there is no manager to empty.
    if (_manager)
        _manager->removeAllPlanes();
}

bool CTraffic::refusedWithoutManager(const CDBusMessage& message)
{
    // Callers return at once on true: the error sent here is the call's one reply, and an empty
    // reply after it would answer the same serial twice.
    if (_manager)
        return false;
    replyError(message, kErrorFailed, message.memberName() + " needs initialize first");
    return true;
}

DBusHandlerResult CTraffic::handleMessage(CDBusMessage& message)
{
    // Copied out now because the queued lambdas outlive this call and its message reference;
    // makeReply needs sender and serial to address a late answer.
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

    message.startReading();
    if (member == "acquireMultiplayerPlanes") {
        queueCall([this, sender, serial] {
            CDBusMessage reply = CDBusMessage::makeReply(sender, serial);
            reply.startWriting();
            reply.append(true);
            reply.append(std::string());
            sendMessage(reply);
        });
    } else if (member == "initialize") {
        // Run here and not queued, so an addPlane handled right after it already finds _manager
        // set. The reply carries the new manager's isInitialized(); on false that manager still
        // stays in place.
        CDBusMessage reply = CDBusMessage::makeReply(sender, serial);
        reply.startWriting();
        reply.append(initialize());
        sendMessage(reply);
    } else if (member == "cleanup") {
        replyEmptyIfWanted(wantsReply, sender, serial);
        queueCall([this] { _manager.reset(); });
    } else if (member == "addPlane") {
        std::string callsign, model, unused;
        message.read(callsign);
        message.read(model);
        if (refusedWithoutManager(message))
            return DBUS_HANDLER_RESULT_HANDLED;
        // Tested before the empty reply, so a bad path gets the error as its only answer and
        // nothing is queued.
        if (!avSwiftModelAllowed(model)) {
            replyError(message, kErrorInvalidArgs,
                       "model path '" + model + "' must end in .xml and stay inside the aircraft folders");
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        // Tells the caller that the call was accepted, not that the aircraft exists: addPlane may
        // still fail in the queue, and then the only sign is that no remoteAircraftAdded follows.
        replyEmptyIfWanted(wantsReply, sender, serial);
        queueCall([this, callsign, model] {
            if (_manager && _manager->addPlane(callsign, model))
                sendAircraftAddedSignal(callsign);
        });
    } else if (member == "removePlane") {
        std::string callsign;
        message.read(callsign);
        if (refusedWithoutManager(message))
            return DBUS_HANDLER_RESULT_HANDLED;
        replyEmptyIfWanted(wantsReply, sender, serial);
        queueCall([this, callsign] {
            if (_manager)
                _manager->removePlane(callsign);
        });
    } else if (member == "removeAllPlanes") {
        if (refusedWithoutManager(message))
            return DBUS_HANDLER_RESULT_HANDLED;
        replyEmptyIfWanted(wantsReply, sender, serial);
        queueCall([this] {
            if (_manager)
                _manager->removeAllPlanes();
        });
    } else if (member == "setPlanesPositions") {
        if (refusedWithoutManager(message))
            return DBUS_HANDLER_RESULT_HANDLED;
        setPlanesPositions(message);
    } else if (member == "getRemoteAircraftData") {
        std::vector<std::string> callsigns;
        message.read(callsigns);
        if (refusedWithoutManager(message))
            return DBUS_HANDLER_RESULT_HANDLED;
        // mutable, because the manager is handed the captured list itself. The reply is written
        // from that list afterwards, so a change made to it there reaches the client. If the
        // manager is gone by then, the callsigns go back with four empty lists.
        queueCall([this, callsigns, sender, serial]() mutable {
            std::vector<double> latitudes, longitudes, elevations, offsets;
            if (_manager)
                _manager->getRemoteAircraftData(callsigns, latitudes, longitudes, elevations, offsets);
            CDBusMessage reply = CDBusMessage::makeReply(sender, serial);
            reply.startWriting();
            reply.append(callsigns);
            reply.append(latitudes);
            reply.append(longitudes);
            reply.append(elevations);
            reply.append(offsets);
            sendMessage(reply);
        });
    } else if (member == "getElevationAtPosition") {
        // Arguments that are missing or of another type stay no number.
        std::string callsign;
        double latitude = std::numeric_limits<double>::quiet_NaN();
        double longitude = latitude, altitude = latitude;
        message.read(callsign);
        message.read(latitude);
        message.read(longitude);
        message.read(altitude);
        if (refusedWithoutManager(message))
            return DBUS_HANDLER_RESULT_HANDLED;
        queueCall([this, callsign, latitude, longitude, altitude, sender, serial] {
            // Longitude comes first. The altitude is passed on as metres, whereas
            // setPlanesPositions converts its altitudes from feet.
            const KSGeod position = KSGeod::fromRadM(longitude * kDegToRad, latitude * kDegToRad, altitude);
            // A manager dropped since the check gives NaN, so the caller still gets a reply.
            const double elevation = _manager ? _manager->getElevationAtPosition(callsign, position)
                                              : std::numeric_limits<double>::quiet_NaN();
            CDBusMessage reply = CDBusMessage::makeReply(sender, serial);
            reply.startWriting();
            reply.append(callsign);
            reply.append(elevation);
            sendMessage(reply);
        });
    } else {
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

void CTraffic::setPlanesPositions(CDBusMessage& message)
{
    // A list of another type would read as empty and the call would be answered as done
    // with nothing applied: such a message is refused by name.
    static const std::string kSignature = "asadadadadadadadab";
    // The signature means a list of strings, seven lists of doubles and a list of booleans, in the
    // order of the reads below; a change to one needs the other.
    if (const std::string signature = message.signature(); signature != kSignature) {
        replyError(message, kErrorInvalidArgs,
                   "setPlanesPositions takes the arguments " + kSignature + ", not '" + signature + "'");
        return;
    }
    std::vector<std::string> callsigns;
    std::vector<double> latitudes, longitudes, altitudes, pitches, rolls, headings, speeds;
    std::vector<bool> onGround;
    message.read(callsigns);
    for (std::vector<double>* list : {&latitudes, &longitudes, &altitudes, &pitches, &rolls, &headings, &speeds})
        message.read(*list);
    message.read(onGround);
    const size_t n = callsigns.size();
    // Only shorter lists are refused, as the loops below stop at n: with 3 callsigns, 5 latitudes
    // pass and 2 do not.
    for (const std::vector<double>* list : {&latitudes, &longitudes, &altitudes, &pitches, &rolls, &headings, &speeds})
        if (list->size() < n) {
            replyError(message, kErrorInvalidArgs,
                       "every position list must have an entry for each of the " + std::to_string(n) + " callsigns");
            return;
        }
    // One NaN or infinite coordinate refuses the whole call before anything is queued, so no
    // aircraft moves on a refused call.
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(latitudes[i]) || !std::isfinite(longitudes[i]) || !std::isfinite(altitudes[i])) {
            replyError(message, kErrorInvalidArgs, "the position of " + callsigns[i] + " is not a number");
            return;
        }
    replyEmptyIfWanted(message.expectsReply(), message.sender(), message.serial());
    std::vector<KSGeod> positions;
    std::vector<AVSwiftOrientation> orientations;
    positions.reserve(n);
    orientations.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // Altitudes arrive in feet: 1000 becomes 304.8 m.
        positions.push_back(KSGeod::fromRadM(longitudes[i] * kDegToRad, latitudes[i] * kDegToRad, altitudes[i] * 0.3048));
        orientations.push_back({pitches[i], rolls[i], headings[i]});
    }
    // Cuts entries beyond the callsigns; the length check above rules out that this adds any.
    speeds.resize(n);
    queueCall([this, callsigns = std::move(callsigns), positions = std::move(positions),
               orientations = std::move(orientations), speeds = std::move(speeds), onGround = std::move(onGround)] {
        if (_manager)
            _manager->setPlanesPositions(callsigns, positions, orientations, speeds, onGround);
    });
}

} // namespace AVSwiftBus
