#pragma once
// KSSerial: the I/O channel over a serial device (device name and baud rate), for the I/O
// protocols' serial medium. Received bytes are gathered and handed out as whole lines
// (readline) or blocks of an exact size (read); bytes of a read that does not complete a
// block are kept for the next one. Nothing waits for the device: a call gives what has
// arrived, so it can be made every frame.
//
// Errors are logged (class io) and reported by the result; nothing is thrown.
// Threads: one thread uses a channel at a time.

#include "keelson/io/iochannel.hpp"
#include "keelson/serial/serial.hpp"

#include <array>
#include <string>

class KSSerial : public KSIOChannel
{
public:
    /// Bytes readline holds at most; a longer line is handed out cut.
    static constexpr int kLineCapacity = 16384;
    /// The largest block read gives.
    static constexpr int kBlockCapacity = 32767;

    KSSerial(const std::string& device, const std::string& baud);
    ~KSSerial() override = default;

    /// Opens the device for reading and writing, whatever the direction, and sets the baud.
    bool open(int direction) override;
    /// length bytes once they have all arrived (then given whole, zero bytes included);
    /// 0 until then.
    int read(char* buffer, int length) override;
    /// One line with its newline, zero-ended within length bytes: the length of the whole
    /// line consumed (length or more when the copy was cut); 0 when no line is complete.
    int readline(char* buffer, int length) override;
    int write(const char* buffer, int length) override;
    int writestring(const char* text) override;
    bool close() override;

    bool isOpen() const { return _port.isOpen(); }

private:
    std::string _deviceName;
    std::string _baudText;
    KSSerialPort _port;
    std::array<char, kBlockCapacity + 1> _lineBuffer;
    int _lineLength = 0;
};
