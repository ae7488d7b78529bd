#pragma once
// Serial communication devices (a GPS, a cockpit board on a USB serial adapter) and the
// pseudo-terminal pairs the tests stand in for them with. A device is a plain descriptor;
// -1 means none. Devices are opened non-blocking, so a read or a write never waits for the
// line: the frame loop polls them.
//
// Threads: a device is used by one thread at a time.

#include <cstdint>
#include <string>

namespace keelson::platform {

/// Opens a device for reading and writing without making it the controlling terminal;
/// -1 on failure with the error number kept (serialErrorNumber).
int serialOpen(const std::string& device);
void serialClose(int fd);

/// Outcome of serialSetBaud: the device's settings could not be read, or not be written.
enum class SerialSetting { Done, PollFailed, UpdateFailed };
/// Sets the line speed in bits per second, turns hardware (CTS/RTS) flow control off and
/// software (XON/XOFF) flow control on for both directions; leaves byte size, parity, stop
/// bits and the other settings as the device has them. A rate the system has no setting
/// for fails the update (invalid argument). Puts the line in raw mode (no echo, no line
/// editing, no translation), as a data link needs.
SerialSetting serialSetBaud(int fd, int baud);

/// Up to `length` bytes; the count, 0 when nothing waits, -1 on an error (number kept).
int serialRead(int fd, void* buffer, int length);
/// The count the device took now (0 when it takes nothing at the moment), -1 on an error.
int serialWrite(int fd, const void* buffer, int length);

int serialErrorNumber();
/// The system's message text for an error number.
std::string serialErrorText(int error);

/// A pseudo-terminal pair: bytes written on one side are read on the other. The name is
/// that of the terminal side (`slave`), which is opened like a serial device. False on
/// failure.
bool openPseudoTerminal(int& master, int& slave, std::string& slaveName);

} // namespace keelson::platform
