#pragma once
// RemoteXMLRequest: fetches a property-list document over HTTP into a node of the tree and
// reports how it went through up to three flag properties that scripts, dialogs and
// listeners watch:
//
//   complete   true once a response arrived, whatever its status (written first)
//   status     the HTTP status, or 406 when a 200 response was no property list
//   failure    true on a network failure, a status other than 200 or an unreadable body
//
// The target is filled only from a 200 response that reads as a property list. The
// xmlhttprequest command makes these; the HTTP client subsystem finishes them.
//
// Threads: made and finished on the main thread (the client's update).

#include "keelson/io/http_request.hpp"
#include "keelson/props/props.hpp"

#include <string>

class RemoteXMLRequest : public HTTP::MemoryRequest
{
public:
    RemoteXMLRequest(const std::string& url, KSPropertyNode* target);
    ~RemoteXMLRequest() override;

    void setCompleteNode(KSPropertyNode* node) { completeNode = node; }
    void setStatusNode(KSPropertyNode* node) { statusNode = node; }
    void setFailureNode(KSPropertyNode* node) { failureNode = node; }

protected:
    void onDone() override;
    void onFail() override;

private:
    KSPropertyNode_ptr completeNode;
    KSPropertyNode_ptr statusNode;
    KSPropertyNode_ptr failureNode;
    KSPropertyNode_ptr target;
};
