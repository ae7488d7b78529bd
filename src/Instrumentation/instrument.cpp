/*
 * Settles an instrument's name, number and supply from its configuration, then publishes a
 * computed "operable" property that calls back into the object on every read. createPowerNodes
 * depends on the supply path chosen by readInstrumentConfig, and isOperable depends on the nodes
 * createPowerNodes stores. The tie must end before the object does, so both unbind and the
 * destructor see to it.
 */
#include "src/Instrumentation/instrument.hpp"

#include "src/Main/av_props.hpp"

namespace {
constexpr const char* kNoSupply = "NO_DEFAULT";
} // namespace

void AbstractInstrument::readInstrumentConfig(const KSPropertyNode* config, const std::string& defaultName)
{
    _name = config ? config->getStringValue("name", defaultName.c_str()) : defaultName;
    _number = config ? config->getIntValue("number", 0) : 0;
    if (_powerSupplyPath.empty())
        _powerSupplyPath = "/systems/electrical/outputs/" + defaultName;
    if (const KSPropertyNode* supply = config ? config->getChild("power-supply", 0) : nullptr)
        _powerSupplyPath = supply->getStringValue();
    // Assigned whether or not the key is present, so a minimum set before this call is lost.
    _minimumSupplyVolts = config ? config->getDoubleValue("minimum-supply-volts", 1.0) : 1.0;
}

std::string AbstractInstrument::instrumentPath() const
{
    return "/instrumentation/" + _name + "[" + std::to_string(_number) + "]";
}

void AbstractInstrument::createPowerNodes(KSPropertyNode* node)
{
    _serviceable = node->getChild("serviceable", 0, true);
    // Only a node without a value gets the default, so a failure or switch position set beforehand
    // survives init.
    if (!_serviceable->hasValue())
        _serviceable->setBoolValue(true);
    _powerButton = node->getChild("power-btn", 0, true);
    if (!_powerButton->hasValue())
        _powerButton->setBoolValue(true);
    if (_powerSupplyPath != kNoSupply) {
        try {
            _powerSupply = avGetNode(_powerSupplyPath, true);
        } catch (const std::string&) {
            // With no supply node, isOperable leaves out the voltage test, just as for
            // "NO_DEFAULT".
            _powerSupply.reset();
        }
    }
    // A refused tie (an alias, or a node tied already) leaves "operable" as it is.
    KSPropertyNode* operable = node->getChild("operable", 0, true);
    if (operable->tie(KSRawValueMethods<AbstractInstrument, bool>(*this, &AbstractInstrument::isOperable), true))
        _operable = operable;
}

bool AbstractInstrument::powerButtonOn() const
{
    return _powerButton && _powerButton->getBoolValue();
}

bool AbstractInstrument::isOperable() const
{
    // Until createPowerNodes has run this node is null and the instrument reads as inoperable.
    if (!_serviceable || !_serviceable->getBoolValue())
        return false;
    if (!powerButtonOn())
        return false;
    if (_powerSupply && _powerSupply->getDoubleValue() < _minimumSupplyVolts)
        return false;
    return true;
}

AbstractInstrument::~AbstractInstrument()
{
    // The tie calls into this object: it must not outlive it.
    if (_operable && _operable->isTied())
        _operable->untie();
}

void AbstractInstrument::unbind()
{
    // Forgotten first, so that the destructor does not untie the node a second time.
    _operable.reset();
    try {
        if (KSPropertyNode* node = avGetNode(instrumentPath()))
            node->untie("operable");
    } catch (const std::string&) {
    }
}
