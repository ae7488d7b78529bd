/*
 * Gathers bytes from a serial port in one buffer that read and readline share, and hands them out
 * from its front. What is handed out is removed by moving the rest down to index 0, so a call that
 * returns 0 for an unfinished block or line keeps the bytes gathered so far.
 */
#include "keelson/io/ks_serial.hpp"

#include "keelson/debug/logstream.hpp"

#include <cstdlib>
#include <cstring>

KSSerial::KSSerial(const std::string& device, const std::string& baud)
    : KSIOChannel(ksSerialType), _deviceName(device), _baudText(baud)
{
}

bool KSSerial::open(int direction)
{
    set_dir(direction);
    if (!_port.openPort(_deviceName)) {
        KS_LOG(KS_IO, KS_ALERT, "Error opening device: " << _deviceName);
        return false;
    }
    if (!_port.setBaud(std::atoi(_baudText.c_str()))) {
        KS_LOG(KS_IO, KS_ALERT, "Error setting baud: " << _baudText);
        return false;
    }
    return true;
}

int KSSerial::read(char* buffer, int length)
{
    if (length <= 0 || length > kBlockCapacity) {
        if (length > kBlockCapacity)
            KS_LOG(KS_IO, KS_ALERT, "KSSerial: a block of " << length << " bytes is larger than the channel holds");
        return 0;
    }
    // Just the missing bytes are asked for. With a block of 10 and 4 held, 6 are requested; if 3
    // come, the call gives 0 and the next one asks for 3.
    if (_lineLength < length)
        _lineLength += _port.readPort(_lineBuffer.data() + _lineLength, length - _lineLength);
    if (_lineLength < length)
        return 0; // the bytes so far wait for the rest of the block
    std::memcpy(buffer, _lineBuffer.data(), size_t(length));
    std::memmove(_lineBuffer.data(), _lineBuffer.data() + length, size_t(_lineLength - length));
    _lineLength -= length;
    return length;
}

int KSSerial::readline(char* buffer, int length)
{
    if (length < 1)
        return 0;
    // An unfinished block from read can already hold more than kLineCapacity bytes, so the room is
    // tested before it is used as a size.
    if (_lineLength < kLineCapacity)
        _lineLength += _port.readPort(_lineBuffer.data() + _lineLength, kLineCapacity - _lineLength);
    const char* newline = static_cast<const char*>(std::memchr(_lineBuffer.data(), '\n', size_t(_lineLength)));
    int n;
    if (newline)
        n = int(newline - _lineBuffer.data()) + 1;
    else if (_lineLength >= kLineCapacity)
        n = _lineLength; // a line longer than the buffer comes out cut rather than never
    else
        return 0;
    // A line of 25 bytes into a length of 10 copies 9 and returns 25; all 25 leave the buffer, so
    // the cut part is gone.
    int copy = n;
    if (n >= length || !newline) {
        KS_LOG(KS_IO, KS_ALERT, "Alert: readline() has line exceeding the buffer size.");
        if (n >= length)
            copy = length - 1;
    }
    // A zero byte in the line ends the text early, though the result still counts the whole line.
    std::strncpy(buffer, _lineBuffer.data(), size_t(copy));
    buffer[copy] = 0;
    KS_LOG(KS_IO, KS_DEBUG, "av_serial line = " << buffer);
    std::memmove(_lineBuffer.data(), _lineBuffer.data() + n, size_t(_lineLength - n));
    _lineLength -= n;
    return n;
}

int KSSerial::write(const char* buffer, int length)
{
    const int wrote = _port.writePort(buffer, length);
    if (wrote != length)
        KS_LOG(KS_IO, KS_WARN, "Error writing data: " << _deviceName);
    return wrote;
}

int KSSerial::writestring(const char* text) { return write(text, int(std::strlen(text))); }

bool KSSerial::close()
{
    _port.closePort();
    return true;
}
