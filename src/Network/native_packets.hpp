#pragma once
// The native packets the simulator exchanges with other copies of itself and with outside
// programs: the controls packet (version 27, 744 bytes), the flight-dynamics packet
// (version 24, 408 bytes) and the GUI packet (version 8, 112 bytes). Each is a fixed-layout
// record: 32-bit integers, binary32 floats and binary64 doubles at their natural alignment.
// The controls and flight-dynamics packets travel in host (little-endian) or network
// (big-endian) order; the controls packet's tank feeds, reversers and radio frequencies, and
// the whole GUI packet, always travel in host order.
//
// The writers zero the whole packet first, so bytes they do not fill go out as zeros. The
// readers take a count field only up to the capacity of its arrays and convert and apply
// only the counted entries; a packet of another version is logged (the controls packet is
// applied all the same, the others are dropped).
//
// Threads: the thread that updates the subsystems, like the property tree.

#include <cstddef>
#include <cstdint>

struct AVNetCtrls {
    static constexpr uint32_t AV_NET_CTRLS_VERSION = 27;
    static constexpr size_t SIZE = 744;
    static constexpr int AV_MAX_ENGINES = 4;
    static constexpr int AV_MAX_TANKS = 8;
    uint8_t bytes[SIZE] = {};
};

struct AVNetFDM {
    static constexpr uint32_t AV_NET_FDM_VERSION = 24;
    static constexpr size_t SIZE = 408;
    static constexpr int AV_MAX_ENGINES = 4;
    static constexpr int AV_MAX_TANKS = 4;
    static constexpr int AV_MAX_WHEELS = 3;
    uint8_t bytes[SIZE] = {};
};

struct AVNetGUI {
    static constexpr uint32_t AV_NET_GUI_VERSION = 8;
    static constexpr size_t SIZE = 112;
    static constexpr int AV_MAX_TANKS = 4;
    uint8_t bytes[SIZE] = {};
};

/// Fills the controls packet from /controls and the related properties; with
/// `honor_freezes` the freeze switches of /sim/freeze go along.
void AVProps2NetCtrls(AVNetCtrls* packet, bool honor_freezes, bool net_byte_order);
/// Applies a received controls packet to /controls and the related properties; with
/// `honor_freezes` its freeze switches are set under /sim/freeze.
void AVNetCtrls2Props(AVNetCtrls* packet, bool honor_freezes, bool net_byte_order);
/// Applies a received flight-dynamics packet to the flight state and the related
/// properties; a packet of another version is logged and dropped.
void AVNetFDM2Props(AVNetFDM* packet, bool net_byte_order);
/// Fills a flight-dynamics packet from the flight state.
void AVProps2NetFDM(AVNetFDM* packet, bool net_byte_order);
/// Fills a GUI packet: position, attitude, fuel, time and the first nav receiver.
void AVProps2NetGUI(AVNetGUI* packet);
/// Applies a received GUI packet; a packet of another version is logged and dropped.
void AVNetNativeGUI2Props(AVNetGUI* packet);

/// The course deviation a GUI packet carries for a reciprocal and a target radial, in
/// degrees folded into -90..90 (0 for differences beyond ±1000).
float avGuiHeadingDeflection(double reciprocalRadialDeg, double targetRadialDeg);
