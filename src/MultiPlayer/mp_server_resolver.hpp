#pragma once
// MPServerResolver: finds the public multiplayer servers through DNS. It asks for the SRV
// records of a service under a domain, writes every online server as a "server" child of a
// target node (hostname, priority, weight, port), then asks each server's host name for its
// TXT records and copies the self-description they carry (a JSON object, Base64-encoded in
// the attribute "aerovane-mpserver") into that server's node.
//
// It advances at most one step per frame: each call of run() submits one query to the
// "dns" subsystem or looks at the pending answer, then schedules the next call as a one-shot
// real-time timer of the event manager. Exactly one of onSuccess and onFailure ends a run,
// as its very last action, so a hook may delete the resolver.
//
// Threads: main thread only.

#include "keelson/io/dns_client.hpp"
#include "keelson/props/props.hpp"

#include <string>
#include <vector>

class AVDNSClient;

class MPServerResolver
{
public:
    MPServerResolver();
    /// Abandons a pending query, so that its answer is ignored.
    virtual ~MPServerResolver();
    MPServerResolver(const MPServerResolver&) = delete;
    MPServerResolver& operator=(const MPServerResolver&) = delete;

    void setDnsName(const std::string& name) { _dnsName = name; }
    void setService(const std::string& service) { _service = service; }
    void setProtocol(const std::string& protocol) { _protocol = protocol; }
    void setTarget(KSPropertyNode* target) { _target = target; }

    /// One step; the owner calls it once, the timer afterwards.
    void run();

    virtual void onSuccess() {}
    virtual void onFailure() {}

private:
    enum Step { SEND_SRV = 0, WAIT_SRV, SEND_TXT, WAIT_TXT, DONE };

    void schedule();
    void readSrvAnswer();
    void readTxtAnswer();

    std::string _dnsName;
    std::string _service;
    std::string _protocol;
    KSPropertyNode_ptr _target;
    int _step = SEND_SRV;
    AVDNSClient* _dns = nullptr;
    KSSharedPtr<DNS::Request> _request;
    std::vector<KSPropertyNode_ptr> _servers;
    size_t _position = 0;
};
