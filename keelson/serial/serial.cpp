/*
 * Passes requests for one serial device to the platform layer, with _portOpen gating setBaud,
 * reads and writes. openPort must succeed first. A read error closes the port, and those calls
 * then return false or zero until it is reopened.
 */
#include "keelson/serial/serial.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/serial_port.hpp"

namespace kp = keelson::platform;

namespace {

std::string lastErrorText() { return kp::serialErrorText(kp::serialErrorNumber()); }

} // namespace

KSSerialPort::KSSerialPort(const std::string& device, int baud)
{
    // A failed setBaud leaves the port open, so isOpen() alone does not show that the rate was
    // set.
    if (openPort(device))
        setBaud(baud);
}

KSSerialPort::~KSSerialPort() { closePort(); }

bool KSSerialPort::openPort(const std::string& device)
{
    // The earlier device is dropped first, so a failed open leaves the port closed.
    closePort();
    _deviceHandle = kp::serialOpen(device);
    if (_deviceHandle < 0) {
        KS_LOG(KS_IO, KS_ALERT, "Error opening serial device \"" << device << "\" " << lastErrorText());
        return false;
    }
    _portOpen = true;
    return true;
}

bool KSSerialPort::closePort()
{
    kp::serialClose(_deviceHandle);
    _deviceHandle = -1;
    _portOpen = false;
    return true;
}

bool KSSerialPort::setBaud(int baud)
{
    if (!_portOpen)
        return false;
    switch (kp::serialSetBaud(_deviceHandle, baud)) {
    case kp::SerialSetting::Done:
        return true;
    case kp::SerialSetting::PollFailed:
        KS_LOG(KS_IO, KS_ALERT, "Unable to poll port settings: " << lastErrorText());
        return false;
    case kp::SerialSetting::UpdateFailed:
        KS_LOG(KS_IO, KS_ALERT, "Unable to update port settings: " << lastErrorText());
        return false;
    }
    return false;
}

int KSSerialPort::readPort(char* buffer, int length)
{
    if (!_portOpen || length <= 0) {
        // Length 0 still leaves room for the terminator; a negative length leaves the buffer
        // untouched.
        if (buffer && length >= 0)
            buffer[0] = 0;
        return 0;
    }
    const int got = kp::serialRead(_deviceHandle, buffer, length);
    if (got < 0) {
        // Logged before closePort, which could replace the system's error number.
        KS_LOG(KS_IO, KS_ALERT, "Serial I/O read error: " << lastErrorText());
        buffer[0] = 0;
        closePort();
        return 0;
    }
    buffer[got] = 0;
    return got;
}

std::string KSSerialPort::readPort()
{
    char buffer[1025];
    const int got = readPort(buffer, 1024);
    // Built from the count, so zero bytes within the data are kept.
    return std::string(buffer, size_t(got));
}

int KSSerialPort::writePort(const char* buffer, int length)
{
    if (!_portOpen)
        return 0;
    const int wrote = kp::serialWrite(_deviceHandle, buffer, length);
    if (wrote < 0) {
        // Unlike a read error, this leaves the port open for another try.
        KS_LOG(KS_IO, KS_ALERT, "Serial I/O write error: " << lastErrorText());
        return 0;
    }
    return wrote;
}

int KSSerialPort::writePort(const std::string& text) { return writePort(text.data(), int(text.size())); }
