/*
 * Answers HTTP requests for property nodes in JSON: GET prints the node that the URI names, POST
 * writes a JSON object into it. handleRequest() sends both through findRequestedNode(), which
 * tells a bad path from a missing node by the error text it fills in. GET then takes its text from
 * _forms; POST parses the body and lets the json_props functions check it and write it. Bad paths
 * and refused bodies are answered with status 400 and the reason as a JSON object.
 */
#include "src/Network/http/json_uri_handler.hpp"

#include "src/Main/av_props.hpp"
#include "src/Network/http/json_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <cjson/cJSON.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace aerovane::http {

namespace {

// "d" as a decimal integer (blanks, a sign, digits up to the first other character; none
// give 0), at least 1.
int depthOf(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Values above INT_MAX are capped, so 3000000000 becomes 2147483647 instead of wrapping; "abc"
    // reads as 0 and gives 1.
    return value < 1 ? 1 : value > INT_MAX ? INT_MAX : int(value);
}

std::string errorBody(const std::string& reason)
{
    // Built by cJSON so that quotes and control characters in the reason are escaped; a null print
    // result leaves an empty object.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(json.get(), "error", reason.c_str());
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(json.get()), cJSON_free);
    return text ? text.get() : "{}";
}

void badRequest(HTTPResponse& response, const std::string& reason)
{
    KS_LOG(KS_NETWORK, KS_WARN, "JsonUriHandler: bad request: " << reason);
    response.statusCode = 400;
    response.content = errorBody(reason);
}

} // namespace

KSPropertyNode* JsonUriHandler::findRequestedNode(const HTTPRequest& request, std::string& error) const
{
    KS_LOG(KS_NETWORK, KS_DEBUG, "JsonUriHandler: request is '" << request.uri << "'");
    // min() keeps substr() from throwing when the URI is shorter than the prefix. With a prefix of
    // /json/, the URI /json/sim/time/ gives sim/time once the trailing slash is gone, and the bare
    // prefix gives an empty path, so "/" is looked up.
    std::string path = request.uri.substr(std::min(getUri().size(), request.uri.size()));
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    KSPropertyNode* node = nullptr;
    try {
        node = avGetNode("/" + path);
    } catch (const std::string& reason) {
        error = "invalid property path '" + path + "': " + reason;
        return nullptr;
    }
    if (!node)
        KS_LOG(KS_NETWORK, KS_WARN, "JsonUriHandler: requested node not found: '" << path << "'");
    return node;
}

bool JsonUriHandler::handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection&)
{
    response.headers["Content-Type"] = "application/json; charset=UTF-8";
    allowCrossOrigin(response);

    if (request.method == "OPTIONS")
        return true;

    if (request.method == "GET") {
        const int depth = depthOf(request.parameters.get("d"));
        const bool indent = request.parameters.get("i") == "y";
        const double timestamp = request.parameters.get("t") == "y" ? avGetDouble("/sim/time/elapsed-sec", 0) : -1;
        std::string error;
        KSPropertyNode* node = findRequestedNode(request, error);
        // The error is tested first, because the node is null for a bad path (400) as well as for
        // a missing node (404).
        if (!error.empty()) {
            badRequest(response, error);
        } else if (!node) {
            response.statusCode = 404;
            response.content = "{}";
        } else {
            // With t=y the time stamp is part of what a kept form is matched by, so its text is
            // reused only while the elapsed time stays the same.
            response.content = _forms.print(indent, node, depth, timestamp);
        }
        return true;
    }

    if (request.method == "POST") {
        std::string error;
        KSPropertyNode* node = findRequestedNode(request, error);
        if (!error.empty()) {
            badRequest(response, error);
            return true;
        }
        if (!node) {
            response.statusCode = 404;
            response.content = "{}";
            return true;
        }
        KS_LOG(KS_NETWORK, KS_INFO, "JsonUriHandler: setting property from'" << request.content << "'");
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(
            cJSON_ParseWithLength(request.content.data(), request.content.size()), cJSON_Delete);
        if (!json) {
            badRequest(response, "the body is not JSON");
            return true;
        }
        if (!cJSON_IsObject(json.get())) {
            badRequest(response, "the body is not a JSON object");
            return true;
        }
        // This check and the next come before the first write, so a body they refuse leaves the
        // tree as it was.
        if (!jsonWritesSomething(json.get())) {
            badRequest(response, "the body has no name, value or children to write");
            return true;
        }
        if (!checkJsonWrite(json.get(), error)) {
            badRequest(response, error);
            return true;
        }
        try {
            jsonToNode(json.get(), node);
        } catch (const std::string& reason) {
            badRequest(response, reason);
            return true;
        }
        response.content = "{}";
        return true;
    }

    KS_LOG(KS_NETWORK, KS_INFO, "JsonUriHandler: invalid request method '" << request.method << "'");
    response.headers["Allow"] = "OPTIONS, GET, POST";
    response.statusCode = 405;
    response.content = "{}";
    return true;
}

} // namespace aerovane::http
