#pragma once
// The native protocols: one native packet per tick over an I/O channel, or the flight
// model's raw state record. "native-ctrls" carries the controls packet, "native-fdm" the
// flight-dynamics packet, "native-gui" the GUI packet, "native" the state record. Out, a
// protocol fills its packet from the properties and writes it whole; in, it applies every
// complete packet waiting on a stream (the newest wins) or one packet per tick of a file.
// A short read ends the tick and applies nothing; direction bi moves no packet.
//
// The packet buffer lives in the protocol and is reused for every packet; the writers
// zero it before filling.
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/Network/native_packets.hpp"
#include "src/Network/protocol.hpp"

#include <cstddef>
#include <cstdint>

/// What the three packet protocols share: the tick's traffic in the protocol's direction.
class AVNativePacketProtocol : public AVProtocol
{
public:
    bool open() override;
    bool process() override;
    bool close() override;

protected:
    AVNativePacketProtocol(uint8_t* buffer, size_t size, bool setsEarthRadius, const char* readLine)
        : _buffer(buffer), _size(size), _setsEarthRadius(setsEarthRadius), _readLine(readLine)
    {
    }
    virtual void fill() = 0;
    virtual void apply() = 0;

private:
    bool readOnce();

    uint8_t* _buffer;
    size_t _size;
    bool _setsEarthRadius;
    const char* _readLine;
};

class AVNativeCtrls : public AVNativePacketProtocol
{
public:
    AVNativeCtrls() : AVNativePacketProtocol(_packet.bytes, AVNetCtrls::SIZE, false, "Success reading data.") {}

private:
    void fill() override { AVProps2NetCtrls(&_packet, true, true); }
    void apply() override { AVNetCtrls2Props(&_packet, true, true); }
    AVNetCtrls _packet;
};

class AVNativeFDM : public AVNativePacketProtocol
{
public:
    AVNativeFDM() : AVNativePacketProtocol(_packet.bytes, AVNetFDM::SIZE, true, "  Success reading data.") {}

private:
    void fill() override { AVProps2NetFDM(&_packet, true); }
    void apply() override { AVNetFDM2Props(&_packet, true); }
    AVNetFDM _packet;
};

class AVNativeGUI : public AVNativePacketProtocol
{
public:
    AVNativeGUI() : AVNativePacketProtocol(_packet.bytes, AVNetGUI::SIZE, true, "Success reading data.") {}

private:
    void fill() override { AVProps2NetGUI(&_packet); }
    void apply() override { AVNetNativeGUI2Props(&_packet); }
    AVNetGUI _packet;
};

/// The flight model's state record (744 bytes, host order, no version), read and written
/// by the current flight model of the "flight" subsystem.
class AVNative : public AVProtocol
{
public:
    bool open() override;
    /// False when there is no flight model or, out, while it is not initialised and bound.
    bool process() override;
    bool close() override;
};
