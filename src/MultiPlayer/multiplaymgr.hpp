#pragma once
// AVMultiplayMgr, the subsystem "mp": at its send rate it turns the user's aircraft into a
// position message and sends it over UDP to one multiplayer server; every frame it drains
// its socket, checks each message (sender, magic, version, length, id), decodes position
// messages into motion samples and hands them to one AI object per remote callsign, logs
// chat, and drops peers that have been silent for more than 10 seconds. Three commands
// connect, disconnect and refresh the list of public servers (MPServerResolver).
//
// A peer is drawn by the model manager: a "/models/model" entry follows its position and
// attitude with the model its messages name, or the generic model when this installation
// has no such model; the entry goes with the peer.
//
// Safety: only datagrams from the configured server's address are taken (for a broadcast
// or multicast target, from the hosts of the networks the target reaches); ports are 1 to
// 65535; at most 256 peers; a model path that is absolute or has a ".." part is refused
// before the AI layer sees it; received messages wait for the flight recorder at most
// 10 s.
//
// Threads: main thread only (update, the commands, the recorder's and replay's calls).

#include "src/MultiPlayer/mp_codec.hpp"
#include "src/MultiPlayer/mp_properties.hpp"

#include "src/AIModel/multiplayer/ai_multiplayer.hpp"

#include "keelson/io/socket.hpp"
#include "keelson/platform/net_interfaces.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AVAIManager;

class AVMultiplayMgr : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "mp"; }
    using Message = std::shared_ptr<std::vector<uint8_t>>;
    /// Whole seconds of a monotonic clock.
    using StampClock = std::function<int64_t()>;

    static constexpr size_t kMaxPeers = 256;
    static constexpr int64_t kPeerTimeoutSec = 10;
    static constexpr int64_t kRecordQueueSec = 10;

    /// Works on `root` (the global property root when null). Registers the three commands
    /// unless another manager has.
    explicit AVMultiplayMgr(KSPropertyNode* root = nullptr);
    ~AVMultiplayMgr() override;

    void init() override;
    void reinit() override;
    void shutdown() override;
    void update(double dt) override;

    /// The time stamps of update (tests drive their own).
    void setStampClock(StampClock clock) { _stampClock = std::move(clock); }
    /// The AI manager peers are attached to; by default the "ai-model" subsystem.
    void setAIManagerLookup(std::function<AVAIManager*()> lookup) { _aiLookup = std::move(lookup); }

    void SendMyPosition(const AVMotionInfo& motion);
    /// A received message of `length` bytes (header in host order as receiveDatagram leaves
    /// it) with its time stamp.
    void ProcessPosMsg(const uint8_t* message, size_t length, int64_t stamp);
    void ProcessChatMsg(const uint8_t* message, size_t length);
    /// Sends the text in 255-character pieces; nothing unless initialised with a server.
    void sendChatMessage(const std::string& text);
    /// Checks and dispatches one message (network order as received); false when the
    /// receive loop has to end for this frame.
    bool handleMessage(uint8_t* buffer, size_t length, int64_t stamp);

    Message popRecordedMessage();
    void pushReplayMessage(const Message& message);
    /// Packets queued for replay and not yet handed to the receive loop.
    size_t replayQueueSize() const { return _replayQueue.size(); }

    // Peers.
    AVAIMultiplayer* findPeer(const std::string& callsign) const;
    AVAIMultiplayer* createPeer(const std::string& callsign, const std::string& modelPath, int fallbackModelIndex);
    void expirePeers(int64_t stamp);
    void clearMotionInfo();
    static std::string callsignToNodeName(const std::string& callsign);
    size_t peerCount() const { return _peers.size(); }

    /// Whether a datagram from `from` is taken while the manager sends to `target` (both
    /// host order): from the target itself; for the limited broadcast or a multicast group,
    /// from any host of the local networks; for a local network's broadcast address, from a
    /// host of that network.
    static bool acceptsSender(uint32_t target, uint32_t from, const std::vector<keelson::platform::LocalNetwork>& local);
    /// The "/models/model" entry that draws the peer; null when none.
    KSPropertyNode* peerModelEntry(const std::string& callsign) const;

    bool isInitialised() const { return _initialised; }
    int receivePort() const { return _socket ? _socket->getLocalPort() : 0; }
    double sendInterval() const { return _sendInterval; }
    const std::string& callsign() const { return _callsign; }

    // Commands (the names "multiplayer-connect", "multiplayer-disconnect",
    // "multiplayer-refreshserverlist").
    static bool connectCommand(const KSPropertyNode* arg, KSPropertyNode* root);
    static bool disconnectCommand(const KSPropertyNode* arg, KSPropertyNode* root);
    static bool refreshServerListCommand(const KSPropertyNode* arg, KSPropertyNode* root);

private:
    class PropertyListener;

    void SendState();
    void updatePropertyList();
    size_t nextMessage(uint8_t* buffer, int64_t stamp);
    size_t receiveDatagram(uint8_t* buffer);
    void record(const uint8_t* buffer, size_t length, int64_t stamp);
    std::string modelDirectoryFor(const std::string& modelPath) const;
    void setupViews(KSPropertyNode* peerNode, const std::string& modelPath);
    void addPeerModel(const std::string& callsign, KSPropertyNode* peerNode, const std::string& modelPath);
    void removePeerModel(const std::string& callsign);
    bool debug(int bit) const { return (_debugLevel->getIntValue() & bit) != 0; }

    KSPropertyNode_ptr _root;
    std::map<std::string, KSSharedPtr<AVAIMultiplayer>> _peers;
    std::unique_ptr<keelson::Socket> _socket;
    keelson::platform::NetAddress _server;
    std::vector<keelson::platform::LocalNetwork> _localNetworks;
    std::map<std::string, KSPropertyNode_ptr> _peerModels;
    bool _haveServer = false;
    bool _initialised = false;
    std::string _callsign;
    std::map<uint32_t, KSPropertyNode_ptr> _propertyNodes;
    KSPropertyNode_ptr _protocolVersion, _lastXmitLen, _debugLevel, _visibilityRange, _transmitFilter, _replayState;
    bool _propertiesDirty = true;
    std::unique_ptr<PropertyListener> _listener;
    double _sendInterval = 0.1;
    double _timeUntilSend = 0.0;
    struct Recorded {
        int64_t stamp;
        Message message;
    };
    std::deque<Recorded> _recordQueue;
    std::deque<Message> _replayQueue;
    std::vector<uint8_t> _sendBuffer;
    size_t _lastMessageLength = 0;
    StampClock _stampClock;
    std::function<AVAIManager*()> _aiLookup;
    bool _ownsCommands = false;
    bool _peerLimitLogged = false;
};
