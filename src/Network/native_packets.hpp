#pragma once
// The native packets the simulator exchanges with other copies of itself and with outside
// programs: the controls packet (version 27, 744 bytes) and the flight-dynamics packet
// (version 24, 408 bytes). Each is a fixed-layout record: 32-bit integers, binary32 floats
// and binary64 doubles at their natural alignment, in host (little-endian) or network
// (big-endian) order. The writers zero the whole packet first, so bytes they do not fill
// go out as zeros.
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

/// Fills the controls packet from /controls and the related properties; with
/// `honor_freezes` the freeze switches of /sim/freeze go along.
void AVProps2NetCtrls(AVNetCtrls* packet, bool honor_freezes, bool net_byte_order);
/// Applies a received flight-dynamics packet to the flight state and the related
/// properties; a packet of another version is logged and dropped.
void AVNetFDM2Props(AVNetFDM* packet, bool net_byte_order);
/// Fills a flight-dynamics packet from the flight state (for peers and tests).
void AVProps2NetFDM(AVNetFDM* packet, bool net_byte_order);
