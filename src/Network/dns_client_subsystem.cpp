/*
 * Registers the DNS client with the subsystem manager's GENERAL group and forwards requests and
 * updates to it; without a client, both calls do nothing.
 */
#include "src/Network/dns_client_subsystem.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<AVDNSClient> registrant(KSSubsystemMgr::GENERAL);
} // namespace

AVDNSClient::AVDNSClient() = default;
AVDNSClient::~AVDNSClient() = default;

void AVDNSClient::init()
{
    if (_initialised)
        return;
    _client = std::make_unique<DNS::Client>();
    _initialised = true;
}

void AVDNSClient::shutdown()
{
    _client.reset();
    // Cleared together with the client, so that a later init() builds a new one.
    _initialised = false;
}

void AVDNSClient::update(double)
{
    if (_client)
        _client->update(0);
}

void AVDNSClient::makeRequest(const KSSharedPtr<DNS::Request>& request)
{
    if (_client)
        _client->makeRequest(request);
}
