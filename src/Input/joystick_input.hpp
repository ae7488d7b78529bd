#pragma once
// The joysticks: the subsystem "input-joystick". Up to sixteen game controllers are polled
// every frame; each gets a configuration chosen by the device's name through the device
// configuration map ("Input/Joysticks", /input/joysticks, "js-named"), copied into
// /input/joysticks/js[i]. An axis fires its bindings with its position whenever it moves by
// more than its tolerance, and acts as two buttons below and above its thresholds; buttons
// fire with delay and repeat timing. The raw state of every working device is published
// under /devices/status/joysticks/joystick[i].
//
// Right after start the axes are held back until one leaves its first reading (a stick
// resting off centre must not yank the controls); buttons work from the first frame. A
// missing device, or one that fails in a read, is no error: it is retried every second.
// Axis and button numbers from a configuration that the device does not have are dropped.
//
// Threads: main thread only, inside the subsystem's calls.

#include "src/Input/button.hpp"
#include "src/Input/joystick_device.hpp"

#include "keelson/structure/subsystem.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

class AVJoystickInput : public KSSubsystem, public AVCommonInput
{
public:
    static constexpr int kMaxJoysticks = 16;
    static constexpr int kMaxAxes = AVJoystickDevice::kMaxAxes;
    static constexpr int kMaxButtons = AVJoystickDevice::kMaxButtons;

    class axis
    {
    public:
        virtual ~axis() = default;
        float lastValue = 9999999.0f;
        float tolerance = 0.002f;
        BindingTable bindings;
        float lowThreshold = -0.9f;
        float highThreshold = 0.9f;
        AVButton low;
        AVButton high;
        float intervalSec = 0;
        float delaySec = 0;
        float releaseDelaySec = 0;
        double elapsed = 0;
    };

    class joystick
    {
    public:
        virtual ~joystick() = default;
        std::unique_ptr<AVJoystickDevice> device;
        int axisCount = 0;
        int buttonCount = 0;
        std::unique_ptr<axis[]> axes;
        std::unique_ptr<AVButton[]> buttons;
        bool predefined = true;
        bool initializing = true;
        bool baselineTaken = false;
        float baseline[kMaxAxes] = {};
        double retryTimer = 0;
        // Status nodes, made when first written, and what they were last given: an unchanged
        // value is not written again.
        KSPropertyNode_ptr statusAxes[kMaxAxes];
        KSPropertyNode_ptr statusButtons[kMaxButtons];
        float publishedAxes[kMaxAxes] = {};
        unsigned publishedButtons = 0;
        bool axesPublished = false;
        bool buttonsPublished = false;
        // Axes and buttons at rest: an update would change nothing and fire nothing. Bit j
        // of quietAxes holds while axis j reads processedAxes[j] again (between its
        // thresholds, not held, its bindings fired with that value or none); bit k of
        // quietButtons while button k stays released (not held, no time carried over).
        // Such axes and buttons are passed over.
        float processedAxes[kMaxAxes] = {};
        unsigned quietAxes = 0;
        unsigned quietButtons = 0;
    };

    static const char* staticSubsystemClassId() { return "input-joystick"; }
    AVJoystickInput();
    ~AVJoystickInput() override;

    void init() override;
    void postinit() override;
    void reinit() override;
    void update(double dt) override;

    void clearJoysticks(bool all);
    void pollJoystick(int index, double dt);
    std::string indexedDeviceName(const std::string& name, int index) const;

    const joystick& slot(int index) const { return _joysticks[size_t(index)]; }

private:
    void initAxis(joystick& js, KSPropertyNode* config, int n, const std::string& module,
                  float* minRange, float* maxRange, float* center);
    KSPropertyNode* statusNode(joystick& js, int index, bool axisNode, int n);

    KSPropertyNode_ptr _status;
    std::array<joystick, kMaxJoysticks> _joysticks;
};
