#pragma once
// Socket outputs. AVOutputSocket sends one line of comma-separated fields per output step over
// TCP or UDP, after a "<LABELS>" line that names every field (sent again on every new
// connection, that is at every reset). AVOutputAV ("AEROVANE") sends the simulator's native
// flight-dynamics packet (version 24, 408 bytes, big-endian) instead, one datagram per step,
// so that another copy of the simulator can be driven from this one.
//
// Addressing: the element's name, protocol and port give host:port/protocol (TCP unless the
// protocol is "UDP" in any case, port 1138 by default). Hosts other than loopback need the
// user's settings (AVIOSettings). The socket is made at every reset and closed with the output.
//
// Threads: the executive's thread; each line is sent within the output step.

#include "src/FDM/Tessim/io/fdm_socket.hpp"
#include "src/FDM/Tessim/io/output_type.hpp"
#include "src/Network/native_packets.hpp"

#include <memory>
#include <string>

namespace Tessim {

class AVOutputSocket : public AVOutputType
{
public:
    explicit AVOutputSocket(AVFDMExec* exec) : AVOutputType(exec) {}
    ~AVOutputSocket() override;

    bool ResetToStart() override;
    void SetOutputName(const std::string& name) override;
    bool Load(Element* el) override;
    void Print() override;
    virtual void PrintHeaders();
    void SendStatus(const std::string& text);

    const std::string& GetHostName() const { return hostName; }
    int GetPort() const { return socketPort; }
    int GetProtocol() const { return socketProtocol; }
    AVfdmSocket* GetSocket() const { return socket.get(); }

protected:
    std::string hostName;
    int socketPort = 0;
    int socketProtocol = AVfdmSocket::ptTCP;
    std::unique_ptr<AVfdmSocket> socket;
};

class AVOutputAV : public AVOutputSocket
{
public:
    explicit AVOutputAV(AVFDMExec* exec);

    bool Load(Element* el) override;
    void Print() override;
    void PrintHeaders() override {}
    /// Fills the packet from the models, in network byte order.
    void FillPacket();
    const AVNetFDM& GetPacket() const { return packet; }
    double GetTimeFactor() const { return timeFactor; }

private:
    bool useSimTime = false;
    double timeFactor = 1000000.0;
    AVNetFDM packet;
};

} // namespace Tessim
