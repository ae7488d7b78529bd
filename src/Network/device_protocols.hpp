#pragma once
// The device protocols of the channel manager by their names: the remote joysticks
// ("joyclient", "jsclient"), the glass-cockpit feed ("opengc"), the motion platforms
// ("pve", "ray", "rul"), the panel GPS text records ("AV400", "AV400Sim"),
// the two channels of the emulated panel GPS unit ("AV400WSimA", "AV400WSimB"); and the
// whole-packet read their binary inputs share.
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/Network/protocol.hpp"

#include "keelson/io/iochannel.hpp"

#include <memory>
#include <string>

/// A new protocol of that name; null for any other name.
std::unique_ptr<AVProtocol> avMakeDeviceProtocol(const std::string& name);

/// Reads one packet of exactly `size` bytes into `buffer` (`capacity` bytes, at least
/// `size`); true only for a whole packet. A datagram socket hands out one datagram per read,
/// so it is read with the whole capacity and a datagram of any other length, shorter or
/// longer, is dropped (debug line) rather than cut to size; files, serial lines and TCP
/// streams are read `size` bytes at a time, and a short read's bytes are discarded. `what`
/// names the protocol in the debug line.
bool avReadWholePacket(KSIOChannel* channel, char* buffer, int capacity, int size, const char* what);
