/*
 * Builds I/O channels from comma-separated requests and runs each at its own rate. A request
 * passes through parse and createProtocol, which pick the protocol object and give it a medium;
 * addChannelFromConfig then opens it and keeps it only if it ends up enabled. Requests come from
 * the start-up list in init or from the add-io-channel command, which puts file names under
 * stricter rules. update counts down each channel's time and calls its process. _updating and
 * _removed let a channel's own work remove channels, even the one at work, without destroying them
 * under its feet.
 */
#include "src/Network/io_manager.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/channel_request.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Network/atc_main.hpp"
#include "src/Network/av400w.hpp"
#include "src/Network/device_protocols.hpp"
#include "src/Network/generic.hpp"
#include "src/Network/native.hpp"
#include "src/Network/props.hpp"
#include "src/Network/sentence_protocols.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/ks_file.hpp"
#include "keelson/io/ks_serial.hpp"
#include "keelson/io/ks_socket.hpp"
#include "keelson/io/net_port.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace su = keelson::strutils;

namespace {

KSSubsystemMgr::Registrant<AVIO> registrant(KSSubsystemMgr::GENERAL);

// The native protocols by their names; null for any other name.
std::unique_ptr<AVProtocol> makeNative(const std::string& name)
{
    if (name == "native")
        return std::make_unique<AVNative>();
    if (name == "native-ctrls")
        return std::make_unique<AVNativeCtrls>();
    if (name == "native-fdm")
        return std::make_unique<AVNativeFDM>();
    if (name == "native-gui")
        return std::make_unique<AVNativeGUI>();
    return nullptr;
}

// The text is built before the call, unlike a direct log statement, so these two serve the set-up
// code and not the per-frame path.
void alert(const std::string& text) { KS_LOG(KS_IO, KS_ALERT, text); }
void info(const std::string& text) { KS_LOG(KS_IO, KS_INFO, text); }

} // namespace

extern "C" void av_link_network_io() {}

AVIO::AVIO() = default;

AVIO::~AVIO() = default;

// A start-up request that yields no channel is skipped and the rest are still tried. A channel is
// recorded under the name it ended up with, not under the protocol's.
void AVIO::init()
{
    // The node is only looked up, not created. While it is missing, update takes a time step of 0
    // and the countdowns stand still.
    _realDeltaTimeNode = avGetNode("/sim/time/delta-realtime-sec", false);
    if (const std::vector<std::string>* requests = theGlobalState ? theGlobalState->getChannelRequests() : nullptr) {
        for (const std::string& config : *requests)
            if (AVProtocol* p = addChannelFromConfig(config))
                recordChannel(p->get_name(), config);
    }
    // The flag keeps a second init from registering the commands twice; shutdown clears it so that
    // a later init registers them again.
    if (!_commandsRegistered) {
        KSCommandMgr* commands = KSCommandMgr::instance();
        commands->addCommand("add-io-channel", this, &AVIO::addChannelCommand);
        commands->addCommand("remove-io-channel", this, &AVIO::removeChannelCommand);
        _commandsRegistered = true;
    }
}

// The protocol objects stay in the list, so their names and their property records remain valid
// through a restart.
void AVIO::reinit()
{
    info("AVIO::reinit()");
    for (auto& p : _channels) {
        info("Restarting channel \"" + p->get_name() + "\"");
        p->reinit();
    }
}

void AVIO::shutdown()
{
    // Each channel is closed before it is destroyed, and one that is not enabled is not closed
    // again. The loop leaves empty pointers behind, which is why the list is cleared straight
    // after it.
    for (auto& p : _channels) {
        if (p->enabled())
            p->close();
        info("Shutting down channel \"" + p->get_name() + "\"");
        p.reset();
    }
    _channels.clear();
    if (_commandsRegistered) {
        KSCommandMgr* commands = KSCommandMgr::instance();
        commands->removeCommand("add-io-channel");
        commands->removeCommand("remove-io-channel");
        _commandsRegistered = false;
    }
}

void AVIO::update(double)
{
    const double d = _realDeltaTimeNode ? _realDeltaTimeNode->getDoubleValue() : 0.0;
    // A channel's work may run the add-io-channel or remove-io-channel command (a server's
    // client asks for it, or a window the command opens runs this loop again): the list is
    // walked by index, and what is removed meanwhile is destroyed once the outermost pass
    // is over, when no channel of it is still at work.
    ++_updating;
    // The count is lowered in a destructor so that it also comes back when a channel's process
    // throws; otherwise removed channels would pile up for ever. In a nested pass the count stays
    // above 0, and the emptying is left to the outer one.
    struct PassEnd {
        AVIO& io;
        ~PassEnd()
        {
            if (--io._updating == 0)
                io._removed.clear();
        }
    } passEnd {*this};
    // The size is read again at each step, so a channel added during the pass is reached in the
    // same pass. Adding may move the list's storage, but p points to the protocol object itself,
    // which does not move.
    for (size_t i = 0; i < _channels.size(); ++i) {
        AVProtocol* p = _channels[i].get();
        if (!p->enabled())
            continue;
        // Running a third of a period early picks the nearer frame. At 10 Hz the period is 0.1 s
        // and the threshold 0.033 s: a countdown of 0.02 runs the channel and becomes 0.12, and
        // five frames of 0.02 s bring it back to 0.02. The remainder is carried along, so the
        // average rate does not drift.
        const double period = 1.0 / p->rate_hz();
        const double threshold = period * 0.33;
        p->countdown -= d;
        if (p->countdown < threshold) {
            // One call is made however late the channel is. At 10 Hz a countdown of -0.23 s leads
            // to a single run and is then raised by three periods to 0.07, so missed runs are not
            // made up in a burst.
            p->process();
            ++p->process_count;
            // A rate of 0 makes the period infinite: the protocol ran once and waits for ever.
            while (p->countdown < threshold)
                p->countdown += period;
        }
    }
}

// The list owns the channel; the returned pointer is for the caller's immediate use and ends with
// the channel's removal. Null means that no channel was added, which is also the result of a
// multiplay request.
AVProtocol* AVIO::addChannelFromConfig(const std::string& config, bool fromCommand)
{
    std::unique_ptr<AVProtocol> p = parse(config, fromCommand);
    if (!p)
        return nullptr;
    p->open();
    // Success is judged by the enabled state after opening, not by what open returns. A failed
    // channel is destroyed on return and never enters the list.
    if (!p->enabled()) {
        alert("I/O Channel config failed.");
        return nullptr;
    }
    _channels.push_back(std::move(p));
    return _channels.back().get();
}

std::unique_ptr<AVProtocol> AVIO::parse(const std::string& config, bool fromCommand)
{
    info("Parse I/O channel request: " + config);
    return createProtocol(su::split(config, ","), fromCommand);
}

// The common field order is protocol, medium, direction, rate and then the medium's own fields.
// The multiplay, props, telnet and atcsim requests leave before that order is applied. Null stands
// for every refusal.
std::unique_ptr<AVProtocol> AVIO::createProtocol(const std::vector<std::string>& fields, bool fromCommand)
{
    const std::string name = fields.empty() ? std::string() : fields[0];
    info("  protocol = " + name);

    // This request only sets properties and makes no channel here, so it returns null even when it
    // is accepted. "multiplay,out,10,host,5000" sets the transmit rate to 10, txhost to "host" and
    // txport to 5000; with "in" the host and port go to the receive properties instead.
    if (name == "multiplay") {
        if (fields.size() != 5) {
            alert("Ignoring invalid --multiplay option (4 arguments expected: --multiplay=dir,hz,hostname,port)");
            return nullptr;
        }
        // This must come before the port is read, because the result of readPort is dereferenced
        // without a test of its own.
        if (const std::string problem = avChannelPortProblem(fields); !problem.empty()) {
            alert("Ignoring --multiplay option: " + problem);
            return nullptr;
        }
        const int port = *keelson::readPort(fields[4], keelson::PortUse::Fixed);
        avSetInt("/sim/multiplay/tx-rate-hz", std::atoi(fields[2].c_str()));
        if (fields[1] == "in") {
            avSetInt("/sim/multiplay/rxport", port);
            avSetString("/sim/multiplay/rxhost", fields[3]);
        } else if (fields[1] == "out") {
            avSetInt("/sim/multiplay/txport", port);
            avSetString("/sim/multiplay/txhost", fields[3]);
        }
        return nullptr;
    }
    // The constructor reads the fields itself and reports a bad request by throwing. The exception
    // is turned into an alert and null here, so callers have one kind of failure to handle.
    if (name == "props" || name == "telnet") {
        try {
            return std::make_unique<AVProps>(fields);
        } catch (const AVProtocolConfigError& e) {
            alert(e.getFormattedMessage());
            return nullptr;
        }
    }
    // The cockpit boards have a request of their own and no medium.
    if (name == "atcsim")
        return AVATCMain::fromRequest(fields, fromCommand);
    // The makers are asked in turn, native first, then sentence, then device, and the first one
    // that knows the name wins. Only the name "generic" may go on without an object, as it is
    // built after the medium has been checked.
    std::unique_ptr<AVProtocol> protocol = makeNative(name);
    if (!protocol)
        protocol = avMakeSentenceProtocol(name);
    if (!protocol)
        protocol = avMakeDeviceProtocol(name);
    AVGeneric* generic = nullptr;
    if (!protocol && name != "generic")
        return nullptr;
    // The medium is checked before the protocol file is looked for, so that a request with
    // a mistyped medium (" socket") is reported as such.
    if (fields.size() >= 4 && fields[1] != "file" && fields[1] != "socket" && fields[1] != "serial") {
        alert("Unknown transport medium \"" + fields[1] + "\" for \"" + name + "\"");
        return nullptr;
    }
    if (!protocol) {
        auto made = std::make_unique<AVGeneric>(fields);
        if (!made->isConfigured())
            return nullptr;
        // The object stays where it is when its ownership moves to protocol, so this pointer
        // remains usable. It is kept because the repeat handling needs a call that the base type
        // does not offer here.
        generic = made.get();
        protocol = std::move(made);
    }

    // The count includes the protocol name, so four fields are the three arguments the message
    // asks for. The reads of fields 1 to 3 below depend on it.
    if (fields.size() < 4) {
        alert("Too few arguments for network protocol. At least 3 arguments required. Usage: --" + name +
              "=(file|socket|serial), (in|out|bi), hertz");
        return nullptr;
    }
    info("  medium = " + fields[1]);
    protocol->parse_direction(fields[2]);
    info("  direction = " + fields[2]);
    const double rate = std::strtod(fields[3].c_str(), nullptr);
    // strtod accepts "inf" and "nan", hence the finite test. The catch-up loop in update relies on
    // this check: an infinite rate gives a period of 0 and a negative rate a negative one, and
    // adding either would never lift the countdown over the threshold.
    if (!std::isfinite(rate) || rate < 0) {
        alert("I/O channel rate '" + fields[3] + "' must be a finite number of Hz, 0 or more; no channel made");
        return nullptr;
    }
    protocol->set_rate_hz(rate);
    info("  hertz = " + std::to_string(rate));
    // The name is made while the channel is not yet in the list, so it is compared only with
    // channels that were added before.
    protocol->set_name(generateName(name));
    info("  name = " + protocol->get_name());

    const std::string& medium = fields[1];
    if (medium == "serial") {
        if (fields.size() < 6) {
            alert("Too few arguments for serial communications. Usage --" + name + "=serial, (in|out|bi), hertz, device, baudrate");
            return nullptr;
        }
        info("  device = " + fields[4]);
        info("  baud = " + fields[5]);
        // The cast gives null for every other protocol, which then needs no seventh field. For
        // this one the second rate is settled before the serial medium is made.
        if (auto* binary = dynamic_cast<AVAV400WSimB*>(protocol.get())) {
            // The panel GPS's binary channel sends its second-rate messages at the rate after
            // the baud rate, which cannot be above the channel's own.
            if (fields.size() < 7) {
                alert("Missing second hz for AV400WSimB.");
                return nullptr;
            }
            const double hz2 = std::strtod(fields[6].c_str(), nullptr);
            if (!binary->set_second_rate(hz2)) {
                alert("AV400WSimB: the second rate '" + fields[6] + "' must be a finite number of Hz, at most the rate " +
                      fields[3] + "; no channel made");
                return nullptr;
            }
            info("  hz2 = " + fields[6]);
        }
        protocol->set_channel(std::make_unique<KSSerial>(fields[4], fields[5]));
    } else if (medium == "file") {
        if (fields.size() < 5) {
            alert("Too few arguments for file I/O. Usage --" + name + "=file, (in|out), hertz, filename (,repeat)");
            return nullptr;
        }
        info("  file name = " + fields[4]);
        std::string path = fields[4];
        // A relative name is a file of the user's export folder, as the data logger's are,
        // never of whatever folder the simulator was started in.
        const KSPath home = theGlobalState ? theGlobalState->getHomeDir() : KSPath();
        // An absolute name skips the export folder, and so does a relative one when no home folder
        // is known; both then go on as given.
        if (!KSPath::fromUtf8(path).isAbsolute() && !home.isNull()) {
            // Normalising first exposes steps upwards hidden in the middle: "logs/../../x" becomes
            // "../x" and is refused, while "logs/../x" becomes "x" and passes. The test looks at
            // the leading characters only, so a name such as "..data" is refused as well.
            if (KSPath::fromUtf8(path).lexicallyNormal().utf8Str().rfind("..", 0) == 0) {
                alert("File channel \"" + path + "\" refused: a relative name must stay inside " +
                      (home / "Export").utf8Str() + "; no channel made");
                return nullptr;
            }
            path = (home / "Export" / path).utf8Str();
            info("  file = " + path);
        }
        // The check comes after a relative name has been placed in the export folder, so the
        // whitelist judges the full path that will be opened.
        if (fromCommand) {
            // A command may come from any server of the simulator: its files stay inside the
            // folders the whitelist opens for the direction.
            const bool write = fields[2] != "in";
            const KSPath allowed = avValidatePath(path, write);
            if (allowed.isNull()) {
                alert("add-io-channel: access to '" + path + "' is not allowed; no channel made");
                return nullptr;
            }
            // From here on the path the whitelist returned is used, not the one that was asked
            // for, so what was checked is what is opened.
            path = allowed.utf8Str();
        }
        int repeat = 1;
        // The word is looked for in the seventh field. "generic,file,in,10,log,p,repeat" has seven
        // fields and gives -1; with ",3" added the count is 3, and a generic protocol is also told
        // to exit on a write failure.
        if (fields.size() > 6 && fields[6] == "repeat") {
            if (fields.size() == 7) {
                repeat = -1;
            } else {
                repeat = std::atoi(fields[7].c_str());
                if (generic)
                    generic->setExitOnWriteFailure(true);
            }
        }
        protocol->set_channel(std::make_unique<KSFile>(KSPath(path), repeat, 0));
    } else if (medium == "socket") {
        if (fields.size() < 7) {
            alert("Too few arguments for socket communications. Usage --" + name +
                  "=socket, (in|out|bi), hertz, hostname, port, (tcp|udp)");
            return nullptr;
        }
        // The port is checked before the socket object is made, so a refused request leaves no
        // medium behind.
        if (const std::string problem = avChannelPortProblem(fields); !problem.empty()) {
            alert("Socket channel for \"" + name + "\" refused: " + problem);
            return nullptr;
        }
        info("  hostname = " + fields[4]);
        info("  port = " + fields[5]);
        info("  style = " + fields[6]);
        // Negative rates were refused above, so this concerns a rate of 0. It is a warning only:
        // the channel is still made, and update runs it once.
        if (rate <= 0)
            alert("Non-Positive Hz rate may block generic I/O ");
        protocol->set_channel(std::make_unique<KSSocket>(fields[4], fields[5], fields[6]));
    } else {
        alert("Unknown transport medium \"" + medium + "\" for \"" + name + "\"");
        return nullptr;
    }
    return protocol;
}

// Takes the lowest free number, so gaps are filled: with "generic-1" and "generic-3" in the list
// the next name is "generic-2".
std::string AVIO::generateName(const std::string& protocol) const
{
    std::string candidate;
    for (int n = 1; n <= 999; ++n) {
        candidate = protocol + "-" + std::to_string(n);
        bool taken = false;
        for (const auto& p : _channels)
            taken = taken || p->get_name() == candidate;
        if (!taken)
            break;
    }
    return candidate;
}

// The record holds the request text as it was given, not the resolved file path. Recording the
// same name again overwrites both values.
void AVIO::recordChannel(const std::string& name, const std::string& config)
{
    KSPropertyNode* record = avGetNode("/io/channels/" + name, true);
    record->getNode("config", true)->setStringValue(config);
    record->getNode("name", true)->setStringValue(name);
}

void AVIO::removeChannelRecord(const std::string& name)
{
    // Looked up without creating, so removing a channel that was never recorded leaves the
    // property tree untouched.
    if (KSPropertyNode* channels = avGetNode("/io/channels", false))
        if (channels->getChild(name, 0))
            channels->removeChild(name, 0);
}

// Names are compared exactly. The iterator is good only until the list next changes, so it has to
// be used at once.
std::vector<std::unique_ptr<AVProtocol>>::iterator AVIO::findChannel(const std::string& name)
{
    for (auto it = _channels.begin(); it != _channels.end(); ++it)
        if ((*it)->get_name() == name)
            return it;
    return _channels.end();
}

// Looks at the requests as well as the property, so the answer is right even before init has
// worked through them. The test is for a leading "multiplay", and a request for receiving only
// counts too.
bool AVIO::isMultiplayerRequested() const
{
    if (!avGetString("/sim/multiplay/txhost").empty())
        return true;
    if (const std::vector<std::string>* requests = theGlobalState ? theGlobalState->getChannelRequests() : nullptr)
        for (const std::string& r : *requests)
            if (r.rfind("multiplay", 0) == 0)
                return true;
    return false;
}

bool AVIO::addChannelCommand(const KSPropertyNode* arg, KSPropertyNode*)
{
    if (!arg || !arg->getChild("config")) {
        KS_LOG(KS_NETWORK, KS_WARN, "add-io-channel: missing 'config' argument");
        return false;
    }
    const std::string name = arg->getStringValue("name", "");
    const std::string config = arg->getStringValue("config", "");
    // The true marks the request as coming from a command, which brings file names under the
    // whitelist and is passed on to the cockpit boards' request as well.
    AVProtocol* p = addChannelFromConfig(config, true);
    if (!p) {
        KS_LOG(KS_NETWORK, KS_WARN, "add-io-channel: adding channel failed");
        return false;
    }
    if (!name.empty()) {
        // The name becomes part of a property path in recordChannel, so characters that are not
        // allowed there are replaced before it is compared or used.
        const std::string safe = su::makeStringSafeForPropertyName(name);
        if (safe != name)
            KS_LOG(KS_IO, KS_WARN, "add-io-channel: replaced illegal characters: " << name << " -> " << safe);
        if (!safe.empty()) {
            // The new channel is already in the list under its generated name. On a clash it keeps
            // that name and the command still succeeds.
            if (findChannel(safe) == _channels.end()) {
                KS_LOG(KS_IO, KS_INFO, "add-io-channel: setting name to \"" << safe << "\"");
                p->set_name(safe);
            } else {
                KS_LOG(KS_IO, KS_WARN, "add-io-channel: channel name \"" << safe << "\" already exists, using " << p->get_name());
            }
        }
    }
    // Recorded only after the renaming, so the record carries the name under which
    // remove-io-channel will look for the channel.
    recordChannel(p->get_name(), config);
    return true;
}

bool AVIO::removeChannelCommand(const KSPropertyNode* arg, KSPropertyNode*)
{
    if (!arg || !arg->getChild("name"))
        KS_LOG(KS_NETWORK, KS_WARN, "remove-io-channel: missing 'name' argument");
    const std::string name = arg ? arg->getStringValue("name", "") : std::string();
    auto it = findChannel(name);
    if (it == _channels.end()) {
        KS_LOG(KS_NETWORK, KS_WARN, "remove-io-channel: no channel with name:" << name);
        return false;
    }
    // The record goes first, while the name is known to belong to a channel; an unknown name has
    // already returned without touching the tree.
    removeChannelRecord(name);
    if ((*it)->enabled())
        (*it)->close();
    // During a pass the channel may be the very one whose process led here, so it is parked and
    // outlives that call. The erase then takes out the emptied slot, which findChannel and update
    // would otherwise dereference. Outside a pass the erase destroys the channel at once.
    if (_updating > 0)
        _removed.push_back(std::move(*it));
    _channels.erase(it);
    return true;
}
