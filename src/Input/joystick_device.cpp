/*
 * Wraps plib's joystick behind the device interface and decides which kind of device gets opened.
 * avOpenJoystick asks the installed maker first and builds a PlibJoystick only when there is none.
 * The wrapper passes axis data through local buffers of plib's size, because plib fills arrays by
 * its own limit while callers hand in kMaxAxes entries.
 */
#include "src/Input/joystick_device.hpp"

#include "keelson/platform/joystick_caps.hpp"

#include <plib/js.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// A plib joystick. plib keeps the device's axis settings in arrays of its own size; the
// button count comes from the kernel rather than from plib.
class PlibJoystick : public AVJoystickDevice
{
public:
    explicit PlibJoystick(int number) : _js(number), _buttons(keelson::platform::joystickButtonCount(number)) {}

    bool notWorking() const override { return _js.notWorking() != 0; }
    std::string name() const override { return _js.getName(); }
    int numAxes() const override { return _js.getNumAxes(); }
    // A negative count from the kernel query means plib's own number is used.
    int numButtons() const override { return _buttons < 0 ? _js.getNumButtons() : _buttons; }

    float deadBand(int axis) const override { return inRange(axis) ? _js.getDeadBand(axis) : 0.0f; }
    void setDeadBand(int axis, float value) override
    {
        if (inRange(axis))
            _js.setDeadBand(axis, value);
    }
    void getMinRange(float* axes) const override { get(axes, &jsJoystick::getMinRange); }
    void getMaxRange(float* axes) const override { get(axes, &jsJoystick::getMaxRange); }
    void getCenter(float* axes) const override { get(axes, &jsJoystick::getCenter); }
    void setMinRange(const float* axes) override { set(axes, &jsJoystick::setMinRange); }
    void setMaxRange(const float* axes) override { set(axes, &jsJoystick::setMaxRange); }
    void setCenter(const float* axes) override { set(axes, &jsJoystick::setCenter); }

    void read(int& buttons, float* axes) override
    {
        // plib writes into a buffer of its own size first; a device with 3 axes then fills axes[0]
        // to axes[2], and entries 3 to 15 stay 0.
        float values[_JS_MAX_AXES] = {};
        buttons = 0;
        _js.read(&buttons, values);
        std::fill(axes, axes + kMaxAxes, 0.0f);
        std::copy(values, values + std::min(kMaxAxes, std::clamp(_js.getNumAxes(), 0, _JS_MAX_AXES)), axes);
    }

private:
    bool inRange(int axis) const { return axis >= 0 && axis < std::min(_js.getNumAxes(), _JS_MAX_AXES); }
    void get(float* axes, void (jsJoystick::*fn)(float*) const) const
    {
        float values[_JS_MAX_AXES] = {};
        (_js.*fn)(values);
        std::copy(values, values + kMaxAxes, axes);
    }
    void set(const float* axes, void (jsJoystick::*fn)(float*))
    {
        // Entries past the shorter of the two limits reach plib as 0.
        float values[_JS_MAX_AXES] = {};
        std::copy(axes, axes + std::min(kMaxAxes, _JS_MAX_AXES), values);
        (_js.*fn)(values);
    }

    mutable jsJoystick _js;
    int _buttons;
};

AVJoystickDeviceMaker& deviceMaker()
{
    // Built on first use, so the order of static initialisation does not matter.
    static AVJoystickDeviceMaker maker;
    return maker;
}

} // namespace

std::unique_ptr<AVJoystickDevice> avOpenJoystick(int number)
{
    if (deviceMaker())
        return deviceMaker()(number);
    // plib is initialised once, on the first real open; with a maker installed this point is not
    // reached.
    static std::once_flag once;
    std::call_once(once, [] { jsInit(); });
    return std::make_unique<PlibJoystick>(number);
}

void avSetJoystickDeviceMaker(AVJoystickDeviceMaker maker) { deviceMaker() = std::move(maker); }
