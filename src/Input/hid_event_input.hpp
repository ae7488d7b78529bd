#pragma once
// The HID event input: the subsystem "input-event-hid". At post-initialisation it lists
// every HID interface of the machine (hid_backend.hpp) and hands each, as an AVHIDDevice,
// to the event input framework, which keeps those with a configuration.
//
// A device learns its report layouts from its configuration: XML report definitions
// (`hid-descriptor`) or the report descriptor as hexadecimal text (`hid-raw-descriptor`,
// parsed when the device opens); the XML wins when both are given. Configured events are
// bound to the fields of the same name. Every frame the device drains the input reports
// that arrived (never blocking), decodes them into events (an absolute field fires when its
// value changes, a relative one whenever it is not 0), and writes each output or feature
// report whose fields were given new values by the events' sends, once per frame however
// many of its fields changed.
//
// Bad input is refused with a message and never overruns the 65-byte report buffers: a
// layout beyond 64 data bytes is dropped at configuration, feature data beyond 64 bytes is
// cut, a report of an unknown number is dropped (a warning the first time per device, then
// at debug), and a failing write is logged once per device.
//
// Threads: main thread only.

#include "src/Input/event_input.hpp"
#include "src/Input/hid_backend.hpp"
#include "src/Input/hid_report_layout.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

/// An event record with the report field that produced it.
struct AVHIDEventData : AVEventData {
    AVHIDEventData(int mods, double v, double step, avhid::ReportField* f) : AVEventData(mods, v, step), field(f) {}
    avhid::ReportField* field;
};

class AVHIDDevice : public AVInputDevice
{
public:
    static constexpr size_t kBufferSize = 1 + avhid::kMaxReportBytes;

    explicit AVHIDDevice(const AVHIDDeviceInfo& info);
    ~AVHIDDevice() override;

    bool Open() override;
    void Close() override;
    void Send(const char* eventName, double value) override;
    void SendFeatureReport(unsigned reportId, const std::string& data) override;
    std::string EventNameFor(const AVEventData& data) const override;
    void Configure(KSPropertyNode* deviceNode) override;
    void update(double dt) override;

    const avhid::ReportLayouts& layouts() const { return _layouts; }
    bool isOpen() const { return _handle != nullptr; }

private:
    bool scanDescriptor();
    void decodeInputReport(avhid::ReportLayout& layout, const uint8_t* data, size_t length, double dt, int modifiers);
    void writeReport(const avhid::ReportLayout& layout);
    void writeFailed(const char* what);

    avhid::ReportLayouts _layouts;
    std::string _path;
    std::unique_ptr<AVHIDHandle> _handle;
    bool _rawDebug = false;
    bool _descriptorFromXml = false;
    std::vector<uint8_t> _rawDescriptor;
    std::vector<const avhid::ReportLayout*> _pendingReports;  // in the order they became due
    bool _unknownReportWarned = false;
    bool _writeErrorLogged = false;
};

class AVHIDEventInput : public AVEventInput
{
public:
    static const char* staticSubsystemClassId() { return "input-event-hid"; }

    AVHIDEventInput();
    ~AVHIDEventInput() override;

    void postinit() override;
    void reinit() override;
    void shutdown() override;

private:
    bool _started = false;
};
