/*
 * Tries two device paths in turn and returns the first button count the kernel's joystick ioctl
 * yields.
 */
#include "keelson/platform/joystick_caps.hpp"

#include <string>

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/joystick.h>
#include <sys/ioctl.h>
#endif

namespace keelson::platform {

int joystickButtonCount(int number)
{
#if defined(__linux__)
    if (number < 0)
        return -1;
    for (const char* folder : {"/dev/input/js", "/dev/js"}) {
        const std::string path = folder + std::to_string(number);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // JSIOCGBUTTONS writes a single byte, so this variable must be one byte wide.
        unsigned char buttons = 0;
        const int rc = ::ioctl(fd, JSIOCGBUTTONS, &buttons);
        ::close(fd);
        // A failed query moves on to the other path; 0 buttons is a valid answer.
        if (rc >= 0)
            return int(buttons);
    }
    return -1;
#else
    (void)number;
    return -1;
#endif
}

} // namespace keelson::platform
