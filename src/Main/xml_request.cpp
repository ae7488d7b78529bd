/*
 * Parses the body of a finished request into the target node and then reports through whichever of
 * the three watcher nodes were set. An unreadable body is logged, not thrown on to the HTTP
 * client.
 */
#include "src/Main/xml_request.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

RemoteXMLRequest::RemoteXMLRequest(const std::string& url, KSPropertyNode* targetNode)
    : MemoryRequest(url), target(targetNode)
{
}

RemoteXMLRequest::~RemoteXMLRequest()
{
    target.reset();
    failureNode.reset();
    statusNode.reset();
    completeNode.reset();
}

void RemoteXMLRequest::onDone()
{
    int code = responseCode();
    // Stays true unless the parse runs to its end. With no target there is nothing to parse, and a
    // 200 counts as success.
    bool failed = true;
    if (code == 200) {
        try {
            if (target)
                readProperties(responseBody().data(), static_cast<int>(responseBody().size()), target.get(),
                               KSPropertyNode::READ, false);
            failed = false;
        } catch (const ks_exception& e) {
            KS_LOG(KS_IO, KS_WARN, "parsing XML from remote, failed: " << e.getFormattedMessage());
            code = 406;
        } catch (const std::string& e) {
            KS_LOG(KS_IO, KS_WARN, "parsing XML from remote, failed: " << e);
            code = 406;
        }
    }
    // At this moment the status and failure nodes still hold their earlier values.
    if (completeNode)
        completeNode->setBoolValue(true);
    if (statusNode)
        statusNode->setIntValue(code);
    if (failureNode && failed)
        failureNode->setBoolValue(true);
}

void RemoteXMLRequest::onFail()
{
    KS_LOG(KS_IO, KS_INFO, "network level failure in RemoteXMLRequest");
    // Neither the complete nor the status node is touched on this path.
    if (failureNode)
        failureNode->setBoolValue(true);
}
