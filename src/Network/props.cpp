#include "src/Network/props.hpp"

#include "src/Main/channel_request.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/script_commands.hpp"
#include "src/Main/secret_props.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/net_port.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/socket.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <unordered_map>

namespace su = keelson::strutils;
using aerovane::copyPropertiesShown;
using aerovane::isSecretProperty;
using aerovane::shownValue;

namespace {

constexpr int kLineCapacity = 8192;
constexpr const char* kTerminator = "\r\n";
constexpr const char* kHelp =
    "Valid commands are:\r\n"
    "\r\n"
    "cd <dir>           cd to a directory, '..' to move back\r\n"
    "data               switch to raw data mode\r\n"
    "dump               dump current state (in xml)\r\n"
    "get <var>          show the value of a parameter\r\n"
    "help               show this help message\r\n"
    "ls [<dir>]         list directory\r\n"
    "prompt             switch to interactive mode (default)\r\n"
    "pwd                display your current path\r\n"
    "quit               terminate connection\r\n"
    "run <command>      run built in command\r\n"
    "set <var> <val>    set String <var> to a new <val>\r\n"
    "setb <var> <val>   set Bool <var> to a new <val> only work with the foling value 0, 1, true, false\r\n"
    "setd <var> <val>   set Double <var> to a new <val>\r\n"
    "setf <var> <val>   alias for setd\r\n"
    "seti <var> <val>   set Int <var> to a new <val>\r\n"
    "del <var> <nod>    delete <nod> in <var>\r\n"
    "subscribe <var>\t   subscribe to property changes \r\n"
    "unsubscribe <var>  unscubscribe from property changes (var must be the property name/path used by subscribe)\r\n"
    "ember [EOF <marker>]  execute arbitrary Ember code (simulator must be running with Ember allowed from sockets)\r\n";

KSPropertyNode* root() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

std::string absolutePath(const KSPropertyNode* node)
{
    const std::string p = node->getPath(false);
    return p.empty() ? "/" : p;
}

std::string notFound(const std::string& word) { return "node '" + word + "' not found"; }

// False for a node taken out of the tree or below one taken out: a removed node keeps its
// parent but is marked REMOVED; the children of one that is gone have no parent.
bool inTree(const KSPropertyNode* node)
{
    for (; node->getParent(); node = node->getParent())
        if (node->getAttribute(KSPropertyNode::REMOVED))
            return false;
    return node == root();
}

bool secureMode() { return root()->getBoolValue("/sim/secure-flag", true); }

// Commands that run script code.
bool runsScript(const std::string& command) { return avCommandRunsScript(command); }

} // namespace

std::string getValueTypeString(const KSPropertyNode* node)
{
    if (!node)
        return "unknown";
    switch (node->getType()) {
    case KSPropertyNode::NONE: return "none";
    case KSPropertyNode::BOOL: return "bool";
    case KSPropertyNode::INT: return "int";
    case KSPropertyNode::LONG: return "long";
    case KSPropertyNode::FLOAT: return "float";
    case KSPropertyNode::DOUBLE: return "double";
    case KSPropertyNode::STRING: return "string";
    case KSPropertyNode::UNSPECIFIED: return "unspecified";
    default: return "";
    }
}

// ---- A client ----------------------------------------------------------------------------------

class AVProps::PropsChannel : public keelson::NetChat, public KSPropertyChangeListener
{
public:
    PropsChannel(AVProps* owner, bool local) : keelson::NetChat(4096, 16384), _owner(owner), _local(local)
    {
        setTerminator(kTerminator);
    }
    ~PropsChannel() override
    {
        for (const KSPropertyNode_ptr& node : _subscribed)
            node->removeChangeListener(this);
        _owner->removeChannel(this);
    }

    // A node is listed once however often it changes before the next publication; after
    // its first change a node costs no allocation. The list holds a reference: a child of a
    // subscribed node may be removed from the tree before the publication.
    void valueChanged(KSPropertyNode* node) override
    {
        bool& listed = _dirtyFlags[node];
        if (!listed) {
            listed = true;
            _dirty.emplace_back(node);
        }
    }

    // A node removed from the tree since its change is no longer published.
    void publishChanges()
    {
        if (_dirty.empty())
            return;
        std::string text;
        for (const KSPropertyNode_ptr& node : _dirty) {
            if (!inTree(node.get())) {
                _dirtyFlags.erase(node.get());
                continue;
            }
            text.append(node->getPath(true)).append("=").append(shownValue(node.get())).append(getTerminator());
            _dirtyFlags[node.get()] = false;
        }
        _dirty.clear();
        queue(text);
    }

    /// Moves queued reply text into the output buffer as far as it has room.
    void flushQueue()
    {
        keelson::NetBuffer& out = outputBuffer();
        while (!_queue.empty() && out.freeLength() > 0) {
            std::string& front = _queue.front();
            const int n = std::min(int(front.size() - _queueOffset), out.freeLength());
            out.append(front.data() + _queueOffset, n);
            _queueOffset += size_t(n);
            _queued -= size_t(n);
            if (_queueOffset == front.size()) {
                _queue.pop_front();
                _queueOffset = 0;
            }
        }
    }

    /// What this pass queued (replies, a publication) leaves in this pass, not in the next
    /// one's write event a fifth of a second later; what the socket does not take waits
    /// for that event.
    void sendNow()
    {
        if (isConnected() && !isClosed() && !isWriteBlocked() && (outputBuffer().getLength() > 0 || !_queue.empty()))
            handleWrite();
    }

    bool writable() override { return NetChat::writable() || !_queue.empty(); }
    bool readable() override { return _running == 0 && NetChat::readable(); }
    /// Whether a line of this client is being run (a command or a script on the stack).
    bool isRunning() const { return _running > 0; }

    // A client that sends its lines and then closes its side (a pipe into socat) still gets
    // the replies of the last pass before its end is read.
    void handleRead() override
    {
        if (outputBuffer().getLength() > 0 || !_queue.empty())
            handleWrite();
        if (!isClosed())
            NetChat::handleRead();
    }

    // Sends as much as the socket takes, refilling from the queue, so a large dump does not
    // trickle out 512 bytes a pass.
    void handleWrite() override
    {
        for (;;) {
            // A large reply leaves straight from its queue entry once the buffer is empty.
            keelson::NetBuffer& out = outputBuffer();
            while (out.getLength() == 0 && !_queue.empty() && isConnected()) {
                std::string& front = _queue.front();
                const int sent = NetChannel::send(front.data() + _queueOffset, int(front.size() - _queueOffset));
                if (sent <= 0)
                    return;
                _queueOffset += size_t(sent);
                _queued -= size_t(sent);
                if (_queueOffset == front.size()) {
                    _queue.pop_front();
                    _queueOffset = 0;
                }
                if (isWriteBlocked() || isClosed())
                    return;
            }
            flushQueue();
            if (out.getLength() == 0 || !isConnected()) {
                NetChat::handleWrite();
                return;
            }
            const int sent = NetChannel::send(out.bytes(), out.getLength());
            if (sent <= 0)
                return;
            out.remove(0, sent);
            if (isWriteBlocked() || isClosed())
                return;
        }
    }

protected:
    void collectIncomingData(const char* bytes, int count) override
    {
        if (int(_buffer.size()) + count <= kLineCapacity)
            _buffer.append(bytes, size_t(count));
        else
            _overflow = true;
    }

    // A command may run the main loop while it works (a modal window pumps every subsystem,
    // this server included). Meanwhile the channel reads nothing, so its next lines wait
    // for the command instead of running inside it, and it is not destroyed when its client
    // hangs up: the pass after the command ends does that.
    void foundTerminator() override
    {
        ++_running;
        struct Done {
            int& running;
            ~Done() { --running; }
        } done {_running};
        handleLine();
    }

private:
    void handleLine()
    {
        if (_collectingScript) {
            runScript();
            return;
        }
        const std::string line = _buffer;
        _buffer.clear();
        if (_overflow) {
            _overflow = false;
            queue(std::string("-ERR \"line longer than ") + std::to_string(kLineCapacity) + " bytes refused\"" + kTerminator);
            prompt();
            return;
        }
        KS_LOG(KS_IO, KS_DEBUG, "processing command = \"" << line << "\"");
        const std::vector<std::string> words = su::split(line);
        bool quit = false;
        if (!words.empty()) {
            try {
                quit = command(words);
            } catch (const std::string& text) {
                queue("-ERR \"" + text + "\"" + kTerminator);
            } catch (const ks_throwable& e) {
                queue("-ERR \"" + e.getFormattedMessage() + "\"" + kTerminator);
            } catch (const std::exception& e) {
                queue(std::string("-ERR \"") + e.what() + "\"" + kTerminator);
            }
        }
        if (!quit)
            prompt();
    }

    enum Mode { PROMPT = 0, DATA = 1 };

    // Queued whole; what the output buffer cannot take now waits (up to 16 MiB).
    void queue(const std::string& text) { queue(std::string(text)); }
    void queue(std::string&& text)
    {
        if (text.empty() || isClosed())
            return;
        if (_queue.empty() && outputBuffer().freeLength() >= int(text.size())) {
            outputBuffer().append(text.data(), int(text.size()));
            return;
        }
        if (_queued + text.size() > kMaxQueuedReply) {
            KS_LOG(KS_IO, KS_WARN, "AVProps: reply of " << text.size() << " bytes dropped: more than "
                                                        << (kMaxQueuedReply >> 20) << " MiB wait for the client");
            return;
        }
        _queued += text.size();
        _queue.push_back(std::move(text));
        flushQueue();
    }

    void error(const std::string& message)
    {
        queue(message + getTerminator());
        KS_LOG(KS_NETWORK, KS_ALERT, __FILE__ << ":" << __LINE__ << " in AVProps::PropsChannel::error:" << message);
    }

    void prompt()
    {
        if (_mode != PROMPT || _collectingScript)
            return;
        KSPropertyNode* dir = root()->getNode(_path, false);
        queue((dir ? absolutePath(dir) : std::string("/")) + "> ");
    }

    // The current directory; a removed one falls back to the root with an -ERR line.
    KSPropertyNode* directory()
    {
        KSPropertyNode* dir = nullptr;
        try {
            dir = root()->getNode(_path, false);
        } catch (...) {
        }
        if (!dir) {
            queue("-ERR \"current directory " + _path + " no longer exists; back at /\"" + kTerminator);
            _path = "/";
            dir = root();
        }
        return dir;
    }

    bool commandsAllowed(const std::string& name)
    {
        if (!_local && !root()->getBoolValue("/sim/allow-remote-commands", false)) {
            error("Error:commands are not allowed from remote clients (start with --allow-remote-commands)");
            return false;
        }
        if (runsScript(name) && secureMode()) {
            error("Simulator running in secure mode, Ember execution blocked.");
            return false;
        }
        return true;
    }

    void reply(const std::string& text)
    {
        if (_mode == PROMPT)
            queue(text + kTerminator);
    }

    // True for "quit" and "exit".
    bool command(const std::vector<std::string>& words)
    {
        KSPropertyNode* dir = directory();
        const std::string& cmd = words[0];
        const size_t W = words.size();
        auto at = [&](const std::string& path, bool create) { return dir->getNode(path, create); };
        if (cmd == "ls") {
            KSPropertyNode* d = dir;
            if (W == 2) {
                const std::string p = words[1][0] == '/' ? words[1] : (_path == "/" ? "" : _path) + "/" + words[1];
                d = root()->getNode(p, false);
                if (!d)
                    throw notFound(words[1]);
            }
            for (int i = 0; i < d->nChildren(); ++i) {
                KSPropertyNode* c = d->getChild(i);
                std::string line = c->getDisplayName(true);
                if (c->nChildren() > 0)
                    line += "/";
                else if (_mode == PROMPT)
                    line += " =\t'" + shownValue(c) + "'\t(" + getValueTypeString(c) + ")";
                queue(line + kTerminator);
            }
        } else if (cmd == "dump") {
            KSPropertyNode* d = W == 1 ? dir : at(words[1], false);
            if (!d)
                throw notFound(words[1]);
            // A subtree is written as it stands until the writer comes to a secret or an
            // alias it would write; then the subtree is copied, the secrets masked in the
            // copy, and the copy written instead. What is not written needs no look: the
            // copy leaves it out as well, and the subtree is walked once, not twice.
            const auto shownDiffers = [](const KSPropertyNode* n) { return n->isAlias() || isSecretProperty(n); };
            std::ostringstream xml;
            if (shownDiffers(d) || !writePropertiesUnless(xml, d, false, KSPropertyNode::ARCHIVE, shownDiffers)) {
                const KSPropertyNode_ptr shown = new KSPropertyNode;
                copyPropertiesShown(d, shown.get());
                xml.str(std::string());
                writeProperties(xml, shown.get(), false, KSPropertyNode::ARCHIVE);
            }
            // The line's end goes into the stream: added to the taken text, it could make a
            // copy of a reply of megabytes.
            xml << kTerminator;
            queue(std::move(xml).str());
        } else if (cmd == "cd") {
            if (W == 2) {
                KSPropertyNode* d = at(words[1], false);
                if (!d)
                    throw notFound(words[1]);
                _path = absolutePath(d);
            }
        } else if (cmd == "pwd") {
            queue(absolutePath(dir) + kTerminator);
        } else if (cmd == "get" || cmd == "show") {
            if (W == 2) {
                KSPropertyNode* n = at(words[1], false);
                const std::string value = n ? shownValue(n) : std::string();
                if (_mode == PROMPT)
                    queue(words[1] + " = '" + value + "' (" + getValueTypeString(n) + ")" + kTerminator);
                else
                    queue(value + kTerminator);
            }
        } else if (cmd == "set") {
            if (W >= 2) {
                std::string value;
                for (size_t i = 2; i < W; ++i)
                    value += (i > 2 ? " " : "") + words[i];
                KSPropertyNode* n = at(words[1], true);
                n->setStringValue(value);
                reply(words[1] + " = '" + shownValue(n) + "' (" + getValueTypeString(n) + ")");
            }
        } else if (cmd == "reinit") {
            if (W == 2 && commandsAllowed(cmd)) {
                KSPropertyNode_ptr arg(new KSPropertyNode);
                std::cout << "props: adding subsystem = " << words[1] << std::endl;
                arg->getNode("subsystem", 0, true)->setStringValue(words[1]);
                runCommand("reinit", arg.get(), words[1]);
            }
        } else if (cmd == "run") {
            if (W == 1) {
                reply("no command specified");
            } else if (commandsAllowed(words[1])) {
                KSPropertyNode_ptr arg(new KSPropertyNode);
                fillRunArguments(words, arg.get());
                runCommand(words[1], arg.get(), words[1]);
            }
        } else if (cmd == "quit" || cmd == "exit") {
            close();
            shouldDelete();
            return true;
        } else if (cmd == "data") {
            _mode = DATA;
        } else if (cmd == "prompt") {
            _mode = PROMPT;
        } else if (cmd == "subscribe") {
            subscribe(words);
        } else if (cmd == "unsubscribe") {
            unsubscribe(words);
        } else if (cmd == "ember") {
            beginEmberBlock(words);
        } else if (cmd == "seti" || cmd == "setd" || cmd == "setf") {
            if (W >= 3) {
                KSPropertyNode* n = at(words[1], W == 3);
                if (W == 3) {
                    if (cmd == "seti")
                        n->setIntValue(int(std::strtol(words[2].c_str(), nullptr, 10)));
                    else
                        n->setDoubleValue(std::strtod(words[2].c_str(), nullptr));
                }
                reply(words[1] + " " + words[2] + " (" + getValueTypeString(n) + ")");
            }
        } else if (cmd == "setb") {
            if (W == 3) {
                std::string marker;
                KSPropertyNode* n = nullptr;
                if (words[2] == "false" || words[2] == "0") {
                    n = at(words[1], true);
                    n->setBoolValue(false);
                    marker = " False ";
                } else if (words[2] == "true" || words[2] == "1") {
                    n = at(words[1], true);
                    n->setBoolValue(true);
                    marker = " True ";
                } else {
                    n = at(words[1], false);
                }
                reply(words[1] + marker + " (" + getValueTypeString(n) + ")");
            }
        } else if (cmd == "del") {
            if (W >= 3) {
                if (W == 3)
                    at(words[1], true)->removeChild(words[2], 0);
                reply("Delete " + words[1] + words[2]);
            }
        } else {
            queue(kHelp);
        }
        return false;
    }

    void runCommand(const std::string& name, KSPropertyNode* arg, const std::string& word)
    {
        if (KSCommandMgr::instance()->execute(name, arg, nullptr)) {
            reply("<completed>");
        } else {
            reply("*failed*");
            KS_LOG(KS_NETWORK, KS_ALERT, "Command " << word << " failed.");
        }
    }

    static void fillRunArguments(const std::vector<std::string>& words, KSPropertyNode* arg)
    {
        const std::string& name = words[1];
        const size_t W = words.size();
        auto indexed = [&](const char* child, const char* label) {
            for (size_t i = 2; i < W; ++i) {
                arg->getNode(child, int(i - 2), true)->setStringValue(words[i]);
                std::cout << "props: " << label << " = " << words[i] << std::endl;
            }
        };
        if (name == "reinit") {
            indexed("subsystem", "adding subsystem");
        } else if (name == "set-sea-level-air-temp-degc") {
            indexed("temp-degc", "set-sl command");
        } else if (name == "set-outside-air-temp-degc") {
            indexed("temp-degc", "set-oat command");
        } else if (name == "timeofday") {
            indexed("timeofday", "time of day command");
        } else if (name == "play-audio-message") {
            if (W == 4) {
                arg->setStringValue("path", words[2]);
                arg->setStringValue("file", words[3]);
                std::cout << "props: play audio message = " << words[2] << " " << words[3] << std::endl;
            }
        } else {
            for (size_t i = 2; i < W; ++i) {
                const std::vector<std::string> parts = su::split(words[i], "=");
                if (parts.size() != 2) {
                    KS_LOG(KS_NETWORK, KS_WARN, "malformed argument to Props protocol run:" << words[i]);
                    continue;
                }
                arg->getNode(parts[0], 0, true)->setStringValue(parts[1]);
            }
        }
    }

    bool checkArgs(const std::vector<std::string>& words, size_t n, const std::string& name)
    {
        if (words.size() - 1 >= n)
            return true;
        error("Error:Wrong argument count for:" + name);
        return false;
    }

    void subscribe(const std::vector<std::string>& words)
    {
        if (!checkArgs(words, 1, words[0]))
            return;
        queue(words[0] + " " + words[1] + kTerminator);
        KSPropertyNode* node = root()->getNode(words[1], true);
        if (node->isTied()) {
            error("Error:Tied properties cannot register listeners");
            return;
        }
        node->addChangeListener(this, false);
        _subscribed.push_back(node);
    }

    void unsubscribe(const std::vector<std::string>& words)
    {
        if (!checkArgs(words, 1, words[0]))
            return;
        try {
            if (KSPropertyNode* node = root()->getNode(words[1], false)) {
                node->removeChangeListener(this);
                _dirty.erase(std::remove_if(_dirty.begin(), _dirty.end(),
                                            [node](const KSPropertyNode_ptr& n) { return n.get() == node; }),
                             _dirty.end());
                _dirtyFlags.erase(node);
            }
        } catch (const ks_exception&) {
            error("Error:Listener could not be removed");
        }
    }

    void beginEmberBlock(const std::vector<std::string>& words)
    {
        _marker = words.size() >= 3 && words[1] == "eof" ? words[2] : "##EOF##";
        _collectingScript = true;
        setTerminator(_marker);
    }

    void runScript()
    {
        const std::string script = _buffer;
        _buffer.clear();
        _collectingScript = false;
        setTerminator(kTerminator);
        if (_overflow) {
            _overflow = false;
            error("Error:Ember block longer than " + std::to_string(kLineCapacity) + " bytes refused");
            return;
        }
        if (secureMode()) {
            KS_LOG(KS_IO, KS_ALERT,
                   "Telnet connection trying to run Ember, blocked it.\n"
                   "Run the simulator with --allow-ember-from-sockets to allow this.");
            error("Simulator running in secure mode, Ember execution blocked.");
            return;
        }
        if (!_local && !root()->getBoolValue("/sim/allow-remote-commands", false)) {
            error("Error:commands are not allowed from remote clients (start with --allow-remote-commands)");
            return;
        }
        auto* ember = theGlobalState ? dynamic_cast<AVEmberSys*>(theGlobalState->getSubsystem("ember")) : nullptr;
        if (!ember)
            return;
        std::string output, errors;
        if (!ember->parseAndRun(script, output, errors)) {
            error("Ember error" + errors);
            return;
        }
        if (!output.empty())
            queue(output);
    }

    AVProps* _owner;
    bool _local;
    std::string _buffer;
    bool _overflow = false;
    std::string _path = "/";
    Mode _mode = PROMPT;
    std::vector<KSPropertyNode_ptr> _subscribed;
    // Changed since the last publication, in order of change.
    std::vector<KSPropertyNode_ptr> _dirty;
    std::unordered_map<KSPropertyNode*, bool> _dirtyFlags;
    bool _collectingScript = false;
    std::string _marker;
    std::deque<std::string> _queue;
    size_t _queueOffset = 0;
    size_t _queued = 0;
    int _running = 0;
};

// ---- The server --------------------------------------------------------------------------------

AVProps::AVProps(const std::vector<std::string>& fields)
{
    set_name(fields.empty() ? "props" : fields[0]);
    set_rate_hz(5);
    if (const std::string problem = avChannelPortProblem(fields); !problem.empty())
        throw AVProtocolConfigError("AVProps: " + problem);
    if (fields.size() == 2) {
        _port = *keelson::readPort(fields[1], keelson::PortUse::AnyFree);
    } else if (fields.size() == 7) {
        const long rate = std::strtol(fields[3].c_str(), nullptr, 10);
        if (rate < INT_MIN || rate > INT_MAX) {
            KS_LOG(KS_IO, KS_ALERT, "I/O poll frequency out of range");
        } else {
            KS_LOG(KS_IO, KS_INFO, "Setting I/O poll frequency to " << rate << " Hz");
            set_rate_hz(double(rate));
        }
        if (!fields[4].empty())
            _host = fields[4];
        _port = *keelson::readPort(fields[5], keelson::PortUse::AnyFree);
    } else {
        throw AVProtocolConfigError("AVProps: incorrect number of configuration arguments");
    }
}

AVProps::~AVProps()
{
    if (enabled())
        close();
    NetChannel::close();
    while (!_activeChannels.empty())
        delete _activeChannels.back(); // leaves the list
}

bool AVProps::open()
{
    if (enabled()) {
        KS_LOG(KS_IO, KS_ALERT, "This shouldn't happen, but the channel is already in use, ignoring");
        return false;
    }
    if (!NetChannel::open()) {
        KS_LOG(KS_IO, KS_ALERT, "AVProps: Failed to open network socket.");
        return false;
    }
    if (const int n = bind(_host, _port); n != 0) {
        KS_LOG(KS_IO, KS_ALERT, "AVProps: Failed to open port #" << _port << " - the port is already used (error " << n << ").");
        return false;
    }
    if (const int n = listen(5); n != 0) {
        KS_LOG(KS_IO, KS_ALERT, "AVProps: Failed to listen on port #" << _port << "(error " << n << ").");
        return false;
    }
    _poller.addChannel(this);
    KS_LOG(KS_IO, KS_INFO, "Props server started on port " << boundPort());
    keelson::warnIfReachable("props server", _host, boundPort(), "read and write the property tree");
    set_enabled(true);
    return true;
}

bool AVProps::process()
{
    _poller.poll(0);
    // A client that hung up goes now; its queued output can never leave. One whose command
    // is running this pass from inside goes after the command returns.
    for (size_t i = 0; i < _activeChannels.size();) {
        PropsChannel* c = _activeChannels[i];
        if (c->isClosed() && !c->isMarkedForDeletion() && !c->isRunning()) {
            delete c; // leaves the list
            continue;
        }
        ++i;
    }
    for (PropsChannel* c : std::vector<PropsChannel*>(_activeChannels)) {
        c->publishChanges();
        c->flushQueue();
        c->sendNow();
    }
    return true;
}

bool AVProps::close()
{
    KS_LOG(KS_IO, KS_INFO, "closing AVProps");
    // A client whose command closed the server (remove-io-channel) is destroyed with the
    // server, after the command.
    for (PropsChannel* c : std::vector<PropsChannel*>(_activeChannels)) {
        c->close();
        if (!c->isRunning())
            delete c;
    }
    set_enabled(false);
    return true;
}

void AVProps::handleAccept()
{
    keelson::IPAddress peer;
    const int handle = accept(&peer);
    if (handle < 0)
        return;
    const char* host = peer.getHost();
    KS_LOG(KS_IO, KS_INFO, "Props server accepted connection from " << (host ? host : "?") << ":" << peer.getPort());
    const bool local = host && std::string(host).rfind("127.", 0) == 0;
    // A pass's replies leave in one or two writes; held back until the client acknowledged
    // the last (after a dump, its acknowledgements come late), a publication waited 40 ms.
    keelson::platform::socketSetNoDelay(handle);
    auto* channel = new PropsChannel(this, local);
    channel->setHandle(handle, true);
    _poller.addChannel(channel);
    _activeChannels.push_back(channel);
}

void AVProps::removeChannel(PropsChannel* channel)
{
    for (auto it = _activeChannels.begin(); it != _activeChannels.end(); ++it)
        if (*it == channel) {
            _activeChannels.erase(it);
            return;
        }
    KS_LOG(KS_IO, KS_WARN, "AVProps::removeChannel: unknown channel");
}
