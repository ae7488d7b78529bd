/*
 * Runs the simulator's web server inside its update loop. init() turns the configuration into
 * prefix handlers, name lists and server options, and then starts the listening layer, which calls
 * back into this object whenever update() polls it. A plain request passes the host check, the
 * handler lookup and, for writes, the origin check before its handler fills a response; a handler
 * that is not done is continued through poll(). Websocket callbacks pass messages to an object
 * chosen by path. State of a connection lives in the layer's user data slot, so the server must go
 * before the handlers and the observer it reaches.
 */
#include "src/Network/http/httpd.hpp"

#include "src/Main/av_props.hpp"
#include "src/Network/http/flight_history_uri_handler.hpp"
#include "src/Network/http/json_uri_handler.hpp"
#include "src/Network/http/mirror_websocket.hpp"
#include "src/Network/http/navdb_uri_handler.hpp"
#include "src/Network/http/pkg_uri_handler.hpp"
#include "src/Network/http/property_change_websocket.hpp"
#include "src/Network/http/property_uri_handler.hpp"
#include "src/Network/http/run_uri_handler.hpp"
#include "src/Network/http/screenshot_uri_handler.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace aerovane::http {

namespace {

const std::string kServerName = std::string("Aerovane/") + VANESIM_VERSION + " keelson-http/1";

// The comparison is exact and case-sensitive, so an unknown method, or "get" in lower case, counts
// as a write and has to pass the origin check.
bool isWrite(const std::string& method)
{
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// Any other text is false, including an empty one or one with surrounding blanks: "YES" gives
// true, " yes" gives false.
bool textIsTrue(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text == "yes" || text == "true" || text == "1" || text == "on";
}

// Blanks around items and empty items are dropped: "a, b,,c " gives "a", "b", "c", and an empty
// setting gives an empty list rather than a list with one empty entry.
std::vector<std::string> commaList(const std::string& text)
{
    std::vector<std::string> items;
    for (const std::string& piece : keelson::strutils::split(text, ","))
        if (const std::string item = keelson::strutils::strip(piece); !item.empty())
            items.push_back(item);
    return items;
}

// Copies everything, the body included, which is why request() calls it only after a handler has
// been found.
HTTPRequest requestFrom(const KSHttpConnection& kit)
{
    HTTPRequest request;
    request.method = kit.method();
    request.uri = kit.path(); // decoded once by the layer; never again
    request.httpVersion = kit.httpVersion();
    request.queryString = kit.query();
    request.remoteAddress = kit.remoteAddress();
    request.remotePort = kit.remotePort();
    request.localAddress = kit.localAddress();
    request.localPort = kit.localPort();
    request.content = kit.body();
    // Parameters come from the query string alone; a form sent in the body stays unparsed in
    // content.
    request.parameters = parseQuery(kit.query());
    // Assignment by name means that a header sent twice keeps its last value.
    for (const KSHttpConnection::Header& header : kit.headers())
        request.headers[header.name] = header.value;
    return request;
}

// The server's side of a connection, kept in the layer's slot of that connection.
class ServerConnection : public Connection, public KSHttpConnectionData
{
public:
    // Callbacks that use the connection call this first, so that anything a handler or websocket
    // writes goes to the layer object of the current call.
    void record(KSHttpConnection& kit) { _kit = &kit; }
    void write(const char* data, std::size_t length) override
    {
        // Until record() has run there is nowhere to write, and the data is dropped without an
        // error; the two methods below do the same.
        if (_kit)
            _kit->sendData(data, length);
    }
    void setStatus(int code) override
    {
        if (_kit)
            _kit->sendStatus(code);
    }
    void addHeader(const std::string& name, const std::string& value) override
    {
        if (_kit)
            _kit->sendHeader(name, value);
    }

protected:
    // Borrowed from the layer, never deleted here.
    KSHttpConnection* _kit = nullptr;
};

// Remembers which handler took the request, so that poll() continues an unfinished reply with the
// same one instead of searching by path again.
class RegularConnection : public ServerConnection
{
public:
    // A counted reference: the handler stays alive for this connection even after the server's own
    // list is cleared.
    KSSharedPtr<URIHandler> handler;
};

class WebsocketConnection : public ServerConnection
{
public:
    // Closing in the destructor covers each way the layer's slot can be emptied or refilled. The
    // websocket member is destroyed only after this body, so close() still runs on a live object.
    ~WebsocketConnection() override
    {
        if (websocket)
            websocket->close();
    }
    // Stays null when the path names no known websocket; the callbacks test for that.
    std::unique_ptr<Websocket> websocket;
};

// Made on the stack for a single callback, since it holds a bare reference to the layer's
// connection; a websocket must not keep it after the call returns.
class LayerWebsocketWriter : public WebsocketWriter
{
public:
    explicit LayerWebsocketWriter(KSHttpConnection& kit) : _kit(kit) {}
    int writeFrame(int opcode, const char* data, std::size_t length) override
    {
        _kit.websocketWrite(opcode, data, length);
        return int(length);
    }

private:
    KSHttpConnection& _kit;
};

// The name and the port of a Host header ("name:port", "[v6]:port", or a name alone for
// port 80); false when it is not of that form.
bool splitHost(const std::string& host, std::string& name, int& port)
{
    // On false, name and port may already be partly written, so callers must ignore them.
    std::string portText;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        // The brackets are cut off so that the name compares equal to a plain address:
        // "[::1]:8080" gives "::1" and port text "8080".
        name = host.substr(1, close - 1);
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':')
                return false;
            portText = host.substr(close + 2);
        }
    } else {
        const std::size_t colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string::npos)
            portText = host.substr(colon + 1);
        // A second colon outside brackets means a bare IPv6 address, where name and port cannot be
        // told apart: "fe80::1" would split into "fe80" and ":1", and is rejected.
        if (portText.find(':') != std::string::npos)
            return false;
    }
    if (name.empty())
        return false;
    // "localhost" means port 80, but "localhost:" announces a port and gives none, so it fails.
    // back() needs a non-empty host, which the name check above ensures.
    if (portText.empty()) {
        port = 80;
        return host.back() != ':';
    }
    // At most five digits keeps atoi from overflowing; the largest value, 99999, is then rejected
    // by the range test below, as is 0.
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    port = std::atoi(portText.c_str());
    return port > 0 && port <= 65535;
}

// Applied both to the configured host names and to the one in a request, so that their comparison
// ignores case.
std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The cast fails for an empty slot and also for state of the other kind, so a connection that
// served plain requests and then becomes a websocket has its old state replaced. The layer owns
// the object; the returned pointer is valid only until the slot is set again.
template <class T>
T* connectionOf(KSHttpConnection& kit)
{
    if (auto* existing = dynamic_cast<T*>(kit.userData())) {
        existing->record(kit);
        return existing;
    }
    auto made = std::make_unique<T>();
    // Taken before the move below, which leaves `made` empty.
    T* connection = made.get();
    connection->record(kit);
    kit.setUserData(std::move(made));
    return connection;
}

} // namespace

KeelsonHttpd::KeelsonHttpd() : KeelsonHttpd(avGetNode("/sim/http", true)) {}

KeelsonHttpd::KeelsonHttpd(KSPropertyNode* configuration) : _configuration(configuration) {}

// Resetting in the body matters: members are destroyed in reverse order of declaration, so the
// observer and the handlers would otherwise be gone before the server makes its last calls.
KeelsonHttpd::~KeelsonHttpd()
{
    _server.reset(); // its close calls reach the handlers and the observer
}

KSSharedPtr<KeelsonHttpd> KeelsonHttpd::create(KSPropertyNode* configuration)
{
    // With no port configured there is no server at all; the default port in readOptions() matters
    // only for an object built directly through a constructor.
    if (!configuration || !*configuration->getStringValue("options/listening-port", ""))
        return {};
    return new KeelsonHttpd(configuration);
}

void KeelsonHttpd::addHandlers()
{
    // A second init() starts from an empty list instead of adding each handler twice.
    _handlers.clear();
    const KSPropertyNode* handlers = _configuration->getChild("uri-handler");
    if (!handlers)
        return;
    // This order, not the order in the configuration, decides between overlapping prefixes,
    // because findUriHandler() takes the first match. With "property" at "/p" and "pkg" at
    // "/pkg/", the path "/pkg/x" goes to the property handler.
    static const char* const keys[] = {"screenshot", "property", "json", "pkg", "flighthistory", "run", "navdb"};
    for (const char* key : keys) {
        const std::string uri = handlers->getStringValue(key, "");
        if (uri.empty())
            continue;
        if (std::string(key) == "json") {
            KS_LOG(KS_NETWORK, KS_INFO, "httpd: adding json uri handler at " << uri);
            _handlers.push_back(new JsonUriHandler(uri));
        } else if (std::string(key) == "property") {
            KS_LOG(KS_NETWORK, KS_INFO, "httpd: adding property uri handler at " << uri);
            _handlers.push_back(new PropertyUriHandler(uri));
        } else if (std::string(key) == "screenshot") {
            KS_LOG(KS_NETWORK, KS_INFO, "httpd: adding screenshot uri handler at " << uri);
            _handlers.push_back(new ScreenshotUriHandler(uri));
        } else if (std::string(key) == "flighthistory") {
            KS_LOG(KS_NETWORK, KS_INFO, "httpd: adding flighthistory uri handler at " << uri);
            _handlers.push_back(new FlightHistoryUriHandler(uri));
        } else if (std::string(key) == "run") {
            KS_LOG(KS_NETWORK, KS_INFO, "httpd: adding run uri handler at " << uri);
            _handlers.push_back(new RunUriHandler(uri));
        } else if (std::string(key) == "pkg") {
            KS_LOG(KS_NETWORK, KS_INFO, "httpd: adding pkg uri handler at " << uri);
            _handlers.push_back(new PkgUriHandler(uri));
        } else if (std::string(key) == "navdb") {
            KS_LOG(KS_NETWORK, KS_INFO, "httpd: adding navdb uri handler at " << uri);
            _handlers.push_back(new NavdbUriHandler(uri));
        } else {
            KS_LOG(KS_NETWORK, KS_WARN, "httpd: no " << key << " uri handler in this build; " << uri << " is served as files");
        }
    }
}

KSHttpServerOptions KeelsonHttpd::readOptions() const
{
    KSHttpServerOptions options;
    options.serverName = kServerName;
    const KSPropertyNode* node = _configuration->getChild("options");
    auto text = [node](const char* key, const char* fallback) {
        return std::string(node ? node->getStringValue(key, fallback) : fallback);
    };
    const std::string dataFolder = avGetString("/sim/av-root");

    // A missing setting means the data folder itself. A relative one is taken below it, so "web"
    // becomes "<data folder>/web"; an absolute one is used as it stands.
    std::string root = node && node->getNode("document-root") ? text("document-root", "") : dataFolder;
    if (root.empty() || root.front() != '/')
        root = dataFolder + "/" + root;
    options.documentRoot = root;
    options.listeningPort = keelson::strutils::strip(text("listening-port", "8080"));

    // The user's entries come first and the built-in ones are appended, and the list keeps that
    // order.
    std::vector<std::string> entries;
    if (const std::string user = text("url-rewrites", ""); !user.empty())
        entries = keelson::strutils::split(user, ",");
    // A built-in folder that is not known yet is left out rather than mapped to "/".
    for (const auto& [prefix, folder] : {std::pair<const char*, std::string>{"/aircraft-dir/", avGetString("/sim/aircraft-dir")},
                                         {"/av-home/", avGetString("/sim/av-home")},
                                         {"/av-root/", dataFolder}})
        if (!folder.empty())
            entries.push_back(prefix + std::string("=") + folder + "/");
    for (const std::string& entry : entries) {
        const std::vector<std::string> sides = keelson::strutils::split(entry, "=");
        // Exactly one "=" is required. "/docs/=Docs" maps "/docs/" to "Docs" below the data
        // folder, while "/docs/=a=b" has three sides and is skipped with a warning.
        if (sides.size() != 2) {
            KS_LOG(KS_NETWORK, KS_WARN, "invalid entry '" << entry << "' in url-rewrites ignored.");
            continue;
        }
        const std::string target = KSPath(sides[1]).isAbsolute() ? sides[1] : dataFolder + "/" + sides[1];
        options.rewrites.emplace_back(sides[0], target);
    }

    options.directoryListing = textIsTrue(text("enable-directory-listing", "no"));
    // Milliseconds above 0 and below a day; anything else keeps the default.
    auto milliseconds = [&text](const char* key, int fallback) {
        // strtol stops at the first character that is not a digit, so "250ms" gives 250. Empty
        // text leaves end at the start and yields the fallback; a number too large for long is
        // clamped to its limit, which the upper bound then rejects.
        const std::string value = text(key, "");
        char* end = nullptr;
        const long ms = std::strtol(value.c_str(), &end, 10);
        return end != value.c_str() && ms > 0 && ms < 86400000 ? int(ms) : fallback;
    };
    options.idleTimeoutMs = milliseconds("idle-timeout-ms", 30000);
    options.headTimeoutMs = milliseconds("head-timeout-ms", 5000);
    options.indexFiles = commaList(text("index-files", "index.html"));
    for (const std::string& item : commaList(text("extra-mime-types", ""))) {
        // Only the first "=" separates, so a type may contain more of them. Rejecting position 0
        // also guarantees a non-empty extension for the front() call below: "GLTF=model/gltf+json"
        // is stored under ".gltf".
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos || equals == 0) {
            KS_LOG(KS_NETWORK, KS_WARN, "invalid entry '" << item << "' in extra-mime-types ignored.");
            continue;
        }
        std::string extension = item.substr(0, equals);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        options.extraMimeTypes[extension.front() == '.' ? extension : "." + extension] = item.substr(equals + 1);
    }
    options.accessLogFile = text("access-log-file", "");
    return options;
}

// Handlers and lists are ready before the server starts, so the first polled request already meets
// the complete rules. When listening fails the object stays usable without a server: update() and
// hostAllowed() both test for null.
void KeelsonHttpd::init()
{
    addHandlers();
    _allowedOrigins = commaList(_configuration->getStringValue("options/allowed-origins", ""));
    _allowedHosts.clear();
    for (const std::string& host : commaList(_configuration->getStringValue("options/allowed-hosts", "")))
        _allowedHosts.push_back(lowerCase(host));
    const KSHttpServerOptions options = readOptions();
    if (ksLogStream().wouldLog(KS_NETWORK, KS_INFO)) {
        std::string rewrites;
        for (const auto& [prefix, folder] : options.rewrites)
            rewrites += (rewrites.empty() ? "" : ",") + prefix + "=" + folder;
        KS_LOG(KS_NETWORK, KS_INFO, "starting httpd with these options:\n  > listening-port: '" << options.listeningPort
               << "'\n  > document-root: '" << options.documentRoot << "'\n  > url-rewrites: '" << rewrites
               << "'\n  > enable-directory-listing: '" << (options.directoryListing ? "yes" : "no")
               << "'\n  > idle-timeout-ms: '" << options.idleTimeoutMs << "'\n  > head-timeout-ms: '"
               << options.headTimeoutMs << "'\n  > index-files: '"
               << keelson::strutils::join(options.indexFiles, ",") << "'\n  > access-log-file: '"
               << options.accessLogFile << "'\nend of httpd options.");
    }
    // The server keeps calling this object through its private handler base, so it must not
    // outlive it.
    _server = std::make_unique<KSHttpServer>(static_cast<KSHttpHandler&>(*this), options);
    std::string error;
    if (!_server->start(&error)) {
        KS_LOG(KS_NETWORK, KS_ALERT, "httpd: " << error << "; the server is not running");
        _server.reset();
        _configuration->setBoolValue("running", false);
        return;
    }
    const std::string where = _server->address() + ":" + std::to_string(_server->port());
    if (_server->reachableFromOtherMachines())
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: listening on " << where
               << ": other machines can reach this server and read and write the property tree");
    else
        KS_LOG(KS_NETWORK, KS_INFO, "httpd: listening on " << where);
    _configuration->setBoolValue("running", true);
}

void KeelsonHttpd::unbind()
{
    _configuration->setBoolValue("running", false);
    // The server goes first, because closing its connections closes websockets that were given a
    // pointer to the observer cleared below.
    _server.reset();
    _handlers.clear();
    _observer.clear();
}

void KeelsonHttpd::update(double)
{
    // Comparing before the poll lets websockets see this update's changes during it, and clearing
    // afterwards keeps a change from being reported again in the next update.
    _observer.detectChanges();
    if (_server)
        _server->poll();
    _observer.clearChanges();
}

KSSharedPtr<URIHandler> KeelsonHttpd::findUriHandler(const std::string& path) const
{
    // A plain text prefix, not a path segment: a handler at "/json" also takes "/jsonx". An empty
    // prefix would match every path, hence the extra test.
    for (const auto& handler : _handlers)
        if (!handler->getUri().empty() && path.compare(0, handler->getUri().size(), handler->getUri()) == 0)
            return handler;
    return {};
}

std::unique_ptr<Websocket> KeelsonHttpd::createWebsocket(const std::string& path)
{
    if (path.rfind("/PropertyListener", 0) == 0)
        return std::make_unique<PropertyChangeWebsocket>(&_observer);
    // The rest of the path is passed without a leading slash: "/PropertyTreeMirror/sim/model"
    // mirrors "sim/model".
    if (static const std::string mirror = "/PropertyTreeMirror/"; path.rfind(mirror, 0) == 0)
        return std::make_unique<MirrorPropertyTreeWebsocket>(path.substr(mirror.size()), 100, _mirrorClock);
    KS_LOG(KS_NETWORK, KS_WARN, "httpd: unhandled websocket uri: " << path);
    return {};
}

bool KeelsonHttpd::originListed(const std::string& origin) const
{
    // Entries must equal the header exactly, scheme and port included; "*" is no wildcard here.
    return std::find(_allowedOrigins.begin(), _allowedOrigins.end(), origin) != _allowedOrigins.end();
}

bool KeelsonHttpd::originAllowed(const KSHttpConnection& connection) const
{
    const std::string origin = connection.header("Origin");
    if (origin.empty())
        return true; // not sent by a browser page
    const std::string host = connection.header("Host");
    return (!host.empty() && origin == "http://" + host) || originListed(origin);
}

bool KeelsonHttpd::hostAllowed(const KSHttpConnection& connection) const
{
    const std::string host = connection.header("Host");
    if (host.empty())
        return true; // not sent by a browser (HTTP/1.0 scripts)
    std::string name;
    int port = 0;
    // A Host without a port stands for 80, so plain "localhost" is refused by a server reached on
    // 8080.
    if (!splitHost(host, name, port) || port != connection.localPort())
        return false;
    name = lowerCase(name);
    if (name == "localhost" || name == connection.localAddress() || (_server && name == _server->address()))
        return true;
    // The port has been split off by now, so entries are bare names such as "sim.lan", without
    // ":8080".
    if (std::find(_allowedHosts.begin(), _allowedHosts.end(), name) != _allowedHosts.end())
        return true;
    return KSHttpServer::isLoopbackAddress(name);
}

// True means refused. Nothing is sent from here: request() writes its own 403, and websocketOpen()
// reports the refusal by returning false.
bool KeelsonHttpd::refuseForeignHost(KSHttpConnection& kit)
{
    if (hostAllowed(kit))
        return false;
    KS_LOG(KS_NETWORK, KS_WARN, "httpd: refused " << kit.method() << " " << kit.path() << " for host '"
           << kit.header("Host") << "': not a name of this server (options/allowed-hosts lists others)");
    return true;
}

KSHttpHandler::Result KeelsonHttpd::request(KSHttpConnection& kit)
{
    KS_LOG(KS_NETWORK, KS_DEBUG, "RegularConnection::request for " << kit.path());
    // A page of a name that now points at this machine must not reach anything here.
    if (refuseForeignHost(kit)) {
        static const std::string text = "this server answers only for its own names\n";
        kit.sendStatus(403);
        kit.sendHeader("Content-Type", "text/plain; charset=utf-8");
        kit.sendHeader("Server", kServerName);
        kit.sendData(text.data(), text.size());
        return Finished;
    }
    KSSharedPtr<URIHandler> handler = findUriHandler(kit.path());
    if (!handler)
        return NotHandled; // a static file: nothing of the request is copied
    RegularConnection* connection = connectionOf<RegularConnection>(kit);
    connection->handler = handler;
    const HTTPRequest request = requestFrom(kit);

    HTTPResponse response;
    response.headers["Server"] = kServerName;
    response.headers["Connection"] = "keep-alive";
    response.headers["Cache-Control"] = "no-cache";
    response.headers["Date"] = KSHttpServer::httpDateNow();
    // Stays true for a refused write, so that reply is complete at once and never reaches poll().
    bool done = true;
    if (isWrite(request.method) && !originAllowed(kit)) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: refused " << request.method << " " << request.uri << " from origin "
               << kit.header("Origin"));
        response.statusCode = 403;
        response.headers["Content-Type"] = "application/json; charset=UTF-8";
        response.content = "{}";
    } else {
        done = connection->handler->handleRequest(request, response, *connection);
    }

    // Cross-origin reads and writes are granted only to the listed origins.
    if (auto it = response.headers.find("Access-Control-Allow-Origin"); it != response.headers.end()) {
        const std::string origin = kit.header("Origin");
        if (!origin.empty() && originListed(origin)) {
            it->second = origin;
            // The reply now depends on who asked, so caches must keep one copy per origin.
            response.headers["Vary"] = "Origin";
        } else {
            it->second.clear();
        }
    }

    kit.sendStatus(response.statusCode);
    for (const auto& [name, value] : response.headers)
        if (!name.empty() && !value.empty())
            kit.sendHeader(name, value);
    // A finished reply calls sendData even with zero bytes, whereas an unfinished one with no
    // content yet sends only status and headers and leaves the body to later polls.
    if (done || !response.content.empty()) {
        KS_LOG(KS_NETWORK, KS_DEBUG, "RegularConnection::request() responding " << response.content.size()
               << " Bytes, done=" << (done ? 1 : 0));
        kit.sendData(response.content.data(), response.content.size());
    }
    return done ? Finished : More;
}

KSHttpHandler::Result KeelsonHttpd::poll(KSHttpConnection& kit)
{
    // A bare cast instead of connectionOf(), so that polling never creates state; without a
    // remembered handler there is nothing left to continue.
    auto* connection = dynamic_cast<RegularConnection*>(kit.userData());
    if (!connection || !connection->handler)
        return Finished;
    connection->record(kit);
    return connection->handler->poll(*connection) ? Finished : More;
}

bool KeelsonHttpd::websocketOpen(KSHttpConnection& kit)
{
    if (refuseForeignHost(kit))
        return false;
    // Checked for every handshake, since a handshake is a GET and isWrite() would let it through.
    if (!originAllowed(kit)) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: refused websocket " << kit.path() << " from origin " << kit.header("Origin"));
        return false;
    }
    WebsocketConnection* connection = connectionOf<WebsocketConnection>(kit);
    KS_LOG(KS_NETWORK, KS_INFO, "WebsocketConnection::connect for " << kit.path());
    // An unknown path leaves this null yet the handshake is still accepted; each later message is
    // then logged and dropped.
    if (!connection->websocket)
        connection->websocket = createWebsocket(kit.path());
    return true;
}

KSHttpHandler::Result KeelsonHttpd::websocketMessage(KSHttpConnection& kit, int, const std::string& payload)
{
    WebsocketConnection* connection = connectionOf<WebsocketConnection>(kit);
    HTTPRequest request = requestFrom(kit);
    // The request is rebuilt for each message from the connection's path, query and headers, with
    // the message text in place of the body. The opcode is ignored, so text and binary frames are
    // treated alike.
    request.content = payload;
    KS_LOG(KS_NETWORK, KS_DEBUG, "WebsocketConnection::request for " << request.uri);
    if (!connection->websocket) {
        KS_LOG(KS_NETWORK, KS_ALERT, "httpd: unhandled websocket uri: " << request.uri);
        return More;
    }
    LayerWebsocketWriter writer(kit);
    connection->websocket->handleRequest(request, writer);
    return More;
}

void KeelsonHttpd::websocketPoll(KSHttpConnection& kit)
{
    auto* connection = dynamic_cast<WebsocketConnection*>(kit.userData());
    if (!connection || !connection->websocket)
        return;
    connection->record(kit);
    LayerWebsocketWriter writer(kit);
    connection->websocket->poll(writer);
}

void KeelsonHttpd::close(KSHttpConnection& kit)
{
    // Recorded through the common base, so either kind of connection has a current layer object
    // while its state is torn down by the next statement.
    if (auto* connection = dynamic_cast<ServerConnection*>(kit.userData()))
        connection->record(kit);
    kit.setUserData(nullptr); // a websocket connection closes its websocket as it goes
}

} // namespace aerovane::http
