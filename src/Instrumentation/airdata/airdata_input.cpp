/*
 * Resolves the property nodes that air-data instruments hold and judges the readings taken from
 * them. Both lookups put a fixed node in place of a malformed path, so a configuration mistake is
 * logged instead of stopping the caller. Instruments take their nodes here in init, then pass
 * their readings through an InputCheck in each update.
 */
#include "src/Instrumentation/airdata/airdata_input.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>

namespace avairdata {

KSPropertyNode* instrumentNode(const std::string& name, int number)
{
    try {
        if (KSPropertyNode* node = avGetNode("/instrumentation/" + name, number, true))
            return node;
    } catch (const std::string& error) {
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, "bad instrument name '" << name << "': " << error);
    }
    // Also reached when the lookup gives null. Instruments with bad names and the same number
    // share this node.
    return avGetNode("/instrumentation/unnamed", number, true);
}

KSPropertyNode* inputNode(const std::string& path, const char* fallback)
{
    try {
        if (KSPropertyNode* node = avGetNode(path, true))
            return node;
    } catch (const std::string& error) {
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, "bad input property '" << path << "': " << error << "; reading " << fallback);
    }
    return avGetNode(fallback, true);
}

std::optional<bool> serviceablePreset(const KSPropertyNode* config)
{
    if (const KSPropertyNode* preset = config ? config->getChild("serviceable") : nullptr)
        return preset->getBoolValue();
    return std::nullopt;
}

KSPropertyNode* serviceableNode(KSPropertyNode* node, const std::optional<bool>& preset)
{
    KSPropertyNode* serviceable = node->getChild("serviceable", 0, true);
    if (preset && !serviceable->hasValue())
        serviceable->setBoolValue(*preset);
    return serviceable;
}

bool InputCheck::pressure(double inhg, const char* what)
{
    if (std::isfinite(inhg) && inhg > 0)
        return true;
    report(what, inhg);
    return false;
}

bool InputCheck::temperature(double degc, const char* what)
{
    if (std::isfinite(degc) && degc > -273.15)
        return true;
    report(what, degc);
    return false;
}

void InputCheck::report(const char* what, double value)
{
    // One flag serves pressures and temperatures alike: once a bad static pressure is logged, a
    // bad temperature of the same instrument is rejected without a message.
    if (_logged)
        return;
    _logged = true;
    KS_LOG(KS_INSTRUMENTS, KS_ALERT, _owner << ": " << what << " of " << value << " is not usable; the last indication is kept");
}

} // namespace avairdata
