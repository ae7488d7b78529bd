/*
 * Owns the HTTP client between init and shutdown and lends it to the package root as a bare
 * pointer. Requests come in through makeRequest and advance only when update pumps the client.
 * Because the root holds no ownership, every path that destroys the client goes through
 * dropClient, which takes the pointer back first. The catalogue getters read their properties at
 * each call, so a changed property counts from the next call on.
 */
#include "src/Network/http_client.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/option_handlers.hpp"
#include "src/Network/package_scripting.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/io/untar.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/root.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>

namespace {

KSSubsystemMgr::Registrant<AVHTTPClient> registrant(KSSubsystemMgr::GENERAL, {{"ember", 0}});

constexpr const char* kProxyHost = "/sim/presets/proxy/host";
constexpr const char* kProxyPort = "/sim/presets/proxy/port";
constexpr const char* kDefaultCatalogIdProperty = "/sim/package-system/default-catalog/id";
constexpr const char* kDefaultCatalogUrlProperty = "/sim/package-system/default-catalog/url";
constexpr const char* kFallbackCatalogUrlProperty = "/sim/package-system/default-catalog/fallback-url";

// Null while there is no global state, as may be the case early or late in the program, so callers
// test the result.
KSSharedPtr<pkg::Root> packageRoot() { return theGlobalState ? theGlobalState->getPackageRoot() : nullptr; }

} // namespace

// Keeps this file's registration in a program linked against the library.
extern "C" void av_link_network_http_client() {}

AVHTTPClient::AVHTTPClient() = default;

// Covers an object destroyed without shutdown; after a shutdown there is no client left and
// dropClient returns at once.
AVHTTPClient::~AVHTTPClient() { dropClient(); }

// The extraction limits are set before the root refreshes. Negative settings count as 0, and the
// megabyte limit is shifted by 20 bits into bytes: 2 becomes 2097152.
void AVHTTPClient::init()
{
    if (_initialised)
        return;
    // A client can be left here only when an earlier init threw before setting its flag; it is
    // taken from the root before being replaced.
    dropClient();
    _client = std::make_unique<HTTP::Client>();
    // What downloaded archives may write, for every extractor of the program.
    keelson::ArchiveExtractor::setDefaultBounds(
        uint64_t(std::max(avGetInt("/sim/archives/max-expansion-ratio", 0), 0)),
        uint64_t(std::max(avGetInt("/sim/archives/max-extracted-mb", 0), 0)) << 20);

    const std::string host = avGetString(kProxyHost, "");
    const int port = avGetInt(kProxyPort, 0);
    const std::string auth = avGetString(kProxyAuthenticationProperty, "");
    if (!host.empty()) {
        _client->setProxy(host, port, auth);
        KS_LOG(KS_IO, KS_INFO,
               "http: through the proxy " << host << ":" << port << (auth.empty() ? "" : " with credentials"));
    }

    if (KSSharedPtr<pkg::Root> root = packageRoot()) {
        // The root needs the client before refresh, and the proxy is already set by then, so the
        // refresh's requests can use both.
        root->setHTTPClient(_client.get());
        root->refresh(true);
    }
    _initialised = true;
}

void AVHTTPClient::postinit() { avInitPackageScripting(); }

void AVHTTPClient::shutdown()
{
    dropClient();
    _initialised = false;
}

// A root that holds some other client is left as it is; only a pointer to this object's client is
// cleared.
void AVHTTPClient::dropClient()
{
    if (!_client)
        return;
    // The root must not go on using a client that is about to go: its requests wait again.
    if (KSSharedPtr<pkg::Root> root = packageRoot(); root && root->getHTTPClient() == _client.get())
        root->setHTTPClient(nullptr);
    _client.reset();
}

void AVHTTPClient::update(double)
{
    if (!_client)
        return;
    try {
        _client->update(0);
    } catch (const std::exception& e) {
        KS_LOG(KS_IO, KS_ALERT, "http: a request's callback failed: " << e.what());
    }
}

void AVHTTPClient::makeRequest(const KSSharedPtr<HTTP::Request>& request)
{
    if (!request)
        return;
    if (!_client) {
        // Without a client the request is failed at once, so that its owner gets an outcome
        // instead of waiting for an update that would never serve it.
        request->setFailure(7, "the HTTP client is not running");
        return;
    }
    _client->makeRequest(request);
}

std::string AVHTTPClient::defaultCatalogId() const { return avGetString(kDefaultCatalogIdProperty, kDefaultCatalogId); }

std::string AVHTTPClient::defaultCatalogUrl() const
{
    return avGetString(kDefaultCatalogUrlProperty, kDefaultCatalogUrl);
}

std::string AVHTTPClient::fallbackCatalogUrl() const
{
    return avGetString(kFallbackCatalogUrlProperty, kDefaultCatalogUrl);
}

bool AVHTTPClient::hasDefaultCatalog() const
{
    KSSharedPtr<pkg::Root> root = packageRoot();
    const std::string id = defaultCatalogId();
    // An empty id answers false without asking the root.
    return root && !id.empty() && root->getCatalogById(id);
}
