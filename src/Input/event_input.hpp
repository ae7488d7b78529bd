#pragma once
// The event input framework: devices that report named events (buttons, absolute and
// relative axes) rather than being polled for fixed axes, and that take values and feature
// reports back. The HID input (hid_event_input.hpp) is built on it.
//
// AVEventInput chooses a configuration for every device it is handed (through the device
// configuration map of "Input/Event" and the `device-named` children of /input/event),
// copies it into a node device[n] under /input/event, configures and opens the device,
// updates it every frame and closes it at shutdown. A device is known by its instance
// name: name::serial when a configuration exists for that, else name_k, k counting the
// attached devices of the same name. A device that is refused, fails to open, is detached
// or closed at shutdown leaves no node behind, so its index is free for the next device.
//
// AVInputDevice holds the configured events (input_event.hpp) by name, runs the
// configuration's `ember/open` text when configured and `ember/close` when destroyed, both
// in the script module "__event:" + instance name (where the events' script bindings and
// the report functions run too), dispatches incoming records to the event of their name
// and sends the feature reports of its `report` settings: built by a script function,
// sent once after configuration and again after any store to a `watch`ed property.
//
// Threads: main thread only. Property listeners only raise a flag; reports are built and
// sent in the next device update.

#include "src/Input/button.hpp"
#include "src/Input/device_configuration_map.hpp"
#include "src/Input/input_event.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/threads/referenced.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

/// One feature report of a device, sent when one of its watched properties changes.
class AVReportSetting : public KSPropertyChangeListener, public KSReferenced
{
public:
    explicit AVReportSetting(KSPropertyNode* node);

    void valueChanged(KSPropertyNode* node) override;

    /// The changed flag, cleared.
    bool takeChanged();
    /// The bytes the script function returns (a string as it stands, a vector one byte per
    /// element); empty when there is no script system, module or function, or the result
    /// is of another kind.
    std::string buildReport(const std::string& moduleName) const;
    unsigned getReportId() const { return _reportId; }

private:
    unsigned _reportId = 0;
    std::string _function;
    bool _changed = true;
};

class AVInputDevice : public KSReferenced
{
public:
    AVInputDevice();
    /// Runs the close script and removes the script module.
    virtual ~AVInputDevice();

    virtual bool Open() = 0;
    virtual void Close() = 0;
    /// An output value for the event of that name.
    virtual void Send(const char* eventName, double value) = 0;
    virtual void SendFeatureReport(unsigned reportId, const std::string& data);
    /// The name of the event an incoming record stands for.
    virtual std::string EventNameFor(const AVEventData& data) const = 0;
    /// Registers the event under its name unless that name is taken (the first stays).
    virtual void AddEvent(const KSSharedPtr<AVInputEvent>& event);
    /// Reads the events, flags, report settings and open script of the device node.
    virtual void Configure(KSPropertyNode* deviceNode);
    /// Updates every event in name order, then sends the changed feature reports.
    virtual void update(double dt);

    /// Fires the event the record stands for; logs it when debug-events is set.
    void HandleEvent(AVEventData& data);

    void SetName(const std::string& name) { _name = name; }
    void SetSerialNumber(const std::string& serial) { _serialNumber = serial; }
    void SetInstanceName(const std::string& name) { _instanceName = name; }

    const std::string& GetName() const { return _name; }
    const std::string& GetSerialNumber() const { return _serialNumber; }
    const std::string& GetInstanceName() const { return _instanceName; }
    const std::string& getScriptModuleName() const { return _moduleName; }
    bool isDebugEvents() const { return _debugEvents; }
    bool isGrab() const { return _grab; }
    KSPropertyNode* getDeviceNode() const { return _deviceNode.get(); }
    const std::map<std::string, KSSharedPtr<AVInputEvent>>& events() const { return _events; }

protected:
    std::map<std::string, KSSharedPtr<AVInputEvent>> _events;
    std::string _name;
    std::string _serialNumber;
    bool _debugEvents = false;
    bool _grab = false;
    KSPropertyNode_ptr _deviceNode;
    std::string _moduleName;
    std::vector<KSSharedPtr<AVReportSetting>> _reportSettings;
    std::string _instanceName;
};

class AVEventInput : public KSSubsystem, public AVCommonInput
{
public:
    static constexpr unsigned kMaxDevices = 1000;
    static constexpr unsigned kRefused = kMaxDevices + 1;

    AVEventInput();
    ~AVEventInput() override;

    /// Builds a fresh configuration map; attached devices stay.
    void init() override;
    void postinit() override;
    /// Closes and destroys every device and removes its node.
    void shutdown() override;
    /// Updates every device in index order.
    void update(double dt) override;

    /// The index n of the device's node device[n], or kRefused (the device destroyed).
    unsigned attachDevice(KSSharedPtr<AVInputDevice> device);
    /// The device's name + "_" + the number of attached devices of exactly that name.
    std::string instanceName(const AVInputDevice& device) const;
    /// Closes, forgets and destroys the device of that index and removes its node.
    void detachDevice(unsigned index);

    const std::map<unsigned, KSSharedPtr<AVInputDevice>>& devices() const { return _devices; }

protected:
    std::map<unsigned, KSSharedPtr<AVInputDevice>> _devices;
    std::unique_ptr<AVDeviceConfigurationMap> _configMap;
};
