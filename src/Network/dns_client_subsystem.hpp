#pragma once
// "dns": owns the simulator's shared DNS client and pumps it once per frame without
// waiting. The multiplayer server lookup hands it its SRV and TXT queries.
//
// Threads: main thread only.

#include "keelson/io/dns_client.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>

class AVDNSClient : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "dns"; }

    AVDNSClient();
    ~AVDNSClient() override;

    /// Creates the client once; a second init keeps it.
    void init() override;
    void postinit() override {}
    /// Drops the client and the queries still pending in it.
    void shutdown() override;
    /// Reads the answers that arrived; never waits.
    void update(double dt) override;

    /// Only between init and shutdown.
    void makeRequest(const KSSharedPtr<DNS::Request>& request);
    DNS::Client* client() const { return _client.get(); }

private:
    bool _initialised = false;
    std::unique_ptr<DNS::Client> _client;
};
