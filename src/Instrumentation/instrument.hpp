#pragma once
// The base of the electrically powered radio instruments (ADF, DME, marker beacon, navigation
// and communication radios, transponder). It gives each the same configuration keys for name,
// number and power supply, the instrument node "/instrumentation/" + name + "[" + number + "]",
// the standard properties "serviceable", "power-btn" and the read-only "operable" under it,
// and the one test every derived update asks first: serviceable, switched on and powered.
//
//   key                    default
//   "name"                 the derived class's default name
//   "number"               0
//   "power-supply"         "/systems/electrical/outputs/" + the default name (not the
//                          configured name), unless the derived class preset another;
//                          "NO_DEFAULT" means no supply node at all
//   "minimum-supply-volts" 1.0; volts exactly at the minimum count as powered
//
// Life: derived constructor (optional presetPowerSupply, readInstrumentConfig, optional
// setMinimumVolts) → bind → init (calls createPowerNodes) → updates (each asks isOperable)
// → unbind (unties "operable").
//
// Threads: main thread only; "operable" is computed on the thread that reads it.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <string>

class AbstractInstrument : public KSSubsystem
{
public:
    AbstractInstrument() = default;
    /// Unties "operable" when this instrument's tie is still in place (no unbind came).
    ~AbstractInstrument() override;

    /// Unties "operable" of the instrument node when that node exists.
    void unbind() override;

    /// Serviceable, switched on, and (with a supply node) at or above the minimum volts.
    bool isOperable() const;
    /// Whether the power button reads true; a derived class may decide otherwise.
    virtual bool powerButtonOn() const;

    /// "/instrumentation/" + name + "[" + number + "]".
    std::string instrumentPath() const;
    const std::string& name() const { return _name; }
    int number() const { return _number; }
    const std::string& powerSupplyPath() const { return _powerSupplyPath; }
    double minimumSupplyVolts() const { return _minimumSupplyVolts; }

protected:
    /// Reads the four configuration keys of the element.
    void readInstrumentConfig(const KSPropertyNode* config, const std::string& defaultName);
    /// Replaces the supply path; called before readInstrumentConfig to give another default.
    void presetPowerSupply(const std::string& path) { _powerSupplyPath = path; }
    void setMinimumVolts(double volts) { _minimumSupplyVolts = volts; }
    /// Creates the standard properties under `node` and takes the supply node.
    void createPowerNodes(KSPropertyNode* node);

private:
    std::string _name;
    int _number = 0;
    std::string _powerSupplyPath;
    double _minimumSupplyVolts = 1.0;
    KSPropertyNode_ptr _serviceable, _powerButton, _powerSupply;
    KSPropertyNode_ptr _operable;  // set while this instrument's tie holds it
};
