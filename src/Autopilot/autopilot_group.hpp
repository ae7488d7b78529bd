#pragma once
// The two groups of autopilots: "xml-autopilot" (fdm group) reads the `autopilot` entries
// under /sim/systems, "xml-proprules" (general group, before the flight model) the
// `property-rule` entries. Each entry names a property-list file and optionally a name:
//
//   /sim/systems/autopilot[0]/path   Aircraft/petrel/Systems/autopilot.xml
//   /sim/systems/autopilot[0]/name   petrel autopilot      ("unnamed_autopilot_" + index)
//
// init() builds one autopilot per entry; reinit() drops them all and reads entries and files
// anew. Files are found only through the resource providers (aircraft folder, data folder,
// add-ons) and must be readable by the file whitelist once it is built; a path outside them
// is refused with its text. Every failure (no path, a missing, unreadable or malformed file,
// a component that cannot be configured) concerns one entry: it is logged and the other
// entries load.
//
// Threads: main thread only.

#include "src/Autopilot/autopilot.hpp"

#include "keelson/structure/subsystem.hpp"

#include <string>

class AVXMLAutopilotGroup : public KSSubsystemGroup
{
public:
    virtual void addAutopilot(const std::string& name, KSPropertyNode* apNode, KSPropertyNode* config) = 0;
    virtual void removeAutopilot(const std::string& name) = 0;

    void addAutopilotFromFile(const std::string& name, KSPropertyNode* apNode, const std::string& path);

    /// A new group reading the entries named `elementName` ("autopilot" or "property-rule").
    static KSSharedPtr<AVXMLAutopilotGroup> createInstance(const std::string& elementName);
};

class AVXMLAutopilotGroupImplementation : public AVXMLAutopilotGroup
{
public:
    explicit AVXMLAutopilotGroupImplementation(const std::string& elementName) : _elementName(elementName) {}
    ~AVXMLAutopilotGroupImplementation() override;

    void init() override;
    int incrementalInit() override;
    void reinit() override;
    void addAutopilot(const std::string& name, KSPropertyNode* apNode, KSPropertyNode* config) override;
    void removeAutopilot(const std::string& name) override;

    const std::string& elementName() const { return _elementName; }

private:
    void initFrom(KSPropertyNode* rootNode, const std::string& elementName);

    std::string _elementName;
};
