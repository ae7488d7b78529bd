#pragma once
// KSSerialPort: the owner of one serial device (a GPS receiver, a cockpit board on a USB
// serial adapter): opens it by name, sets the line speed and flow control (XON/XOFF on,
// CTS/RTS off), and reads and writes through keelson/platform. Reads and writes never wait
// for the line: a read gives what has arrived (possibly nothing).
//
// Errors are logged (class io, alert) with the system's text and reported by the result.
// A read failure other than "nothing yet" (the device has gone) closes the port, so a
// vanished device is reported once and then reads as silent.
//
// Threads: one thread uses a port at a time.

#include <string>

class KSSerialPort
{
public:
    KSSerialPort() = default;
    /// Opens the device and, when that worked, sets the baud rate.
    KSSerialPort(const std::string& device, int baud);
    /// Closes an open device.
    ~KSSerialPort();
    KSSerialPort(const KSSerialPort&) = delete;
    KSSerialPort& operator=(const KSSerialPort&) = delete;

    bool openPort(const std::string& device);
    /// Always true.
    bool closePort();
    /// The rate in bits per second, with XON/XOFF flow control both ways and none by CTS or
    /// DSR; other settings stay as the device has them.
    bool setBaud(int baud);
    /// Up to length bytes into buffer, which holds length + 1 (a zero is stored after the
    /// bytes); the count, 0 when nothing has arrived or on a failure.
    int readPort(char* buffer, int length);
    /// Up to 1024 bytes as text; empty when none.
    std::string readPort();
    /// The count written; on a failure the count (0) after logging.
    int writePort(const char* buffer, int length);
    int writePort(const std::string& text);
    bool isOpen() const { return _portOpen; }
    /// The device's descriptor, -1 while closed.
    int getHandle() const { return _deviceHandle; }

private:
    int _deviceHandle = -1;
    bool _portOpen = false;
};
