// What the HTTP server library brings to the program: the "httpd" subsystem type, registered
// by name so that start-up makes the server when a listening port is configured.
#include "src/Network/http/httpd.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<aerovane::http::KeelsonHttpd> registerHttpd(KSSubsystemMgr::GENERAL);
} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void av_link_network_httpd() {}
