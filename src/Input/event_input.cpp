/*
 * Matches each attached device to a configuration, gives it a property node and keeps it running
 * until it is detached or the subsystem shuts down. attachDevice picks the configuration, copies
 * it into a free node, then calls Configure and Open in that order, and only an opened device
 * enters _devices. From then on update serves the device's events and afterwards its feature
 * reports, while HandleEvent carries incoming records to the event of the matching name. The
 * script module is named after the instance name, so that name must be set before Configure.
 */
#include "src/Input/event_input.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/props/props_io.hpp"

#include <cmath>
#include <limits>

namespace {

// Looked up on each call and not kept. Callers must test for null: there may be no global state,
// no such subsystem, or one of another type.
AVEmberSys* scriptSystem()
{
    return theGlobalState ? dynamic_cast<AVEmberSys*>(theGlobalState->getSubsystem("ember")) : nullptr;
}

// Runs the text of the device node's ember/<which> in the device's module, the node as the
// script's command argument.
void runDeviceScript(AVEmberSys* scripts, KSPropertyNode* deviceNode, const char* which, const std::string& module)
{
    const KSPropertyNode* block = deviceNode->getChild("ember");
    const KSPropertyNode* text = block ? block->getChild(which) : nullptr;
    if (!text)
        return;
    const std::string source = text->getStringValue();
    scripts->createModule(module.c_str(), module.c_str(), source.c_str(), int(source.size()), deviceNode);
}

} // namespace

// ---- Report settings -------------------------------------------------------------------

AVReportSetting::AVReportSetting(KSPropertyNode* node)
{
    _reportId = unsigned(node->getIntValue("report-id", 0));
    _function = node->getStringValue("ember-function", "");
    for (const KSPropertyNode_ptr& watch : node->getChildren("watch"))
        if (KSPropertyNode* watched = avGetNode(watch->getStringValue(), true))
            watched->addChangeListener(this);
}

void AVReportSetting::valueChanged(KSPropertyNode*) { _changed = true; }

bool AVReportSetting::takeChanged()
{
    // The flag is cleared before the caller builds the report, so a report function that itself
    // stores to a watched property raises it again and the report goes out once more in the next
    // update.
    const bool changed = _changed;
    _changed = false;
    return changed;
}

std::string AVReportSetting::buildReport(const std::string& moduleName) const
{
    AVEmberSys* scripts = scriptSystem();
    if (!scripts || !scripts->isInitialized())
        return {};
    const emRef module = scripts->getModule(moduleName.c_str());
    if (emIsNil(module)) {
        KS_LOG(KS_IO, KS_WARN, "No such Ember module:" << moduleName);
        return {};
    }
    const emRef function = emIsHash(module) ? emHash_get(module, _function.c_str()) : emNil();
    if (!emIsFunc(function))
        return {};
    const emRef result = scripts->call(function, 0, nullptr, emNil());
    if (emIsString(result))
        return std::string(emStr_data(result), size_t(emStr_len(result)));
    if (emIsVector(result)) {
        std::string bytes;
        const int n = emVec_size(result);
        for (int i = 0; i < n; ++i) {
            // An element that is no number becomes a zero byte instead of being dropped, so later
            // bytes keep their positions. For example [1, -1.5, 300] gives the bytes 1, 255 and
            // 44: -1.5 truncates to -1, and 300 is 256 + 44.
            const emRef number = emNumValue(emVec_get(result, i));
            const double v = emIsNum(number) ? number.u.num : 0.0;
            // Truncated toward zero, its low 8 bits; out-of-range numbers give 0.
            const bool fits = std::isfinite(v) && std::fabs(v) < 9.2e18;
            bytes += char(uint8_t(fits ? int64_t(v) : 0));
        }
        return bytes;
    }
    KS_LOG(KS_INPUT, KS_DEV_WARN, "bad return data from report setting");
    return {};
}

// ---- Devices ---------------------------------------------------------------------------

AVInputDevice::AVInputDevice() = default;

AVInputDevice::~AVInputDevice()
{
    AVEmberSys* scripts = scriptSystem();
    // _deviceNode is null for a device that was never configured. The close script must run before
    // deleteModule, since it runs in that module. Derived parts are already destroyed here, so a
    // HID device's handle is closed by now.
    if (scripts && _deviceNode) {
        runDeviceScript(scripts, _deviceNode.get(), "close", _moduleName);
        scripts->deleteModule(_moduleName.c_str());
    }
}

void AVInputDevice::SendFeatureReport(unsigned, const std::string&)
{
    KS_LOG(KS_INPUT, KS_WARN, "SendFeatureReport not implemented");
}

void AVInputDevice::AddEvent(const KSSharedPtr<AVInputEvent>& event)
{
    _events.emplace(event->getName(), event);
}

void AVInputDevice::Configure(KSPropertyNode* deviceNode)
{
    _deviceNode = deviceNode;
    _moduleName = "__event:" + _instanceName;
    for (KSPropertyNode_ptr& child : deviceNode->getChildren("event"))
        AddEvent(AVInputEvent::create(this, child.get()));
    _debugEvents = deviceNode->getBoolValue("debug-events", _debugEvents);
    _grab = deviceNode->getBoolValue("grab", _grab);
    for (KSPropertyNode_ptr& child : deviceNode->getChildren("report"))
        _reportSettings.push_back(new AVReportSetting(child.get()));
    // The open script comes last, so it runs with events, flags and report settings in place, but
    // before attachDevice calls Open.
    if (AVEmberSys* scripts = scriptSystem())
        runDeviceScript(scripts, deviceNode, "open", _moduleName);
}

void AVInputDevice::update(double dt)
{
    for (auto& [name, event] : _events)
        event->update(dt);
    // Events go first: a watched property that an event's update stores to raises the flag in time
    // for the report to leave in this same update.
    for (const KSSharedPtr<AVReportSetting>& setting : _reportSettings)
        if (setting->takeChanged())
            SendFeatureReport(setting->getReportId(), setting->buildReport(_moduleName));
}

void AVInputDevice::HandleEvent(AVEventData& data)
{
    const std::string name = EventNameFor(data);
    if (_debugEvents)
        KS_LOG(KS_INPUT, KS_INFO, _instanceName << " has event " << name << " modifiers=" << data.modifiers
                                                << " value=" << data.value);
    auto it = _events.find(name);
    if (it != _events.end())
        it->second->fire(data);
}

// ---- The framework ---------------------------------------------------------------------

AVEventInput::AVEventInput() = default;

AVEventInput::~AVEventInput()
{
    // Devices closed here run their close scripts while the script system still stands.
    for (auto& [index, device] : _devices)
        device->Close();
    _devices.clear();
}

void AVEventInput::init()
{
    _configMap = std::make_unique<AVDeviceConfigurationMap>("Input/Event", avGetNode("/input/event", true),
                                                            "device-named");
}

void AVEventInput::postinit() {}

void AVEventInput::update(double dt)
{
    for (auto& [index, device] : _devices)
        device->update(dt);
}

void AVEventInput::shutdown()
{
    KSPropertyNode* base = avGetNode("/input/event", true);
    for (auto& [index, device] : _devices) {
        device->Close();
        // The map's reference is dropped before the node is removed, so that a device destroyed
        // here runs its close script with its node still in the tree.
        device.reset();
        base->removeChild("device", int(index));
    }
    _devices.clear();
}

std::string AVEventInput::instanceName(const AVInputDevice& device) const
{
    // The device being attached is not in _devices yet and so is not counted: with two devices
    // named Pad attached, the third becomes Pad_2.
    unsigned same = 0;
    for (const auto& [index, attached] : _devices)
        if (attached->GetName() == device.GetName())
            ++same;
    return device.GetName() + "_" + std::to_string(same);
}

unsigned AVEventInput::attachDevice(KSSharedPtr<AVInputDevice> device)
{
    if (!device)
        return kRefused;
    if (!_configMap)
        init();
    KSPropertyNode* base = avGetNode("/input/event", true);
    KSPropertyNode_ptr config;
    // Returns false when the map knows the name but its tree cannot be read. config is then null,
    // and the search goes on to the next, less specific name.
    auto choose = [&](const std::string& name) {
        config = _configMap->configurationFor(name);
        if (config)
            KS_LOG(KS_INPUT, KS_INFO, "using instance-specific configuration for device " << name << " : "
                                                                                          << config->getStringValue("source", ""));
        return bool(config);
    };

    // The search runs from most to least specific: name::serial, then name_k, then the bare name.
    // The serial name becomes the instance name only if its configuration was really loaded.
    if (!device->GetSerialNumber().empty()) {
        const std::string serialName = device->GetName() + "::" + device->GetSerialNumber();
        if (_configMap->hasConfigurationFor(serialName) && choose(serialName))
            device->SetInstanceName(serialName);
    }
    const std::string instance = instanceName(*device);
    if (!config && _configMap->hasConfigurationFor(instance))
        choose(instance);
    if (!config) {
        // A name the map knows but whose file no longer reads counts as no configuration.
        if (_configMap->hasConfigurationFor(device->GetName()))
            config = _configMap->configurationFor(device->GetName());
        if (!config) {
            KS_LOG(KS_INPUT, KS_DEBUG, "No configuration found for device " << device->GetName());
            return kRefused;
        }
    }
    if (device->GetInstanceName().empty())
        device->SetInstanceName(instance);

    // Free means that no node exists, so gaps are filled: with device[0] and device[2] present the
    // result is 1.
    unsigned index = 0;
    while (index < kMaxDevices && base->getChild("device", int(index)))
        ++index;
    if (index == kMaxDevices) {
        KS_LOG(KS_INPUT, KS_WARN, "To many event devices - ignoring " << device->GetInstanceName());
        return kRefused;
    }
    KSPropertyNode* node = base->getChild("device", int(index), true);
    // The device gets its own copy, so values written under its node do not reach the
    // configuration, which may be an override node. Open follows Configure because it needs what
    // Configure read, such as a HID device's report layouts.
    copyProperties(config.get(), node);
    device->Configure(node);
    if (!device->Open()) {
        KS_LOG(KS_INPUT, KS_ALERT, "can't open InputDevice " << device->GetInstanceName());
        // The device goes first (its close script still sees its node), then its node.
        device.reset();
        base->removeChild("device", int(index));
        return kRefused;
    }
    _devices[index] = device;
    KS_LOG(KS_INPUT, KS_DEBUG, "using InputDevice " << device->GetInstanceName());
    return index;
}

void AVEventInput::detachDevice(unsigned index)
{
    if (auto it = _devices.find(index); it != _devices.end()) {
        it->second->Close();
        _devices.erase(it);
    }
    avGetNode("/input/event", true)->removeChild("device", int(index));
}
