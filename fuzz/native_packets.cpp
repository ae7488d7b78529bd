// Network packets: the native flight-dynamics packet the external network model applies
// from every datagram it takes (in network order; the reader also takes host order, which
// is tried as well), and the state records of the outside flight-computer link. The first
// byte picks the reader: 0 and 1 the flight-dynamics packet in host and network order, 2
// the link's state record, 3 and 4 the controls packet in host and network order, 5 the GUI
// packet; the rest is the datagram. As in the simulator a flight-dynamics
// datagram shorter than the packet is dropped (a longer one is read up to its length), and
// the link takes only datagrams of exactly one record; the native protocols take only
// controls and GUI datagrams of exactly one packet. Everything runs in
// one global state, whose flight state and properties the packets keep changing.

#include "fuzz/globals_support.hpp"

#include "src/FDM/SP/ada.hpp"
#include "src/Network/native_packets.hpp"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::globalState();
    static KSSharedPtr<AVADA> link(new AVADA);
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 6;
    const uint8_t* datagram = data + 1;
    const size_t length = size - 1;
    if (mode < 2) {
        if (length < AVNetFDM::SIZE)
            return 0;
        AVNetFDM packet;
        std::memcpy(packet.bytes, datagram, AVNetFDM::SIZE);
        AVNetFDM2Props(&packet, mode == 1);
        // What a peer reads back must write out again.
        AVNetFDM out;
        AVProps2NetFDM(&out, mode == 1);
        AVNetCtrls controls;
        AVProps2NetCtrls(&controls, true, mode == 1);
    } else if (mode == 3 || mode == 4) {
        if (length != AVNetCtrls::SIZE)
            return 0;
        AVNetCtrls packet;
        std::memcpy(packet.bytes, datagram, AVNetCtrls::SIZE);
        AVNetCtrls2Props(&packet, true, mode == 4);
        AVNetCtrls out;
        AVProps2NetCtrls(&out, true, mode == 4);
    } else if (mode == 5) {
        if (length != AVNetGUI::SIZE)
            return 0;
        AVNetGUI packet;
        std::memcpy(packet.bytes, datagram, AVNetGUI::SIZE);
        AVNetNativeGUI2Props(&packet);
        AVNetGUI out;
        AVProps2NetGUI(&out);
    } else {
        if (length != AVADA::kStateSize)
            return 0;
        link->applyState(datagram);
    }
    return 0;
}
