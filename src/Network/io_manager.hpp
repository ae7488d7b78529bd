#pragma once
// AVIO, the subsystem "io": turns channel requests ("generic,socket,out,10,host,port,udp,
// name" from the command line's protocol options and from the add-io-channel command) into
// protocols, opens them, and on every frame lets each open protocol work at its own rate in
// real time: at most once a frame, never catching up. Running channels are recorded under
// "/io/channels/NAME" ("config", "name"). "multiplay" requests only set properties under
// "/sim/multiplay" for the multiplayer manager.
//
// Safety: rates must be finite and not negative; multiplayer ports are 1 to 65535; a
// channel added by the add-io-channel command (which any server of the simulator can run)
// reads and writes files only where the path whitelist allows, while channels of the
// command line stay the user's own.
//
// Threads: the main loop only.

#include "src/Network/protocol.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>
#include <string>
#include <vector>

class AVIO : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "io"; }

    AVIO();
    ~AVIO() override;

    /// Opens every channel of the command line and registers the two commands.
    void init() override;
    void reinit() override;
    void shutdown() override;
    void bind() override {}
    void unbind() override {}
    void update(double dt) override;

    /// Parses, opens and keeps a channel; null when it could not be made or opened.
    /// `fromCommand` marks requests of the add-io-channel command.
    AVProtocol* addChannelFromConfig(const std::string& config, bool fromCommand = false);
    /// The factory: a protocol for the fields of a request, or null (logged).
    std::unique_ptr<AVProtocol> createProtocol(const std::vector<std::string>& fields, bool fromCommand = false);
    /// The first free name made of the protocol name, "-" and a number.
    std::string generateName(const std::string& protocol) const;
    bool isMultiplayerRequested() const;

    bool addChannelCommand(const KSPropertyNode* arg, KSPropertyNode* root);
    bool removeChannelCommand(const KSPropertyNode* arg, KSPropertyNode* root);

    const std::vector<std::unique_ptr<AVProtocol>>& channels() const { return _channels; }

private:
    std::unique_ptr<AVProtocol> parse(const std::string& config, bool fromCommand);
    void recordChannel(const std::string& name, const std::string& config);
    void removeChannelRecord(const std::string& name);
    std::vector<std::unique_ptr<AVProtocol>>::iterator findChannel(const std::string& name);

    std::vector<std::unique_ptr<AVProtocol>> _channels;
    // Removed while a pass was under way, destroyed when the outermost pass ends.
    std::vector<std::unique_ptr<AVProtocol>> _removed;
    int _updating = 0;
    KSPropertyNode_ptr _realDeltaTimeNode;
    bool _commandsRegistered = false;
};
