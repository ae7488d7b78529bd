#pragma once
// AVHTTPClient, the "http" subsystem: the simulator's one HTTP client. Requests handed to
// makeRequest() run side by side and are finished (their callbacks run) by this
// subsystem's update on the main loop, which keeps each request alive until then.
//
// Threads: main thread only.

#include "keelson/io/http_client.hpp"
#include "keelson/structure/subsystem.hpp"

class AVHTTPClient : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "http"; }

    /// Ends what still runs (each request fails as cancelled).
    void shutdown() override;
    /// Advances the transfers without waiting; finished requests get their callbacks.
    void update(double dt) override;

    void makeRequest(const KSSharedPtr<HTTP::Request>& request) { _client.makeRequest(request); }
    HTTP::Client& client() { return _client; }

private:
    HTTP::Client _client;
};
