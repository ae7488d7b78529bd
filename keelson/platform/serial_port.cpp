/*
 * Wraps termios, read, write and openpty around plain descriptors. A port is opened first, then
 * given its rate and raw mode, after which reads and writes return at once with a count. Both
 * report a line that is not ready as 0 and a real error as -1. The error number stays in errno, so
 * it must be fetched before another call changes it.
 */
#include "keelson/platform/serial_port.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace keelson::platform {

namespace {

// termios takes B codes rather than plain numbers, so the rate must match a table entry exactly:
// 9600 gives B9600, while 9601 gives false and leaves speed untouched.
bool speedOf(int baud, speed_t& speed)
{
    static const struct {
        int rate;
        speed_t code;
    } rates[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
                 {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                 {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                 {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                 {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
    for (const auto& r : rates)
        if (r.rate == baud) {
            speed = r.code;
            return true;
        }
    return false;
}

} // namespace

int serialOpen(const std::string& device)
{
    return ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

void serialClose(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

SerialSetting serialSetBaud(int fd, int baud)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return SerialSetting::PollFailed;
    speed_t speed = 0;
    if (!speedOf(baud, speed)) {
        errno = EINVAL;
        return SerialSetting::UpdateFailed;
    }
    // cfmakeraw() forces 8 data bits and no parity, so the device's own framing bits are saved
    // here and put back after it.
    const tcflag_t size = t.c_cflag & CSIZE;
    const tcflag_t framing = t.c_cflag & (PARENB | PARODD | CSTOPB);
    ::cfmakeraw(&t);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | size | framing;
    // CREAD enables the receiver; CLOCAL makes the line ignore modem control signals.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~CRTSCTS;
    // This must follow cfmakeraw(), which clears IXON.
    t.c_iflag |= IXON | IXOFF;
    // With both values at 0 a read returns what has arrived, possibly nothing, without waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 || ::tcsetattr(fd, TCSANOW, &t) != 0)
        return SerialSetting::UpdateFailed;
    return SerialSetting::Done;
}

int serialRead(int fd, void* buffer, int length)
{
    if (length <= 0)
        return 0;
    const ssize_t n = ::read(fd, buffer, size_t(length));
    if (n > 0)
        return int(n);
    if (n == 0) {
        // A raw line reads 0 bytes both when nothing has arrived and when the device has
        // gone (hung up); only the second is an error.
        pollfd p{fd, POLLIN, 0};
        // poll() reports hang-up and errors even when only POLLIN is asked for; the timeout of 0
        // makes this a mere check.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

int serialWrite(int fd, const void* buffer, int length)
{
    if (length <= 0)
        return 0;
    // The device may take fewer bytes than asked, so the caller has to send the rest later.
    const ssize_t n = ::write(fd, buffer, size_t(length));
    if (n >= 0)
        return int(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

int serialErrorNumber() { return errno; }

std::string serialErrorText(int error)
{
    char text[256] = {};
    // The GNU form returns a pointer that may or may not be the buffer.
    return ::strerror_r(error, text, sizeof(text));
}

bool openPseudoTerminal(int& master, int& slave, std::string& slaveName)
{
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return false;
    slaveName = name;
    return true;
}

} // namespace keelson::platform
