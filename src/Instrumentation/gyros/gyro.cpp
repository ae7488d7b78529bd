/*
 * Advances a rotor's spin from its drive and holds the helpers the gyro instruments share:
 * property ties, node and setting lookups and a finite-value check. An instrument calls setPower()
 * before update(), then reads spin(). GyroProperties ties that same spin to the property tree, so
 * a write there changes the rotor directly.
 */
#include "src/Instrumentation/gyros/gyro.hpp"

#include "src/Instrumentation/airdata/airdata_input.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>

void Gyro::update(double dt)
{
    _spin -= 0.005 * dt;
    if (_serviceable) {
        // The gain counts only if the result stays within the drive, so a driven rotor hovers just
        // below it: at drive 0.5 and dt 0.1 the gain is 0.0125, taken only from about 0.4875 down.
        const double candidate = _spin + _power * 0.25 * dt;
        if (_power >= candidate)
            _spin = candidate;
    } else {
        _spin = 0;
    }
    // Catches run-down past zero and values written through setSpin(), which sets no limits.
    _spin = std::clamp(_spin, 0.0, 1.0);
}

namespace avgyro {

void GyroProperties::tie(const std::string& name, int number, Gyro& gyro)
{
    // Frees earlier ties, so that a repeated bind leaves none behind.
    untie();
    KSPropertyNode* node = instrumentNode(name, number);
    const std::string path = "/instrumentation/" + name + "[" + std::to_string(number) + "]";
    KSPropertyNode* serviceable = node->getChild("serviceable", 0, true);
    if (serviceable->tie(KSRawValueMethods<Gyro, bool>(gyro, &Gyro::serviceable, &Gyro::setServiceable), true))
        _serviceable = serviceable;
    else
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Failed to tie property " << path << "/serviceable to object methods");
    KSPropertyNode* spin = node->getChild("spin", 0, true);
    if (spin->tie(KSRawValueMethods<Gyro, double>(gyro, &Gyro::spin, &Gyro::setSpin), true))
        _spin = spin;
    else
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Failed to tie property " << path << "/spin to object methods");
}

void GyroProperties::untie()
{
    for (KSPropertyNode_ptr* node : {&_serviceable, &_spin}) {
        if (*node && (*node)->isTied())
            (*node)->untie();
        node->reset();
    }
}

KSPropertyNode* instrumentNode(const std::string& name, int number) { return avairdata::instrumentNode(name, number); }

KSPropertyNode* OptionalNode::find()
{
    if (!_node) {
        // A path that throws gives null here and is tried again on the next call.
        try {
            _node = avGetNode(_path);
        } catch (const std::string&) {
        }
    }
    return _node.get();
}

std::string configName(const KSPropertyNode* config, const char* defaultName)
{
    return config ? config->getStringValue("name", defaultName) : defaultName;
}

int configNumber(const KSPropertyNode* config) { return config ? config->getIntValue("number", 0) : 0; }

bool FiniteCheck::operator()(double value, const char* what)
{
    if (std::isfinite(value))
        return true;
    // One flag serves every input of the owner, so after the first report a different bad input is
    // refused silently.
    if (!_logged) {
        _logged = true;
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, _owner << ": " << what << " of " << value << " is not usable; the last indication is kept");
    }
    return false;
}

bool FiniteCheck::all(std::initializer_list<std::pair<double, const char*>> values)
{
    for (const auto& [value, what] : values)
        if (!(*this)(value, what))
            return false;
    return true;
}

} // namespace avgyro
