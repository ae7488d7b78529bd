#pragma once
// AVDeclaredProperties: the properties a configuration element declares with "property"
// children, remembered with their initial values so that a reset can put them back (all but
// those declared persistent). Declaring refuses a property that exists already; overriding
// (for the properties of an including element or of a script) sets an existing one anew.
//
// Errors: a non-numeric "value" attribute throws the element's AVElementError; a property
// that exists or cannot be made is reported on standard error and skipped.

#include "keelson/props/props.hpp"

#include <map>

namespace Tessim {

class Element;
class AVPropertyManager;

class AVDeclaredProperties
{
public:
    void Load(Element* el, AVPropertyManager* pm, bool override);
    bool RestoreInitialValues();
    size_t size() const { return interface_prop_initial_value.size(); }

private:
    std::map<KSPropertyNode_ptr, double> interface_prop_initial_value;
};

} // namespace Tessim
