#pragma once
// What the rest of the program needs of the "http" subsystem, the simulator's one HTTP
// client: hand it a request, or take its client. The subsystem itself belongs to the
// network code, which registers it under "http"; callers look it up with avHTTPService()
// and do without it when it is missing (a program without the network code, a unit test).
//
// Requests handed over run side by side and are finished, their callbacks run, inside the
// subsystem's update on the main loop.
//
// Threads: main thread only.

#include "src/Main/globals.hpp"

#include "keelson/io/http_client.hpp"
#include "keelson/structure/subsystem.hpp"

class AVHTTPService : public KSSubsystem
{
public:
    /// Queues the request; without a client (before init, after shutdown) it fails at once.
    virtual void makeRequest(const KSSharedPtr<HTTP::Request>& request) = 0;
    /// The client, or null before init and after shutdown.
    virtual HTTP::Client* client() const = 0;
};

/// The "http" subsystem of the running simulator, or null when there is none.
inline AVHTTPService* avHTTPService()
{
    return theGlobalState ? dynamic_cast<AVHTTPService*>(theGlobalState->getSubsystem("http")) : nullptr;
}
