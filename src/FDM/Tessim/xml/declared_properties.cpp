/*
 * Sets or creates the properties listed in a model's XML element and remembers the value given to
 * each, so that a reset can put those values back. Load must run first, since RestoreInitialValues
 * only walks what it recorded; entries that Load skips are never recorded.
 */
#include "src/FDM/Tessim/xml/declared_properties.hpp"

#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <iostream>

namespace Tessim {

void AVDeclaredProperties::Load(Element* el, AVPropertyManager* pm, bool override)
{
    Element* property = el->FindChild("property");
    if (!property)
        return;
    if (AVTesBase::DebugLevel > 0)
        std::cout << std::endl << "    " << (override ? "Overriding" : "Declared") << " properties" << std::endl << std::endl;

    for (; property; property = el->FindNextChild("property")) {
        double value = 0.0;
        // A property without a value attribute starts at 0.
        if (!property->GetAttribute("value").empty())
            value = property->GetAttributeNumber("value");
        const std::string path = property->GetDataLine(0);
        KSPropertyNode* node = nullptr;
        try {
            if (pm->HasNode(path)) {
                // Without override the existing property keeps its value and this entry is passed
                // over with a message, while loading goes on.
                if (!override) {
                    std::cerr << property->SourceLocation() << "      Property " << path << " is already defined."
                              << std::endl;
                    continue;
                }
                node = pm->GetNode(path, false);
                if (!node)
                    continue;
                if (AVTesBase::DebugLevel > 0) {
                    // Missing from the map means that this object has not recorded the property
                    // before; the override still goes ahead.
                    if (!interface_prop_initial_value.count(node))
                        std::cout << property->SourceLocation()
                                  << "  The following property will be overridden but it has not been" << std::endl
                                  << "  defined in the current model '" << el->GetName() << "'" << std::endl;
                    std::cout << "      Overriding value for property " << path << std::endl
                              << "       (old value: " << node->getDoubleValue() << "  new value: " << value << ")"
                              << std::endl << std::endl;
                }
                node->setDoubleValue(value);
            } else {
                node = pm->GetNode(path, true);
                if (!node) {
                    std::cerr << "Could not create property " << path << std::endl;
                    continue;
                }
                node->setDoubleValue(value);
                if (AVTesBase::DebugLevel > 0)
                    std::cout << "      " << path << " (initial value: " << value << ")" << std::endl << std::endl;
            }
        } catch (const std::string& refusal) {
            // A refusal arrives as a plain string and is rethrown as an error tied to this
            // element, which ends the loading.
            throw property->Error("Could not create property " + path + ": " + refusal);
        }
        // An override replaces the recorded value, so a reset returns to the overriding value and
        // not to the first one.
        interface_prop_initial_value[node] = value;
        // Only the exact text "true" sets the mark, and nothing here clears it: a later override
        // without the attribute leaves the property persistent.
        if (property->GetAttribute("persistent") == "true")
            node->setAttribute(KSPropertyNode::PRESERVE, true);
    }
}

bool AVDeclaredProperties::RestoreInitialValues()
{
    // Persistent properties keep whatever value they have reached.
    for (const auto& [node, value] : interface_prop_initial_value)
        if (!node->getAttribute(KSPropertyNode::PRESERVE))
            node->setDoubleValue(value);
    return true;
}

} // namespace Tessim
