#pragma once
// AVHTTPClient, the "http" subsystem: owns the simulator's one HTTP client, sets its proxy
// from /sim/presets/proxy, hands it to the package root (which then refreshes every
// catalogue) and pumps it once per frame without waiting. Its post-initialisation builds
// the scripts' package module "pkg".
//
// init is safe to call more than once: only the first call after construction or after
// shutdown makes a client. shutdown takes the client from the package root before
// destroying it, with whatever transfers it still holds (they fail as cancelled).
//
// The proxy credentials are handed to the client and nowhere else: never logged, and the
// property servers show them as "***".
//
// Threads: main thread only; every request's callbacks run inside update.

#include "src/Main/http_service.hpp"

#include <memory>
#include <string>

class AVHTTPClient : public AVHTTPService
{
public:
    static const char* staticSubsystemClassId() { return "http"; }

    /// The official catalogue's id and address, which this release leaves empty: the
    /// project publishes no catalogue yet.
    static constexpr const char* kDefaultCatalogId = "";
    static constexpr const char* kDefaultCatalogUrl = "";

    AVHTTPClient();
    ~AVHTTPClient() override;

    void init() override;
    /// Builds the package script interface.
    void postinit() override;
    void shutdown() override;
    /// Advances the transfers without waiting; finished requests get their callbacks. A
    /// callback that throws is logged: the frame goes on.
    void update(double dt) override;

    void makeRequest(const KSSharedPtr<HTTP::Request>& request) override;
    HTTP::Client* client() const override { return _client.get(); }

    /// "/sim/package-system/default-catalog/id", else the compiled-in id.
    std::string defaultCatalogId() const;
    /// "/sim/package-system/default-catalog/url", else the compiled-in address.
    std::string defaultCatalogUrl() const;
    /// Where the official catalogue is looked for when the configured address answers "not
    /// found": "/sim/package-system/default-catalog/fallback-url", else the compiled-in
    /// address.
    std::string fallbackCatalogUrl() const;
    /// Whether the package root holds (enabled or not) the catalogue of defaultCatalogId.
    bool hasDefaultCatalog() const;

private:
    void dropClient();

    bool _initialised = false;
    std::unique_ptr<HTTP::Client> _client;
};
