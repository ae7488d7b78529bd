/*
 * Couples the simulator to a flight model in another process. A static object registers the
 * "network" model, and the constructor opens one socket for controls going out and one for flight
 * data coming in. init sends the start values as separate HTTP requests that end with a reset;
 * update then sends the controls and applies what has arrived. Socket failures are reported but do
 * not stop construction, so the object exists even when the peer cannot be reached.
 */
#include "src/FDM/ExternalNet/external_net.hpp"

#include "src/FDM/fdm_shell.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/io/net_buffer.hpp"
#include "keelson/timing/timestamp.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

// One request and its (printed) reply over a connection of its own.
class HTTPClient : public keelson::NetBufferChannel
{
public:
    HTTPClient(const std::string& host, int port, const std::string& path) : NetBufferChannel(4096, 16384)
    {
        if (open())
            connect(host, port);
        char request[256];
        std::snprintf(request, sizeof(request), "GET %s HTTP/1.0\r\n\r\n", path.c_str());
        // The blank line at the end of the request tells an HTTP server that no more headers
        // follow.
        bufferSend(request, std::strlen(request));
        _poller.addChannel(this);
        _start.stamp();
    }

    // Ends on the first reply data, on a closed connection or after one second, so a silent peer
    // cannot hold up the start for good.
    bool isDone() const { return _done || isClosed() || _start.elapsedMSec() > 1000; }
    void poll() { _poller.poll(10); }

protected:
    void handleBufferRead(keelson::NetBuffer& buffer) override
    {
        // The buffer is given with its length because network data has no terminating zero. The
        // reply is printed but its status is not examined.
        std::cout << std::string(buffer.bytes(), size_t(buffer.getLength())) << "done\n";
        buffer.clear();
        _done = true;
    }

private:
    bool _done = false;
    KSTimeStamp _start;
    keelson::NetChannelPoller _poller;
};

AVInterface* makeExternalNet(const AVFlightModelArgs& args)
{
    // The ports come in the order controls out, flight data in, commands.
    return new AVExternalNet(args.dt, args.host, args.ports[0], args.ports[1], args.ports[2]);
}

// Constructed during static initialisation, which makes the model known by name before main runs.
struct Registration {
    Registration() { avRegisterFlightModel("network", makeExternalNet); }
} registration;

} // namespace

// Does nothing when called. A reference to it from elsewhere makes the linker keep this object
// file from a static library, and with it the registration above.
extern "C" void ks_link_fdm_externalnet_models() {}

AVExternalNet::AVExternalNet(double dt, const std::string& host, int dop, int dip, int cp)
    : AVInterface(dt), _data_in_port(dip), _data_out_port(dop), _cmd_port(cp), _fdm_host(host)
{
    // update compares each sender with this address. If the host does not resolve, every incoming
    // datagram is ignored.
    if (!_peer.set(host, dop))
        KS_LOG(KS_FLIGHT, KS_ALERT, "unknown external flight-model host '" << host << "'");

    if (!_data_client.open(false))
        KS_LOG(KS_FLIGHT, KS_ALERT, "Error opening client data channel");
    _data_client.setBlocking(false);
    if (_data_client.connect(host, dop) < 0)
        std::printf("error connecting to %s:%d\n", host.c_str(), dop);

    if (!_data_server.open(false))
        KS_LOG(KS_FLIGHT, KS_ALERT, "Error opening client server channel");
    // The read loop in update runs until recvfrom fails, so on a blocking socket it would hang
    // once the queue is empty.
    _data_server.setBlocking(false);
    // Only this machine may move the aircraft unless the user names another address.
    const std::string bindAddress = avGetString("/sim/network/external-fdm/bind-address", "127.0.0.1");
    if (_data_server.bind(bindAddress, dip) < 0)
        std::printf("error binding to port %d\n", dip);
}

AVExternalNet::~AVExternalNet()
{
    _data_client.close();
    _data_server.close();
}

// Waits for each request to finish before returning, so commands reach the peer one after the
// other. A timeout is not reported to the caller.
void AVExternalNet::sendPath(const std::string& path)
{
    HTTPClient client(_fdm_host, _cmd_port, path);
    while (!client.isDone())
        client.poll();
}

// The format must hold exactly one conversion, and it must take a double.
void AVExternalNet::sendCommand(const char* format, double value)
{
    // Bounded: a value of any size gives a path that fits.
    char path[256];
    std::snprintf(path, sizeof(path), format, value);
    sendPath(path);
}

void AVExternalNet::init()
{
    common_init();
    sendCommand("/longitude-deg?value=%.8f", avGetDouble("/sim/presets/longitude-deg"));
    sendCommand("/latitude-deg?value=%.8f", avGetDouble("/sim/presets/latitude-deg"));
    sendCommand("/altitude-ft?value=%.8f", avGetDouble("/sim/presets/altitude-ft"));
    sendCommand("/ground-m?value=%.8f", runway_altitude * kFtToM);
    sendCommand("/speed-kts?value=%.8f", avGetDouble("/sim/presets/airspeed-kt"));
    sendCommand("/heading-deg?value=%.8f", avGetDouble("/sim/presets/heading-deg"));
    KS_LOG(KS_IO, KS_INFO, "before sending reset command.");
    // The reset goes last so that the peer already has all the start values. With seven requests
    // of up to about a second each, a silent peer delays the start by about seven seconds.
    sendPath(avGetBool("/sim/presets/onground") ? "/reset?value=ground" : "/reset?value=air");
    KS_LOG(KS_IO, KS_INFO, "Remote FDM init() finished.");
}

void AVExternalNet::update(double)
{
    // While suspended nothing is sent or read, and datagrams wait in the socket's queue.
    if (is_suspended())
        return;
    AVProps2NetCtrls(&_ctrls, true, true);
    // A failed or partial send is only logged, since the next step sends a fresh packet anyway.
    if (_data_client.send(_ctrls.bytes, int(AVNetCtrls::SIZE)) == int(AVNetCtrls::SIZE))
        KS_LOG(KS_IO, KS_DEBUG, "wrote control data.");
    else
        KS_LOG(KS_IO, KS_DEBUG, "Error writing data.");

    // Every waiting datagram in arrival order, so the newest wins; only whole packets from
    // the configured host count.
    keelson::platform::NetAddress from;
    int length;
    // An empty datagram returns 0 and must not end the loop; it is dropped below as too short.
    while ((length = _data_server.recvfrom(_fdm.bytes, int(AVNetFDM::SIZE), from)) >= 0) {
        if (!_peer.isValid() || !from.sameHost(_peer)) {
            KS_LOG(KS_IO, KS_DEBUG, "ignored a datagram from " << from.getHost());
            continue;
        }
        // A short datagram has already overwritten the start of _fdm, but the buffer is applied
        // only after a whole packet has filled it.
        if (length < int(AVNetFDM::SIZE)) {
            KS_LOG(KS_IO, KS_DEBUG, "ignored a short datagram of " << length << " bytes");
            continue;
        }
        KS_LOG(KS_IO, KS_DEBUG, "Success reading data.");
        AVNetFDM2Props(&_fdm, true);
    }
}
