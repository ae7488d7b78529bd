#pragma once
// JSON access to the property tree: GET answers the node named by the rest of the path in
// its JSON form ("d" levels deep, indented when "i=y", with the simulated time as "ts" when
// "t=y"); POST writes a JSON document of the same form into that node; OPTIONS answers the
// cross-origin headers alone; any other method gets 405. Malformed paths, names that would
// leave the addressed node and bodies that are not a JSON object get 400 with the reason.
//
// Threads: main thread only, inside the server's update. Between requests it keeps the
// printed forms of the nodes asked for last (see JsonFormCache).

#include "src/Network/http/json_props.hpp"
#include "src/Network/http/uri_handler.hpp"

class KSPropertyNode;

namespace aerovane::http {

class JsonUriHandler : public URIHandler
{
public:
    explicit JsonUriHandler(const std::string& uri) : URIHandler(uri) {}

    bool handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection) override;

private:
    /// The node the path names below the prefix (trailing slashes dropped), or null; a path
    /// the tree refuses gives null with the tree's reason in `error`.
    KSPropertyNode* findRequestedNode(const HTTPRequest& request, std::string& error) const;

    JsonFormCache _forms;
};

} // namespace aerovane::http
