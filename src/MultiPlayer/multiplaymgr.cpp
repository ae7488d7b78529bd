/*
 * Exchanges aircraft positions and chat with a multiplayer server over one non-blocking datagram
 * socket and keeps a table of the pilots heard. init() opens the socket and shutdown() undoes it;
 * the connect and disconnect commands change the settings and run both through reinit(). While
 * active, update() sends the own state when it is due, passes incoming messages from nextMessage()
 * to handleMessage(), and then drops silent peers. A peer is made by its first decodable position
 * message and gets a matching entry under "/models", which must go when the peer goes.
 */
#include "src/MultiPlayer/multiplaymgr.hpp"

#include "src/MultiPlayer/mp_sample.hpp"
#include "src/MultiPlayer/mp_server_resolver.hpp"

#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/option_services.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/timestamp.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

KSSubsystemMgr::Registrant<AVMultiplayMgr> registrant(KSSubsystemMgr::POST_FDM,
                                                      {{"ai-model", 0}, {"flight", 0}, {"mp", 0}, {"time", 0}});

constexpr const char* kProcessData = "AVMultiplayMgr::MP_ProcessData - ";
// The order counts: the constructor pairs entries 0, 1 and 2 with their handlers by index.
constexpr const char* kCommands[] = {"multiplayer-connect", "multiplayer-disconnect", "multiplayer-refreshserverlist"};

bool validPort(int port) { return port >= 1 && port <= 65535; }

AVMultiplayMgr* theManager()
{
    KSSubsystem* s = theGlobalState ? theGlobalState->getSubsystem("mp") : nullptr;
    // A dynamic_cast of null gives null, so a missing global state, a missing subsystem and one of
    // another type all end in the same warning.
    auto* mgr = dynamic_cast<AVMultiplayMgr*>(s);
    if (!mgr)
        KS_LOG(KS_NETWORK, KS_WARN, "Multiplayer subsystem not available.");
    return mgr;
}

// A model path the AI layer may load: relative and without a ".." part.
bool safeModelPath(const std::string& path)
{
    // An empty path means that no model was named, which addPeerModel() answers with the generic
    // one.
    if (path.empty())
        return true;
    if (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'))
        return false;
    size_t start = 0;
    // Whole parts are compared, split at either slash: "a/../b" is refused, "a..b/c" passes. The
    // loop runs up to and including size(), so a part after a trailing slash is looked at too, as
    // an empty one; the next start is then past the end and stops it.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

int64_t monotonicSeconds() { return KSTimeStamp::now().get_seconds(); }

// The resolver the refresh command starts: it writes below "/sim/multiplay/server-list",
// raises a completion flag and deletes itself.
class MyMPServerResolver : public MPServerResolver
{
public:
    explicit MyMPServerResolver(KSPropertyNode* root)
    {
        setTarget(root->getNode("/sim/multiplay/server-list", true));
        setDnsName(root->getStringValue("/sim/multiplay/dns/query-dn", "mpservers.vanesim.test"));
        setService(root->getStringValue("/sim/multiplay/dns/query-srv-service", "avms"));
        setProtocol(root->getStringValue("/sim/multiplay/dns/query-srv-protocol", "udp"));
        _success = root->getNode("/sim/multiplay/got-servers", true);
        _failure = root->getNode("/sim/multiplay/get-servers-failure", true);
        // Both flags are lowered before the first query, so the outcome of an earlier refresh is
        // not taken for this one's.
        _success->setBoolValue(false);
        _failure->setBoolValue(false);
    }
    void onSuccess() override
    {
        KS_LOG(KS_NETWORK, KS_DEBUG, "MyMPServerResolver: trigger success");
        _success->setBoolValue(true);
        // This needs an object made with new, and nothing may touch it afterwards; run() returns
        // at once after either hook.
        delete this;
    }
    void onFailure() override
    {
        KS_LOG(KS_NETWORK, KS_DEBUG, "MyMPServerResolver: trigger failure");
        _failure->setBoolValue(true);
        delete this;
    }

private:
    KSPropertyNode_ptr _success, _failure;
};

// The local network whose broadcast address `target` is; null when it is none's.
const keelson::platform::LocalNetwork* broadcastNetwork(uint32_t target, const std::vector<keelson::platform::LocalNetwork>& local)
{
    // A network with an all-ones mask holds a single host, whose own address would pass for the
    // broadcast address; such networks are left out, so a plain host is not treated as a broadcast
    // target.
    for (const keelson::platform::LocalNetwork& n : local)
        if (n.mask != 0xFFFFFFFFu && n.broadcast() == target)
            return &n;
    return nullptr;
}

} // namespace

// A reference to this symbol makes a linker take this object file out of a static library, and the
// static registrant above comes with it.
extern "C" void av_link_multiplayer() {}

// Any node added anywhere in the tree may be a table path that now exists.
class AVMultiplayMgr::PropertyListener : public KSPropertyChangeListener
{
public:
    explicit PropertyListener(AVMultiplayMgr* mgr) : _mgr(mgr) {}
    // Only a flag is raised; the table is walked in the next SendState(), so a hundred nodes added
    // in one frame cost one walk.
    void childAdded(KSPropertyNode*, KSPropertyNode*) override { _mgr->_propertiesDirty = true; }

private:
    AVMultiplayMgr* _mgr;
};

AVMultiplayMgr::AVMultiplayMgr(KSPropertyNode* root)
    : _root(root ? root : (theGlobalState ? theGlobalState->getPropRoot() : nullptr)), _stampClock(monotonicSeconds)
{
    // The check comes first because everything below, and the other methods, use _root without
    // testing it.
    if (!_root)
        throw ks_exception("AVMultiplayMgr needs a property root");
    KSCommandMgr* commands = KSCommandMgr::instance();
    // The manager that finds the first command unregistered adds all three and remembers it. A
    // second manager then neither replaces them nor removes them in its destructor.
    if (!commands->getCommand(kCommands[0])) {
        commands->addCommand(kCommands[0], connectCommand);
        commands->addCommand(kCommands[1], disconnectCommand);
        commands->addCommand(kCommands[2], refreshServerListCommand);
        _ownsCommands = true;
    }
    _protocolVersion = _root->getNode("/sim/multiplay/protocol-version", true);
    _lastXmitLen = _root->getNode("/sim/multiplay/last-xmit-packet-len", true);
    _debugLevel = _root->getNode("/sim/multiplay/debug-level", true);
    _visibilityRange = _root->getNode("/sim/multiplay/visibility-range-nm", true);
    _transmitFilter = _root->getNode("/sim/multiplay/transmit-filter-property-base", true);
    _replayState = _root->getNode("/sim/replay/replay-state", true);
    _visibilityRange->setIntValue(100);
    // Called when a peer is created rather than here, so an AI manager added after this
    // constructor has run is still found.
    _aiLookup = [] {
        return theGlobalState ? dynamic_cast<AVAIManager*>(theGlobalState->getSubsystem("ai-model")) : nullptr;
    };
}

AVMultiplayMgr::~AVMultiplayMgr()
{
    if (_initialised)
        shutdown();
    if (_ownsCommands)
        for (const char* name : kCommands)
            KSCommandMgr::instance()->removeCommand(name);
}

void AVMultiplayMgr::init()
{
    // A second call would replace a working socket and listener, so it is refused; reinit() is the
    // way to apply new settings.
    if (_initialised) {
        KS_LOG(KS_NETWORK, KS_WARN, "AVMultiplayMgr::init - already initialised");
        return;
    }
    KSPropertyNode* online = _root->getNode("/sim/multiplay/online", true);
    // Goes false first and true only at the very end, so each early return below leaves "online"
    // false and _initialised unset, which keeps update() and the send methods idle.
    online->setBoolValue(false);
    online->setAttribute(KSPropertyNode::PRESERVE, true);

    const int rxport = _root->getIntValue("/sim/multiplay/rxport", 0);
    const std::string rxhost = _root->getStringValue("/sim/multiplay/rxhost", "");
    const int txport = _root->getIntValue("/sim/multiplay/txport", 5000);
    const std::string txhost = _root->getStringValue("/sim/multiplay/txhost", "");
    double rate = _root->getDoubleValue("/sim/multiplay/tx-rate-hz", 10.0);
    // Written as a negation so that NaN is caught as well, since any comparison with it is false.
    // Rates of 0.5, -3 or NaN all become 10 Hz, an interval of 0.1 s.
    if (!(rate >= 1))
        rate = 10;
    _sendInterval = 1.0 / rate;
    // Zero makes the first update() send at once.
    _timeUntilSend = 0;
    KSPropertyNode* callsignNode = _root->getNode("/sim/multiplay/callsign", true);
    _callsign = callsignNode->getStringValue();
    callsignNode->setAttribute(KSPropertyNode::PRESERVE, true);

    // The normal offline state, hence no alert. disconnectCommand() gets here by emptying the
    // host.
    if (txhost.empty() || txhost == "0") {
        KS_LOG(KS_NETWORK, KS_INFO, "AVMultiplayMgr - multiplayer mode disabled (no MP server specificed).");
        return;
    }
    if (!validPort(txport)) {
        KS_LOG(KS_NETWORK, KS_ALERT,
               "Cannot enable multiplayer mode: the server port " << txport << " is not a port from 1 to 65535.");
        return;
    }
    const keelson::IPAddress server(txhost, txport);
    const char* dotted = server.getHost();
    if (!server.isValid() || !dotted || std::strcmp(dotted, "0.0.0.0") == 0) {
        _haveServer = false;
        KS_LOG(KS_NETWORK, KS_ALERT, "Cannot enable multiplayer mode: resolving MP server address '" << txhost << "' failed.");
        return;
    }
    _server = keelson::IPAddress(server).getAddr();
    KS_LOG(KS_NETWORK, KS_INFO, "AVMultiplayMgr - have server");
    _haveServer = true;

    // Without a usable receive port the server's port serves for both: rxport 0 and txport 5000
    // bind port 5000.
    const int port = validPort(rxport) ? rxport : txport;
    if (!validPort(port)) {
        KS_LOG(KS_NETWORK, KS_ALERT, "Cannot enable multiplayer mode: No receiver port specified.");
        return;
    }
    if (_callsign.empty())
        _callsign = "JohnDoe";
    KS_LOG(KS_NETWORK, KS_INFO, "AVMultiplayMgr::init-txaddress= " << txhost);
    KS_LOG(KS_NETWORK, KS_INFO, "AVMultiplayMgr::init-txport= " << txport);
    KS_LOG(KS_NETWORK, KS_INFO, "AVMultiplayMgr::init-rxaddress=" << rxhost);
    KS_LOG(KS_NETWORK, KS_INFO, "AVMultiplayMgr::init-rxport= " << port);
    KS_LOG(KS_NETWORK, KS_INFO, "AVMultiplayMgr::init-callsign= " << _callsign);

    _socket = std::make_unique<keelson::Socket>();
    if (!_socket->open(false)) {
        KS_LOG(KS_NETWORK, KS_ALERT, "Cannot enable multiplayer mode: creating data socket failed.");
        _socket.reset();
        return;
    }
    // update() reads until nothing is left, so a blocking socket would halt the main loop at the
    // first empty read.
    _socket->setBlocking(false);
    // Taken once per init(); broadcastNetwork() and acceptsSender() judge addresses by this list,
    // so a network that comes up later counts only after a reinit().
    _localNetworks = keelson::platform::localNetworks();
    if (_server.isMulticast()) {
        // Peers speak to the group: this copy hears them once it has joined it.
        if (keelson::platform::socketJoinMulticast(_socket->getHandle(), _server.getIP()) != 0)
            KS_LOG(KS_NETWORK, KS_ALERT, "Multiplayer: joining the multicast group " << txhost << " failed: "
                                                                                     << std::strerror(keelson::Socket::errorNumber()));
    } else if (_server.getIP() == 0xFFFFFFFFu || broadcastNetwork(_server.getIP(), _localNetworks)) {
        // The system refuses to send to a broadcast address until this option is set. As with the
        // multicast join, a failure is logged and init() goes on.
        if (keelson::platform::socketSetBroadcast(_socket->getHandle()) != 0)
            KS_LOG(KS_NETWORK, KS_ALERT, "Multiplayer: sending to the broadcast address " << txhost << " is not allowed: "
                                                                                       << std::strerror(keelson::Socket::errorNumber()));
    }
    if (_socket->bind(rxhost, port) != 0) {
        // Read before anything else runs, since a later call, logging included, may change the
        // error number.
        const int error = keelson::Socket::errorNumber();
        KS_LOG(KS_NETWORK, KS_ALERT,
               "Cannot enable multiplayer mode: binding receive socket failed. " << std::strerror(error) << "(errno "
                                                                                 << error << ")");
        _socket.reset();
        return;
    }

    // The listener reports only nodes added from now on, so the first SendState() has to look for
    // those that already exist.
    _propertiesDirty = true;
    _listener = std::make_unique<PropertyListener>(this);
    _root->addChangeListener(_listener.get(), false);
    online->setBoolValue(true);
    _initialised = true;
    KS_LOG(KS_NETWORK, KS_MANDATORY_INFO, "Multiplayer mode active");
    setCrashReportTag("mp", "active");
    if (!_root->getBoolValue("/sim/ai/enabled", false))
        _root->setBoolValue("/sim/ai/enabled", true);
}

// Also runs when init() stopped half-way or never ran, because reinit() calls it regardless; so
// the socket and the listener are tested before use. The record and replay queues are left as they
// are.
void AVMultiplayMgr::shutdown()
{
    _root->setBoolValue("/sim/multiplay/online", false);
    if (_socket) {
        _socket->close();
        _socket.reset();
    }
    for (auto& [callsign, peer] : _peers) {
        // The AI manager was given this same object by createPeer(); the mark tells it that the
        // peer is finished, which clearing the map would not do. The loop stays valid because
        // removePeerModel() changes only _peerModels.
        peer->markForRemoval(true);
        removePeerModel(callsign);
    }
    _peers.clear();
    if (_listener) {
        // The listener was registered by plain pointer, so it is taken off the tree before it is
        // destroyed.
        _root->removeChangeListener(_listener.get());
        _listener.reset();
    }
    _initialised = false;
}

void AVMultiplayMgr::reinit()
{
    // Settings are read only in init(), so a caller writes the properties first and then calls
    // this. Peers known so far are dropped and join anew with their next message.
    shutdown();
    init();
}

void AVMultiplayMgr::update(double dt)
{
    if (!_initialised)
        return;
    // One stamp serves the whole frame, and expiry comes last, so a peer heard in this very frame
    // is not dropped as silent.
    const int64_t stamp = _stampClock();
    _timeUntilSend -= dt;
    if (_timeUntilSend <= 0)
        SendState();

    std::vector<uint8_t> buffer(mp::MAX_PACKET_SIZE);
    for (;;) {
        // Cleared before each read, so that a short message is not followed by bytes of a longer
        // one before it. The readers of the id at bytes 8 to 11 then find zeros and no leftovers.
        std::fill(buffer.begin(), buffer.end(), 0);
        const size_t n = nextMessage(buffer.data(), stamp);
        // A message with a bad header ends this frame's reading; what waits behind it is read in
        // the next update(). An unknown id does not, since handleMessage() returns true for it.
        if (n == 0 || !handleMessage(buffer.data(), n, stamp))
            break;
    }
    expirePeers(stamp);
}

bool AVMultiplayMgr::handleMessage(uint8_t* buffer, size_t n, int64_t stamp)
{
    // The header words are compared directly because receiveDatagram() has already put them in
    // host order. Recorded messages were copied after that step, so replayed ones fit as well. A
    // bare header without a body counts as too short.
    if (n <= mp::HEADER_SIZE) {
        KS_LOG(KS_NETWORK, KS_INFO, kProcessData << "received message with insufficient data");
        return false;
    }
    auto word = [&](size_t at) {
        uint32_t w;
        std::memcpy(&w, buffer + at, 4);
        return w;
    };
    if (word(0) != mp::MSG_MAGIC) {
        KS_LOG(KS_NETWORK, KS_INFO, kProcessData << "message has invalid magic number!");
        return false;
    }
    if (word(4) != mp::PROTO_VER) {
        KS_LOG(KS_NETWORK, KS_INFO, kProcessData << "message has invalid protocol number!");
        return false;
    }
    // Ends the callsign, which starts at byte 24, before it is printed as a C string here and in
    // ProcessChatMsg().
    buffer[31] = 0;
    // The length in the header must match the bytes received exactly, in either direction.
    if (word(12) != n) {
        KS_LOG(KS_NETWORK, KS_INFO,
               kProcessData << "message from " << reinterpret_cast<const char*>(buffer + 24) << " has invalid length!");
        return false;
    }
    if (debug(16))
        KS_LOG_HEXDUMP(KS_NETWORK, KS_INFO, buffer, unsigned(n));
    const uint32_t id = word(8);
    switch (id) {
    case mp::CHAT_MSG_ID:
        ProcessChatMsg(buffer, n);
        break;
    // These ids are accepted without action or log line, unlike unknown ones.
    case 2:
    case 3:
    case 4:
    case 5:
        break;
    case mp::POS_DATA_ID:
        ProcessPosMsg(buffer, n, stamp);
        break;
    default:
        KS_LOG(KS_NETWORK, KS_INFO, kProcessData << "Unknown message Id received: " << id);
        break;
    }
    return true;
}

size_t AVMultiplayMgr::nextMessage(uint8_t* buffer, int64_t stamp)
{
    // In replay, positions come from the replay queue and only chat from the socket. Outside it,
    // every accepted datagram is delivered and recorded. Live messages read during a replay are
    // not recorded, so a replay does not feed the recorder.
    if (_replayState->getIntValue() != 0) {
        while (!_replayQueue.empty()) {
            Message m = _replayQueue.front();
            _replayQueue.pop_front();
            // The caller's buffer holds MAX_PACKET_SIZE bytes, so a longer message is cut to that.
            const size_t n = std::min(m->size(), mp::MAX_PACKET_SIZE);
            std::memcpy(buffer, m->data(), n);
            uint32_t id = 0;
            // The id fills bytes 8 to 11; a shorter message keeps id 0 and goes on to
            // handleMessage(), which judges it.
            if (n >= 12)
                std::memcpy(&id, buffer + 8, 4);
            // Recorded chat is passed over, as live chat still arrives through the loop below.
            if (id == mp::CHAT_MSG_ID)
                continue;
            KS_LOG(KS_NETWORK, KS_INFO, "replaying message length=" << n << ". num remaining messages=" << _replayQueue.size());
            return n;
        }
        // Live positions are read and thrown away until a chat message turns up or the socket is
        // empty. Left unread, they would wait there and be delivered late once the replay ends.
        for (;;) {
            const size_t n = receiveDatagram(buffer);
            if (n == 0)
                return 0;
            uint32_t id = 0;
            std::memcpy(&id, buffer + 8, 4);
            if (id == mp::CHAT_MSG_ID)
                return n;
        }
    }
    const size_t n = receiveDatagram(buffer);
    if (n > 0)
        record(buffer, n, stamp);
    return n;
}

// Yields the next datagram from an accepted sender with its header words in host order, or 0 when
// nothing is waiting, reading failed or there is no socket. Refused datagrams are skipped inside
// the loop, so they do not end the caller's reading.
size_t AVMultiplayMgr::receiveDatagram(uint8_t* buffer)
{
    if (!_socket)
        return 0;
    for (;;) {
        keelson::platform::NetAddress from;
        const int n = _socket->recvfrom(buffer, int(mp::MAX_PACKET_SIZE), from);
        if (n <= 0) {
            const int error = keelson::Socket::errorNumber();
            // EAGAIN and EWOULDBLOCK are how a non-blocking socket says that it is empty, which
            // happens at the end of a normal frame and is not logged.
            if (n < 0 && error != 0 && error != EAGAIN && error != EWOULDBLOCK)
                KS_LOG(KS_NETWORK, KS_INFO, kProcessData << "Unable to receive data. WSAGetLastError=" << error);
            return 0;
        }
        if (!acceptsSender(_server.getIP(), from.getIP(), _localNetworks)) {
            // Only the server relays other pilots (or, through a broadcast or multicast
            // target, the hosts that target reaches): anyone else could inject peers.
            KS_LOG(KS_NETWORK, KS_INFO,
                   kProcessData << "datagram of " << n << " bytes from " << from.getHost() << ":" << from.getPort()
                                << " dropped: it is not the multiplayer server " << _server.getHost());
            continue;
        }
        // Magic, version, id, length and reply port in host order, in place.
        for (size_t at : {0, 4, 8, 12, 20}) {
            uint32_t w;
            std::memcpy(&w, buffer + at, 4);
            // Changing between network and host order is its own inverse, so the function that
            // prepares words for sending also restores them; on a big-endian machine it changes
            // nothing.
            w = mp::toBig32(w);
            std::memcpy(buffer + at, &w, 4);
        }
        buffer[31] = 0;
        return size_t(n);
    }
}

// The target decides who may speak. A single host accepts only itself, the all-ones broadcast
// address or a multicast group accepts hosts on any local network, and one network's broadcast
// address accepts hosts of that network.
bool AVMultiplayMgr::acceptsSender(uint32_t target, uint32_t from, const std::vector<keelson::platform::LocalNetwork>& local)
{
    if (from == target)
        return true;
    const auto onLocalNetwork = [&] {
        return std::any_of(local.begin(), local.end(), [&](const keelson::platform::LocalNetwork& n) { return n.contains(from); });
    };
    // Addresses are in host order here, so a top nibble of 0xE means a first octet from 224 to
    // 239, the multicast range.
    if (target == 0xFFFFFFFFu || (target >> 28) == 0xE)
        return onLocalNetwork();
    // Null for an ordinary host address, so the last line then refuses every sender but the target
    // itself, which was accepted above.
    const keelson::platform::LocalNetwork* network = broadcastNetwork(target, local);
    return network && network->contains(from);
}

void AVMultiplayMgr::record(const uint8_t* buffer, size_t n, int64_t stamp)
{
    // A copy is needed because update() reuses its buffer for the next message. Being shared, the
    // copy can move from this queue to a recorder and into the replay queue without copying the
    // bytes again.
    _recordQueue.push_back({stamp, std::make_shared<std::vector<uint8_t>>(buffer, buffer + n)});
    // Without a recorder draining it, the queue keeps only the last seconds.
    while (!_recordQueue.empty() && stamp - _recordQueue.front().stamp > kRecordQueueSec)
        _recordQueue.pop_front();
}

// Hands out the oldest message first, and null once the queue is empty, so a recorder can call it
// until null.
AVMultiplayMgr::Message AVMultiplayMgr::popRecordedMessage()
{
    if (_recordQueue.empty())
        return nullptr;
    Message m = _recordQueue.front().message;
    _recordQueue.pop_front();
    return m;
}

void AVMultiplayMgr::pushReplayMessage(const Message& message)
{
    // Null is dropped here, because nextMessage() dereferences queued messages without a test.
    if (message)
        _replayQueue.push_back(message);
}

void AVMultiplayMgr::updatePropertyList()
{
    if (!_propertiesDirty)
        return;
    // Lowered before the walk, so a node added from here on raises it again for the next call.
    _propertiesDirty = false;
    for (const AVMPPropertyDef& d : mpPropertyTable()) {
        // Nodes found earlier are kept; only rows still missing cost a look-up.
        if (_propertyNodes.count(d.id))
            continue;
        KSPropertyNode* node = nullptr;
        // A path that getNode() throws on counts as absent, so it does not stop the rows after it,
        // and it is tried again in the next walk.
        try {
            node = _root->getNode(d.path, false);
        } catch (...) {
        }
        if (!node)
            continue;
        _propertyNodes.emplace(d.id, node);
        KS_LOG(KS_NETWORK, KS_DEBUG, "activating MP property:" << node->getPath());
    }
}

void AVMultiplayMgr::SendState()
{
    updatePropertyList();
    // Keeps the average rate when frames and sends do not line up. At an interval of 0.1 s, being
    // 0.02 s late leaves 0.08 s to the next send. After a pause that left it 0.25 s late, the else
    // branch starts a full 0.1 s, so missed sends are not made up in a burst.
    if (_timeUntilSend < 0 && _sendInterval > -_timeUntilSend)
        _timeUntilSend += _sendInterval;
    else
        _timeUntilSend = _sendInterval;

    AVMotionInfo motion;
    motion.time = _root->getDoubleValue("/sim/time/mp-clock-sec", 0.0);
    motion.lag = _sendInterval;
    KSSubsystem* flight = theGlobalState ? theGlobalState->getSubsystem("flight") : nullptr;
    // While the flight model is suspended the sample carries zero velocities; with no flight
    // subsystem at all the aircraft counts as moving.
    mp::fillMotion(_root.get(), !(flight && flight->is_suspended()), motion);
    motion.properties.reserve(_propertyNodes.size());
    // The result of findDefinition() needs no null test: updatePropertyList() takes these ids from
    // the table itself.
    for (const auto& [id, node] : _propertyNodes)
        motion.properties.push_back(mp::valueOf(*findDefinition(id), node.get()));
    SendMyPosition(motion);
}

void AVMultiplayMgr::SendMyPosition(const AVMotionInfo& motion)
{
    const int version = _protocolVersion->getIntValue();
    mp::EncodeOptions options;
    // Any other number, such as 0 or 3, is sent as version 1.
    options.protocolVersion = version == 1 || version == 2 ? version : 1;
    options.transmitFilter = _transmitFilter->getIntValue();
    options.debugLevel = _debugLevel->getIntValue();
    if (!_haveServer || !_initialised)
        return;
    if (!mp::isMotionValid(motion)) {
        KS_LOG(KS_NETWORK, KS_ALERT,
               "AVMultiplayMgr::SendMyPosition - Local data is invalid (NaN). Data not transmitted.");
        return;
    }
    // The buffer outlives the call because the replay branch below sends its last contents again.
    if (_sendBuffer.empty())
        _sendBuffer.assign(mp::MAX_PACKET_SIZE, 0);
    uint8_t* buf = _sendBuffer.data();
    // A replay in progress sends the last message again, standing still.
    if (_root->getBoolValue("/sim/freeze/replay-state", false) &&
        _root->getBoolValue("/sim/multiplay/freeze-on-replay", true)) {
        // Clears the bytes from the linear velocity up to the pad, so the repeated message keeps
        // its position and header but shows no motion. _lastMessageLength still holds the length
        // of that message.
        std::memset(buf + mp::OFF_LINEAR_VEL, 0, mp::OFF_PAD - mp::OFF_LINEAR_VEL);
    } else {
        options.modelPath = _root->getStringValue("/sim/model/path", "");
        options.speedUp = _root->getDoubleValue("/sim/speed-up", 0.0);
        // A copy, since the caller's sample is const. After a crash all rates are sent as zero; if
        // "/sim/crashed" does not exist, the default of true has the same effect.
        AVMotionInfo sent = motion;
        if (_root->getBoolValue("/sim/crashed", true))
            sent.linearVel = sent.angularVel = sent.linearAccel = sent.angularAccel = KSVec3<float>();
        // The body comes first because the header carries its length.
        _lastMessageLength = mp::encodePositionBody(buf, sent, options);
        mp::fillMessageHeader(buf, mp::POS_DATA_ID, uint32_t(_lastMessageLength), _visibilityRange->getIntValue(),
                              _callsign);
        _lastXmitLen->setIntValue(int(_lastMessageLength));
        if (debug(2))
            KS_LOG(KS_NETWORK, KS_INFO, "[SEND] Packet len " << _lastMessageLength);
        if (debug(4))
            KS_LOG_HEXDUMP(KS_NETWORK, KS_INFO, buf + mp::OFF_PROPERTIES,
                           unsigned(_lastMessageLength - mp::OFF_PROPERTIES));
        if (debug(1)) {
            // With this debug bit the own aircraft also appears as a peer. The header is put in
            // host order in a copy, as ProcessPosMsg() gets it from a received message, while the
            // buffer to be sent stays in network order.
            std::vector<uint8_t> own(buf, buf + _lastMessageLength);
            for (size_t at : {0, 4, 8, 12, 20}) {
                uint32_t w;
                std::memcpy(&w, own.data() + at, 4);
                w = mp::toBig32(w);
                std::memcpy(own.data() + at, &w, 4);
            }
            ProcessPosMsg(own.data(), own.size(), _stampClock());
        }
    }
    // The length is 0 until a first message has been built, so a replay running from the start
    // sends nothing.
    if (_lastMessageLength > 0 && _socket)
        _socket->sendto(buf, int(_lastMessageLength), _server);
    KS_LOG(KS_NETWORK, KS_BULK, "AVMultiplayMgr::SendMyPosition");
}

void AVMultiplayMgr::sendChatMessage(const std::string& text)
{
    if (!_initialised || !_haveServer || !_socket)
        return;
    // Long text goes out in pieces of at most MAX_CHAT_TEXT bytes: two and a half times that makes
    // three messages. Empty text makes none.
    for (size_t offset = 0; offset < text.size(); offset += mp::MAX_CHAT_TEXT) {
        // Zeroed for each piece, since the full CHAT_MSG_SIZE is sent however short the text is.
        uint8_t buf[mp::CHAT_MSG_SIZE] = {};
        mp::fillMessageHeader(buf, mp::CHAT_MSG_ID, 0, _visibilityRange->getIntValue(), _callsign);
        const size_t n = std::min(mp::MAX_CHAT_TEXT, text.size() - offset);
        std::memcpy(buf + mp::HEADER_SIZE, text.data() + offset, n);
        _socket->sendto(buf, int(mp::CHAT_MSG_SIZE), _server);
    }
}

void AVMultiplayMgr::ProcessChatMsg(const uint8_t* message, size_t length)
{
    std::string text;
    if (!mp::decodeChatMessage(message, length, text))
        return;
    KS_LOG(KS_NETWORK, KS_WARN, "Chat [" << reinterpret_cast<const char*>(message + 24) << "] " << text);
}

void AVMultiplayMgr::ProcessPosMsg(const uint8_t* message, size_t length, int64_t stamp)
{
    // Takes at most 7 bytes; the eighth is the terminator. The string is the peer's key in _peers
    // and _peerModels.
    const std::string callsign(reinterpret_cast<const char*>(message + 24), strnlen(reinterpret_cast<const char*>(message + 24), 7));
    AVMotionInfo motion;
    int fallback = 0;
    // Decoding comes before the look-up, so a message that cannot be decoded never creates a peer.
    if (!mp::decodePositionMessage(message, length, callsign, motion, fallback, _debugLevel->getIntValue()))
        return;
    const char* model = reinterpret_cast<const char*>(message + mp::OFF_MODEL);
    // Bounded because a name that fills the whole field has no terminator.
    const std::string modelPath(model, strnlen(model, mp::MAX_MODEL_NAME_LEN));
    AVAIMultiplayer* peer = findPeer(callsign);
    // Model path and fallback index count only here; a known peer keeps those of its first message
    // until it leaves.
    if (!peer)
        peer = createPeer(callsign, modelPath, fallback);
    // Null when the peer limit is reached; the motion is then dropped.
    if (peer)
        peer->addMotionInfo(motion, stamp);
}

// ---- Peers -----------------------------------------------------------------------------------

AVAIMultiplayer* AVMultiplayMgr::findPeer(const std::string& callsign) const
{
    // _peers keeps ownership. The pointer is good only while the entry stays, so do not hold it
    // across expirePeers() or shutdown().
    auto it = _peers.find(callsign);
    return it == _peers.end() ? nullptr : it->second.get();
}

std::string AVMultiplayMgr::callsignToNodeName(const std::string& callsign)
{
    // Makes a callsign usable as a node name: "D-AB 1" gives "D-AB_1", "7up" gives "_up" because
    // the first character must be a letter or underscore, and an empty one gives "_".
    std::string name = callsign.empty() ? "_" : callsign;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            c = '_';
    if (!std::isalpha(static_cast<unsigned char>(name[0])))
        name[0] = '_';
    return name;
}

AVAIMultiplayer* AVMultiplayMgr::createPeer(const std::string& callsign, const std::string& modelPath,
                                           int fallbackModelIndex)
{
    if (AVAIMultiplayer* existing = findPeer(callsign))
        return existing;
    if (_peers.size() >= kMaxPeers) {
        // Warns once only, as a refused pilot's messages keep coming; the flag is reset when a new
        // peer is taken in.
        if (!_peerLimitLogged)
            KS_LOG(KS_NETWORK, KS_WARN,
                   "Multiplayer: " << kMaxPeers << " pilots are shown already; " << callsign << " and further callsigns are dropped");
        _peerLimitLogged = true;
        return nullptr;
    }
    _peerLimitLogged = false;
    std::string path = modelPath;
    if (!safeModelPath(path)) {
        KS_LOG(KS_NETWORK, KS_WARN,
               "Multiplayer: model path '" << path << "' of " << callsign
                                           << " refused (absolute or with a '..' part); the fallback model is used");
        // The pilot still joins; an empty path is treated below like a message that named no
        // model.
        path.clear();
    }
    KSSharedPtr<AVAIMultiplayer> peer(new AVAIMultiplayer);
    peer->setPath(path);
    peer->setFallbackModelIndex(fallbackModelIndex);
    peer->setCallSign(callsign);
    // In the table before the AI manager is asked, so the peer counts towards the limit and
    // collects motion even when it gets no property node.
    _peers[callsign] = peer;
    KS_LOG(KS_NETWORK, KS_MANDATORY_INFO, "Multiplayer: " << callsign << " joined (" << (path.empty() ? "no model" : path) << ")");

    AVAIManager* ai = _aiLookup ? _aiLookup() : nullptr;
    if (ai) {
        ai->attach(peer.get());
        // Messages carry ids only, so the peer is told which path belongs to each.
        for (const AVMPPropertyDef& d : mpPropertyTable())
            peer->addPropertyId(d.id, d.path);
    }
    KSPropertyNode* node = peer->getProps();
    if (!node)
        return peer.get();
    // setupViews() appends a "set" child, so one left on this node is removed first or two would
    // stand side by side.
    node->removeChildren("set");
    setupViews(node, path);
    // The path is absolute and so starts at the tree's root, not at this peer. The entry leads
    // from a callsign to the index of its node.
    node->getNode("/ai/models/callsigns", true)->getChild(callsignToNodeName(callsign), 0, true)->setIntValue(node->getIndex());
    addPeerModel(callsign, node, path);
    return peer.get();
}

void AVMultiplayMgr::addPeerModel(const std::string& callsign, KSPropertyNode* peerNode, const std::string& modelPath)
{
    // A model this installation lacks is drawn as the generic one, at the peer's position.
    const bool known = !modelPath.empty() && !keelson::ResourceManager::instance()->findPath(modelPath).isNull();
    if (!modelPath.empty() && !known)
        KS_LOG(KS_NETWORK, KS_INFO, "Multiplayer: no model " << modelPath << " here; " << callsign << " is drawn as the generic model");
    KSPropertyNode* entry = _root->getNode("/models", true)->addChild("model");
    entry->setStringValue("name", "multiplayer " + callsign);
    if (known)
        entry->setStringValue("path", modelPath);
    // The entry receives the paths of the peer's properties, not their values, so nothing has to
    // be copied each frame for the model to follow the peer.
    const std::string at = peerNode->getPath();
    entry->setStringValue("latitude-deg-prop", at + "/position/latitude-deg");
    entry->setStringValue("longitude-deg-prop", at + "/position/longitude-deg");
    entry->setStringValue("elevation-ft-prop", at + "/position/altitude-ft");
    entry->setStringValue("heading-deg-prop", at + "/orientation/true-heading-deg");
    entry->setStringValue("pitch-deg-prop", at + "/orientation/pitch-deg");
    entry->setStringValue("roll-deg-prop", at + "/orientation/roll-deg");
    _peerModels[callsign] = entry;
    // Set last, so that whoever reacts to "load" finds the entry complete.
    entry->setBoolValue("load", true);
}

void AVMultiplayMgr::removePeerModel(const std::string& callsign)
{
    // A peer without a property node never got an entry, so finding none is normal.
    auto it = _peerModels.find(callsign);
    if (it == _peerModels.end())
        return;
    // The parent is null if something else has already taken the entry out of the tree; only the
    // map entry is then left to erase.
    if (KSPropertyNode* models = it->second->getParent())
        models->removeChild(it->second.get());
    _peerModels.erase(it);
}

KSPropertyNode* AVMultiplayMgr::peerModelEntry(const std::string& callsign) const
{
    auto it = _peerModels.find(callsign);
    return it == _peerModels.end() ? nullptr : it->second.get();
}

// Finds the installed aircraft a model path belongs to: "Aircraft/abc/Models/abc.xml" gives the
// directory "abc" below the first search path that has the file, or an empty string if none does.
std::string AVMultiplayMgr::modelDirectoryFor(const std::string& modelPath) const
{
    const std::string prefix = "Aircraft/";
    // The size test must come first: for a shorter path size() - 4 would wrap round and compare()
    // would throw.
    if (modelPath.size() < 4 || modelPath.compare(modelPath.size() - 4, 4, ".xml") != 0 ||
        modelPath.compare(0, prefix.size(), prefix) != 0)
        return {};
    const std::string rel = modelPath.substr(prefix.size());
    // Tested again without the prefix, since "Aircraft//a/b.xml" is relative as a whole but leaves
    // the absolute "/a/b.xml".
    if (!safeModelPath(rel))
        return {};
    PathList search;
    if (theGlobalState) {
        search = theGlobalState->getAircraftPaths();
        // Added last, so a copy in one of the user's aircraft paths is found first.
        search.push_back(theGlobalState->getDataRoot() / "Aircraft");
    }
    for (const KSPath& dir : search) {
        if ((dir / rel).exists())
            return (dir / rel.substr(0, rel.find('/'))).utf8Str();
    }
    return {};
}

// Gives the peer the view settings of its aircraft if that is installed here, and fixed defaults
// otherwise. The aircraft's definition is the "-set.xml" file whose model path equals the one the
// pilot sent, as a directory may hold several variants.
void AVMultiplayMgr::setupViews(KSPropertyNode* node, const std::string& modelPath)
{
    KSPropertyNode_ptr definition;
    const std::string dir = modelDirectoryFor(modelPath);
    if (!dir.empty()) {
        for (const KSPath& file : keelson::Dir(KSPath(dir)).children(keelson::Dir::FilterFiles | keelson::Dir::FilterNoDots, "-set.xml")) {
            KSPropertyNode_ptr tree(new KSPropertyNode);
            // A file that cannot be parsed is passed over, and the search goes on with the next
            // one.
            try {
                readProperties(file, tree.get());
            } catch (const ks_throwable&) {
                continue;
            }
            if (tree->getStringValue("sim/model/path", "") == modelPath) {
                definition = tree;
                break;
            }
        }
    }
    KSPropertyNode* sim = node->addChild("set")->addChild("sim");
    double x = -25;
    KSPropertyNode* defSim = definition ? definition->getChild("sim", 0, false) : nullptr;
    if (defSim) {
        if (KSPropertyNode* chase = defSim->getChild("chase-distance-m", 0, false)) {
            x = chase->getDoubleValue();
            // The distance is kept negative like the default of -25: a definition that says 30
            // gives -30.
            if (x > 0) {
                x = -x;
                KS_LOG(KS_VIEW, KS_ALERT,
                       "Multiplayer aircraft's " << chase->getPath() << " is positive; correcting to: " << x);
            }
        }
        KS_LOG(KS_VIEW, KS_DEBUG, "setting to " << x << ": " << sim->getPath());
        sim->setDoubleValue("chase-distance-m", x);
        for (const KSPropertyNode_ptr& view : defSim->getChildren("view")) {
            KSPropertyNode* config = sim->addChild("view", view->getIndex(), false)->addChild("config");
            if (KSPropertyNode* from = view->getChild("config", 0, false))
                for (int i = 0; i < from->nChildren(); ++i) {
                    KSPropertyNode* c = from->getChild(i);
                    config->setDoubleValue(c->getName(), c->getDoubleValue());
                }
        }
    } else {
        sim->setDoubleValue("chase-distance-m", x);
    }
    // Looked up before the loop creates missing views, so it is null unless the definition brought
    // a view 1; no target offsets are copied then.
    KSPropertyNode* w1 = sim->getChild("view", 1, false);
    for (int i : {1, 2, 3, 5, 7}) {
        KSPropertyNode* v = sim->getChild("view", i, true);
        // Only gaps are filled: with a chase distance of -30, a view without a z offset gets -30,
        // while one that came with -40 keeps it.
        if (!v->hasValue("config/z-offset-m"))
            v->setDoubleValue("config/z-offset-m", x);
        for (const char* offset : {"config/target-x-offset-m", "config/target-y-offset-m", "config/target-z-offset-m"})
            if (w1 && w1->hasValue(offset) && !v->hasValue(offset))
                v->setDoubleValue(offset, w1->getDoubleValue(offset));
    }
}

void AVMultiplayMgr::expirePeers(int64_t stamp)
{
    for (auto it = _peers.begin(); it != _peers.end();) {
        // A peer last heard at stamp 100 stays through 100 plus the timeout and goes one second
        // later.
        if (it->second->getLastTimestamp() + kPeerTimeoutSec < stamp) {
            KS_LOG(KS_NETWORK, KS_MANDATORY_INFO, "Multiplayer: " << it->first << " left (silent for more than "
                                                                  << kPeerTimeoutSec << " s)");
            it->second->markForRemoval(true);
            // The callsign belongs to the map entry, so it is used before erase() destroys it;
            // erase() returns the next position, which keeps the loop valid.
            removePeerModel(it->first);
            it = _peers.erase(it);
        } else {
            ++it;
        }
    }
}

void AVMultiplayMgr::clearMotionInfo()
{
    KS_LOG(KS_NETWORK, KS_DEBUG, "Clearing all motion info");
    // Peers and their model entries stay; only the collected motion goes.
    for (auto& [callsign, peer] : _peers)
        peer->clearMotionInfo();
}

// ---- Commands ---------------------------------------------------------------------------------

bool AVMultiplayMgr::connectCommand(const KSPropertyNode* arg, KSPropertyNode*)
{
    AVMultiplayMgr* mgr = theManager();
    if (!mgr)
        return false;
    // A null argument gives an empty name and returns below, so arg can be used freely after that
    // test.
    const std::string servername = arg ? arg->getStringValue("servername", "") : "";
    if (servername.empty()) {
        KS_LOG(KS_NETWORK, KS_WARN, "do_multiplayer.connect: no server name given, command ignored.");
        return false;
    }
    const int rxport = arg->getIntValue("rxport", 0);
    const int txport = arg->getIntValue("txport", 0);
    // A port left out reads as 0 and fails the test, so the port already configured stays in
    // force.
    if (validPort(rxport))
        mgr->_root->setIntValue("/sim/multiplay/rxport", rxport);
    if (validPort(txport))
        mgr->_root->setIntValue("/sim/multiplay/txport", txport);
    // Anything from the first space on is cut off; without a space find() returns npos and the
    // whole name is kept.
    mgr->_root->setStringValue("/sim/multiplay/txhost", servername.substr(0, servername.find(' ')));
    mgr->reinit();
    // Tells that the command was carried out; whether the connection came about shows in
    // "/sim/multiplay/online".
    return true;
}

bool AVMultiplayMgr::disconnectCommand(const KSPropertyNode*, KSPropertyNode*)
{
    AVMultiplayMgr* mgr = theManager();
    if (!mgr)
        return false;
    // With no host, init() returns at its first check, so the reinit() below amounts to a
    // shutdown.
    mgr->_root->setStringValue("/sim/multiplay/txhost", "");
    mgr->reinit();
    return true;
}

bool AVMultiplayMgr::refreshServerListCommand(const KSPropertyNode*, KSPropertyNode*)
{
    AVMultiplayMgr* mgr = theManager();
    if (!mgr)
        return false;
    // It deletes itself when it ends.
    (new MyMPServerResolver(mgr->_root.get()))->run();
    // Says only that the lookup was started. Its result shows later in "got-servers" or
    // "get-servers-failure" below "/sim/multiplay".
    return true;
}
