#pragma once
// Runs one of the simulator's named commands for an HTTP client: POST <prefix>?value=NAME,
// with an optional JSON body in the property form that becomes the command's argument node.
// Every answer is text/plain: "ok." (200), "command not specified" (400), "command 'NAME'
// failed." (501), or the reason a command or its body was refused (400, 403). State changes
// need a POST: any other method gets 405, so that no page, link or image can run a command.
// Script commands and clients not on loopback follow command_access.hpp.
//
// Threads: main thread only, inside the server's update; the command runs to its end before
// the answer is sent.

#include "src/Network/http/uri_handler.hpp"

namespace aerovane::http {

class RunUriHandler : public URIHandler
{
public:
    explicit RunUriHandler(const std::string& uri) : URIHandler(uri) {}

    bool handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection) override;
};

} // namespace aerovane::http
