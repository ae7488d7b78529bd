#pragma once
// What the operating system says about a game controller by its joystick number: the
// number of buttons the kernel's joystick interface reports for /dev/input/js<N> (or the
// older /dev/js<N>).
//
// Threads: any thread.

namespace keelson::platform {

/// The device's button count; -1 when no such device can be opened or asked.
int joystickButtonCount(int number);

} // namespace keelson::platform
