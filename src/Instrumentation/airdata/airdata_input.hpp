#pragma once
// What the air-data instruments share: the instrument node "/instrumentation/" + name with
// index number, its "serviceable" node, and a check of the pressures and temperatures they
// read. A value that is not a finite positive pressure (or a temperature at or below absolute
// zero) makes the instrument keep its last indication for that frame; it is logged once per
// instrument, in the "instruments" class.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"

#include <optional>
#include <string>

namespace avairdata {

/// The node "/instrumentation/" + name, index `number`, created.
KSPropertyNode* instrumentNode(const std::string& name, int number);
/// The node at an absolute path, created; the fallback path when the configured one is not a
/// valid path (logged).
KSPropertyNode* inputNode(const std::string& path, const char* fallback);

/// The element's "serviceable" child, when it has one: an aircraft's instrumentation file
/// switches its instruments on this way.
std::optional<bool> serviceablePreset(const KSPropertyNode* config);
/// The child "serviceable" of `node`, created; given the preset when it holds no value yet (a
/// value already there, a failure or a saved setting, is kept).
KSPropertyNode* serviceableNode(KSPropertyNode* node, const std::optional<bool>& preset);

class InputCheck
{
public:
    explicit InputCheck(std::string owner = {}) : _owner(std::move(owner)) {}
    void setOwner(const std::string& owner) { _owner = owner; }
    /// True for a finite pressure above 0; otherwise false, logged the first time.
    bool pressure(double inhg, const char* what);
    /// True for a finite temperature above absolute zero.
    bool temperature(double degc, const char* what);

private:
    void report(const char* what, double value);
    std::string _owner;
    bool _logged = false;
};

} // namespace avairdata
