/*
 * Takes a POST through a row of checks, from the method and the command's name over the permission
 * to the body, before anything runs. A failed check answers at once, so the command manager is
 * reached only by a request that passed them all. The body is copied into a property tree made for
 * this call, and the command's result then picks the status.
 */
#include "src/Network/http/run_uri_handler.hpp"

#include "src/Network/http/command_access.hpp"
#include "src/Network/http/json_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <cjson/cJSON.h>

#include <memory>

namespace aerovane::http {

bool RunUriHandler::handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection&)
{
    response.headers["Content-Type"] = "text/plain";
    // Returns true, which ends the reply, so a check can fill the answer and leave in one
    // statement.
    auto answer = [&response](int status, const std::string& text) {
        response.statusCode = status;
        response.content = text;
        return true;
    };
    if (request.method != "POST") {
        response.headers["Allow"] = "POST";
        return answer(405, "commands need a POST");
    }
    const std::string command = request.parameters.get("value");
    if (command.empty())
        return answer(400, "command not specified");
    // Decided before the body is parsed, so a refused command costs no JSON work.
    if (std::string why; !commandAllowed(command, request.remoteAddress, why)) {
        KS_LOG(KS_NETWORK, KS_WARN, "RunUriHandler: command '" << command << "' refused: " << why);
        return answer(403, "command '" + command + "' refused: " + why);
    }

    // The body, when there is one, is the command's argument: one the command cannot be
    // given is refused rather than the command run without it.
    KSPropertyNode_ptr arg(new KSPropertyNode);
    if (!request.content.empty()) {
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(
            cJSON_ParseWithLength(request.content.data(), request.content.size()), cJSON_Delete);
        if (!json)
            return answer(400, "command '" + command + "': the body is not JSON");
        if (!cJSON_IsObject(json.get()))
            return answer(400, "command '" + command + "': the body is not a JSON object");
        std::string error;
        // Checks the whole tree before jsonToNode() copies its first value.
        if (!checkJsonWrite(json.get(), error))
            return answer(400, "command '" + command + "': " + error);
        try {
            jsonToNode(json.get(), arg.get());
        } catch (const std::string& why) {
            return answer(400, "command '" + command + "': " + why);
        }
    }
    KS_LOG(KS_NETWORK, KS_INFO, "RunUriHandler(" << request.content << "): command='" << command << "', arg='"
           << nodeToJsonString(false, arg.get(), 5) << "'");
    // Without a body the command gets an empty node, not null. This call's reference to the node
    // ends when it returns.
    if (KSCommandMgr::instance()->execute(command, arg.get(), nullptr))
        return answer(200, "ok.");
    const std::string failed = "command '" + command + "' failed.";
    KS_LOG(KS_NETWORK, KS_WARN, failed);
    return answer(501, failed);
}

} // namespace aerovane::http
