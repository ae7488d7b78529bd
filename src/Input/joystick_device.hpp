#pragma once
// One game controller as the joystick input sees it: its name, working state, axes with
// their dead band, range and centre, and a read of the button bits and the axis values
// (normalised to -1 .. 1). The program's devices are plib joysticks with the button count
// the operating system reports; tests install a maker of scripted devices.
//
// Threads: main thread only.

#include <functional>
#include <memory>
#include <string>

class AVJoystickDevice
{
public:
    static constexpr int kMaxAxes = 16;
    static constexpr int kMaxButtons = 32;

    virtual ~AVJoystickDevice() = default;

    virtual bool notWorking() const = 0;
    virtual std::string name() const = 0;
    /// As the device reports them (the caller limits them to kMaxAxes and kMaxButtons).
    virtual int numAxes() const = 0;
    virtual int numButtons() const = 0;

    virtual float deadBand(int axis) const = 0;
    virtual void setDeadBand(int axis, float value) = 0;
    /// kMaxAxes entries each.
    virtual void getMinRange(float* axes) const = 0;
    virtual void getMaxRange(float* axes) const = 0;
    virtual void getCenter(float* axes) const = 0;
    virtual void setMinRange(const float* axes) = 0;
    virtual void setMaxRange(const float* axes) = 0;
    virtual void setCenter(const float* axes) = 0;

    /// The button bits and kMaxAxes axis values (0 beyond the device's axes). A device that
    /// fails during the read reports notWorking() afterwards.
    virtual void read(int& buttons, float* axes) = 0;
};

using AVJoystickDeviceMaker = std::function<std::unique_ptr<AVJoystickDevice>(int number)>;

/// Opens the device of the operating system's joystick number.
std::unique_ptr<AVJoystickDevice> avOpenJoystick(int number);
/// Replaces how devices are opened (empty: the system's devices again).
void avSetJoystickDeviceMaker(AVJoystickDeviceMaker maker);
