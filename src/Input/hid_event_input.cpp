/*
 * Feeds the reports of HID devices into the event framework and packs outgoing values back into
 * reports. The subsystem enumerates the interfaces at postinit and hands each to attachDevice,
 * which calls Configure to set up the report layouts and Open to bind their fields to events. Each
 * update then drains waiting input reports, decodes them into events, runs the base update and
 * finally writes the reports that Send has queued. _layouts is the shared state: decoding, Send
 * and writeReport all work through its fields, and the queue points into it.
 */
#include "src/Input/hid_event_input.hpp"

#include "src/Input/input_modifiers.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace avhid;

namespace {

// The most reports one update drains, so a device that never stops talking cannot hold
// the frame.
constexpr int kMaxReadsPerUpdate = 1024;

// The value truncated toward zero, within the range of a field value.
int32_t fieldValue(double value)
{
    // NaN is sorted out first because it fails both range comparisons below, and converting it to
    // an integer is undefined. Otherwise -2.7 gives -2 and 1e12 gives 2147483647.
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    if (t <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (t >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(t);
}

} // namespace

// ---- Devices ---------------------------------------------------------------------------

AVHIDDevice::AVHIDDevice(const AVHIDDeviceInfo& info) : _path(info.path)
{
    // The resulting name is the key by which a configuration is found: manufacturer, space,
    // product. A missing manufacturer is left out together with its space.
    const std::string product =
        info.product.empty() ? std::string("unknown HID device") : keelson::strutils::wideToUtf8(info.product);
    SetName(info.manufacturer.empty() ? product : keelson::strutils::wideToUtf8(info.manufacturer) + " " + product);
    if (!info.serialNumber.empty())
        SetSerialNumber(keelson::strutils::wideToUtf8(info.serialNumber));
    KS_LOG(KS_INPUT, KS_DEBUG, "HID device:" << GetName() << " at path " << _path);
}

// The handle closes here, before the base destructor runs the close script. A second Close on an
// empty handle does nothing.
AVHIDDevice::~AVHIDDevice() { Close(); }

void AVHIDDevice::Configure(KSPropertyNode* deviceNode)
{
    // The base call must come first, since it reads the debug-events flag that the layouts are
    // built with.
    AVInputDevice::Configure(deviceNode);
    _layouts = ReportLayouts(GetInstanceName(), isDebugEvents());
    if (KSPropertyNode* descriptor = deviceNode->getChild("hid-descriptor")) {
        _descriptorFromXml = true;
        if (isDebugEvents())
            KS_LOG(KS_INPUT, KS_INFO, GetInstanceName() << " will configure using local HID descriptor");
        for (const KSPropertyNode_ptr& report : descriptor->getChildren("report"))
            _layouts.readXmlReport(report.get());
    }
    // Used only when there is no hid-descriptor node: Open skips the scan once the layouts came
    // from XML reports.
    if (KSPropertyNode* raw = deviceNode->getChild("hid-raw-descriptor")) {
        _rawDescriptor = keelson::strutils::decodeHex(raw->getStringValue());
        if (isDebugEvents())
            KS_LOG(KS_INPUT, KS_INFO, GetInstanceName() << " will configure using XML-defined raw HID descriptor");
    }
    if (deviceNode->getBoolValue("hid-debug-raw", false))
        _rawDebug = true;
}

bool AVHIDDevice::Open()
{
    _handle = avHIDBackend().open(_path);
    if (!_handle) {
        KS_LOG(KS_INPUT, KS_WARN, GetInstanceName() << ": HID: Failed to open:" << _path);
        KS_LOG(KS_INPUT, KS_WARN, "\tnote on Linux you may need to adjust permissions of the device using UDev rules.");
        return false;
    }
    if (!_descriptorFromXml && !scanDescriptor())
        return false;
    for (const auto& [name, event] : _events) {
        if (ReportField* field = _layouts.findField(name).second) {
            // A plain pointer: the event stays alive because _events holds it. An event without a
            // field is only warned about, and the device still opens.
            field->event = event.get();
            if (isDebugEvents())
                KS_LOG(KS_INPUT, KS_INFO, "\tfound item for event:" << name);
        } else {
            KS_LOG(KS_INPUT, KS_WARN, "HID device:" << GetInstanceName() << " has no element for event:" << name);
        }
    }
    return true;
}

bool AVHIDDevice::scanDescriptor()
{
    if (_rawDescriptor.empty()) {
        KS_LOG(KS_INPUT, KS_ALERT, GetInstanceName() << ": the report descriptor is not read from the device."
                                                     << "\nPlease supply the report descriptor in the device XML "
                                                        "configuration (hid-raw-descriptor or hid-descriptor).");
        return false;
    }
    if (_rawDebug) {
        KS_LOG(KS_INPUT, KS_INFO, "\nHID: descriptor for:" << GetInstanceName());
        KS_LOG(KS_INPUT, KS_INFO, "\tbytes: " << hexDump(_rawDescriptor.data(), _rawDescriptor.size()));
    }
    ParseResult parsed = parseReportDescriptor(_rawDescriptor.data(), _rawDescriptor.size());
    for (const std::string& warning : parsed.warnings)
        KS_LOG(KS_INPUT, KS_DEBUG, GetInstanceName() << ": HID descriptor: " << warning);
    if (!parsed.ok()) {
        KS_LOG(KS_INPUT, KS_ALERT, GetInstanceName() << ": HID descriptor refused " << parsed.message);
        return false;
    }
    if (isDebugEvents())
        KS_LOG(KS_INPUT, KS_INFO, "\nHID: scan for:" << GetInstanceName());
    if (!_layouts.scanDescriptor(parsed.root.get()))
        return false;
    _layouts.dropOversizedReports();
    return true;
}

void AVHIDDevice::Close() { _handle.reset(); }

std::string AVHIDDevice::EventNameFor(const AVEventData& data) const
{
    const auto* hid = dynamic_cast<const AVHIDEventData*>(&data);
    return hid && hid->field ? hid->field->name : std::string();
}

void AVHIDDevice::update(double dt)
{
    if (!_handle)
        return;
    uint8_t buffer[kBufferSize];
    for (int reads = 0; reads < kMaxReadsPerUpdate; ++reads) {
        const int n = _handle->read(buffer, sizeof buffer, 0);
        // 0 means nothing is waiting and -1 an error; both end the drain, and the next update
        // tries again.
        if (n <= 0)
            break;
        const size_t length = std::min(size_t(n), sizeof buffer);
        const int modifiers = avInputModifiers();
        // With numbered reports the first byte is the report number and not data, so a read of 5
        // bytes leaves 4 to decode; without numbers all 5 are data. n is at least 1 here, so
        // length - 1 cannot wrap.
        const bool numbered = _layouts.numberedReports();
        const uint8_t number = numbered ? buffer[0] : 0;
        ReportLayout* layout = _layouts.findReport(REPORT_INPUT, number, false);
        if (!layout) {
            // Only the first unknown report is a warning; later ones log at debug level, as a
            // device may repeat them every frame.
            const ksDebugPriority priority = _unknownReportWarned ? KS_DEBUG : KS_WARN;
            KS_LOG(KS_INPUT, priority, GetName() << ": AVHIDDevice: Unknown input report number:" << unsigned(number));
            _unknownReportWarned = true;
            continue;
        }
        if (numbered)
            decodeInputReport(*layout, buffer + 1, length - 1, dt, modifiers);
        else
            decodeInputReport(*layout, buffer, length, dt, modifiers);
    }
    // Placed between reading and writing so that values sent by events or scripts during this
    // update leave in the same frame.
    AVInputDevice::update(dt);
    for (const ReportLayout* layout : _pendingReports)
        writeReport(*layout);
    _pendingReports.clear();
}

void AVHIDDevice::decodeInputReport(ReportLayout& layout, const uint8_t* data, size_t length, double dt,
                                    int modifiers)
{
    if (_rawDebug) {
        KS_LOG(KS_INPUT, KS_INFO, GetName() << " AVHIDDevice received input report:" << unsigned(layout.number)
                                            << ", len=" << length);
        KS_LOG(KS_INPUT, KS_INFO, "\tbytes: " << hexDump(data, length));
    }
    decodeReport(layout, data, length, [&](ReportField& field, int32_t v) {
        // Fields without an event reach the dispatch only to be logged under debug-events.
        if (!field.event && !isDebugEvents())
            return;
        if (_rawDebug)
            KS_LOG(KS_INPUT, KS_INFO, "\titem:" << field.name << " = " << v);
        AVHIDEventData event(modifiers, double(v), dt, &field);
        HandleEvent(event);
    });
}

void AVHIDDevice::Send(const char* eventName, double value)
{
    auto [layout, field] = _layouts.findField(eventName);
    if (!field) {
        KS_LOG(KS_INPUT, KS_WARN, GetName() << ": AVHIDDevice:unknown item name:" << eventName);
        return;
    }
    const int32_t v = fieldValue(value);
    // Compared after truncation: 1.9 after 1.2 is again 1 and queues nothing. A new value only
    // marks the report, which is queued once however many of its fields change before the next
    // write.
    if (v == field->lastValue)
        return;
    field->lastValue = v;
    if (std::find(_pendingReports.begin(), _pendingReports.end(), layout) == _pendingReports.end())
        _pendingReports.push_back(layout);
}

void AVHIDDevice::writeReport(const ReportLayout& layout)
{
    if (!_handle)
        return;
    uint8_t buffer[kBufferSize] = {};
    buffer[0] = layout.number;
    // Every field is packed, not just the changed one, because the device takes the report as a
    // whole. Zero fields can be skipped since the buffer starts zeroed. A negative value goes in
    // as two's complement, so -1 is passed as 0xFFFFFFFF.
    for (const auto& field : layout.fields)
        if (field->lastValue != 0)
            insertBits(buffer + 1, kMaxReportBytes, field->bitOffset, field->bitSize, uint32_t(field->lastValue));
    const size_t length = 1 + std::min(layout.byteLength(), kMaxReportBytes);
    if (_rawDebug)
        KS_LOG(KS_INPUT, KS_INFO, "sending bytes: " << hexDump(buffer, length));
    const int written = layout.type == REPORT_FEATURE ? _handle->sendFeatureReport(buffer, length)
                                                      : _handle->write(buffer, length);
    if (written < 0)
        writeFailed(layout.type == REPORT_FEATURE ? "feature report" : "output report");
}

void AVHIDDevice::SendFeatureReport(unsigned reportId, const std::string& data)
{
    if (!_handle)
        return;
    if (_rawDebug) {
        KS_LOG(KS_INPUT, KS_INFO, GetName() << ": AVHIDDevice: Sending feature report:" << reportId
                                            << ", len=" << data.size());
        KS_LOG(KS_INPUT, KS_INFO, "\tbytes: " << hexDump(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    }
    // Unlike values from Send, this report goes out at once. Data beyond kMaxReportBytes is cut
    // off, and the id keeps its low 8 bits, so 0x103 becomes 3.
    uint8_t buffer[kBufferSize] = {};
    buffer[0] = uint8_t(reportId & 0xFF);
    const size_t count = std::min(data.size(), size_t(kMaxReportBytes));
    std::copy_n(data.begin(), count, buffer + 1);
    if (_handle->sendFeatureReport(buffer, 1 + count) < 0)
        writeFailed("feature report");
}

void AVHIDDevice::writeFailed(const char* what)
{
    if (_writeErrorLogged)
        return;
    _writeErrorLogged = true;
    KS_LOG(KS_INPUT, KS_WARN, GetInstanceName() << ": AVHIDDevice: writing a " << what << " failed: "
                                                << _handle->error() << " (further failures are not logged)");
}

// ---- The subsystem ---------------------------------------------------------------------

AVHIDEventInput::AVHIDEventInput() = default;

AVHIDEventInput::~AVHIDEventInput()
{
    if (_started)
        shutdown();
}

void AVHIDEventInput::postinit()
{
    KS_LOG(KS_INPUT, KS_INFO, "HID event input starting up");
    AVHIDBackend& backend = avHIDBackend();
    if (!backend.init()) {
        KS_LOG(KS_INPUT, KS_WARN, "HID event input: the HID library did not start");
        return;
    }
    _started = true;
    for (const AVHIDDeviceInfo& info : backend.enumerate())
        attachDevice(new AVHIDDevice(info));
}

void AVHIDEventInput::shutdown()
{
    KS_LOG(KS_INPUT, KS_INFO, "HID event input shutting down");
    // Devices are closed before exit, since their handles must not outlive the library. _started
    // pairs exit with a successful init, so a second shutdown does not call it again.
    AVEventInput::shutdown();
    if (_started)
        avHIDBackend().exit();
    _started = false;
}

void AVHIDEventInput::reinit()
{
    KS_LOG(KS_INPUT, KS_INFO, "Re-Initializing HID input bindings");
    // Everything is closed first. init then builds a new configuration map and postinit enumerates
    // again, so edited files and newly plugged devices both take effect.
    shutdown();
    AVEventInput::init();
    postinit();
}
