/*
 * Static initialisation registers the HTTP client as a subsystem in the GENERAL group.
 */
#include "src/Main/http_client.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<AVHTTPClient> registrant(KSSubsystemMgr::GENERAL);
}

void AVHTTPClient::shutdown() { _client.cancelAll(); }

void AVHTTPClient::update(double) { _client.update(0); }
