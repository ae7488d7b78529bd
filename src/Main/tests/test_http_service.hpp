// An "http" subsystem for tests of the code that hands it requests: a plain client that
// the test pumps itself, without proxy, package root or scripts.
#pragma once

#include "src/Main/http_service.hpp"

class TestHTTPService : public AVHTTPService
{
public:
    void update(double) override { _client.update(0); }
    void makeRequest(const KSSharedPtr<HTTP::Request>& request) override { _client.makeRequest(request); }
    HTTP::Client* client() const override { return &_client; }

private:
    mutable HTTP::Client _client;
};
