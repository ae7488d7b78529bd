/*
 * Loads one autopilot for each entry under /sim/systems that carries the group's element name.
 * init() walks the entries, finds a free name for each, resolves and reads its file, and adds the
 * Autopilot built from it as a member. A file that cannot be found, is refused or fails to load
 * with a handled exception is logged and skipped, so the entries after it still get their turn.
 * reinit() empties the group and repeats the walk.
 */
#include "src/Autopilot/autopilot_group.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

namespace {

/// A path text that reaches outside the folder it is looked up in.
bool leavesItsFolder(const std::string& path)
{
    if (!path.empty() && (path.front() == '/' || path.front() == '\\'))
        return true;
    // A colon in second place marks a drive prefix, as in "C:rules.xml".
    if (path.size() > 1 && path[1] == ':')
        return true;
    size_t start = 0;
    // Whole parts are compared, so "a/../b" matches at its second part while "a..b" does not. The
    // bound includes size() because a trailing separator leaves start there: "a/" ends with an
    // empty part at 2.
    while (start <= path.size()) {
        const size_t end = path.find_first_of("/\\", start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

/// The file of a configuration path, or the null path after a message.
KSPath configurationFile(const std::string& path)
{
    const KSPath file = theGlobalState->resolveResourcePath(path);
    // The lookup alone decides whether the file is used; leavesItsFolder() only selects the
    // message.
    if (file.isNull()) {
        if (leavesItsFolder(path))
            KS_LOG(KS_AUTOPILOT, KS_ALERT,
                   "Refusing property-rule configuration file '" << path
                                                                 << "': outside the aircraft, data and add-on folders.");
        else
            KS_LOG(KS_AUTOPILOT, KS_ALERT, "Cannot find property-rule configuration file '" << path << "'.");
        return KSPath();
    }
    // Once the whitelist is built, a file must also be one the simulator may read.
    if (!avAllowedReadPatterns().empty() && avValidatePath(file, false).isNull()) {
        KS_LOG(KS_AUTOPILOT, KS_ALERT,
               "Refusing property-rule configuration file '" << path
                                                             << "': outside the aircraft, data and add-on folders.");
        return KSPath();
    }
    return file;
}

} // namespace

KSSharedPtr<AVXMLAutopilotGroup> AVXMLAutopilotGroup::createInstance(const std::string& elementName)
{
    return new AVXMLAutopilotGroupImplementation(elementName);
}

void AVXMLAutopilotGroup::addAutopilotFromFile(const std::string& name, KSPropertyNode* apNode,
                                               const std::string& path)
{
    const KSPath file = configurationFile(path);
    if (file.isNull())
        return;
    KS_LOG(KS_AUTOPILOT, KS_INFO, "Reading property-rule configuration from " << file);
    try {
        KSSharedPtr<KSPropertyNode> config(new KSPropertyNode);
        readProperties(file, config.get());
        KS_LOG(KS_AUTOPILOT, KS_INFO, "adding  property-rule subsystem " << name);
        // Construction may throw, but that comes before set_subsystem(), so a failed configuration
        // adds no member.
        addAutopilot(name, apNode, config.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_AUTOPILOT, KS_ALERT,
               "Failed to load property-rule configuration: " << file << ": " << e.getFormattedMessage());
    } catch (const std::string& e) {
        // A malformed property path in a component, thrown by the property tree.
        KS_LOG(KS_AUTOPILOT, KS_ALERT, "Failed to load property-rule configuration: " << file << ": " << e);
    }
}

AVXMLAutopilotGroupImplementation::~AVXMLAutopilotGroupImplementation() = default;

void AVXMLAutopilotGroupImplementation::init()
{
    // Members are added first so that the group's own init() finds them.
    initFrom(avGetNode("/sim/systems"), _elementName);
    KSSubsystemGroup::init();
}

int AVXMLAutopilotGroupImplementation::incrementalInit()
{
    init();
    return INIT_DONE;
}

void AVXMLAutopilotGroupImplementation::reinit()
{
    // Unbinding comes while the members are still present, so that each Autopilot can untie its
    // `serviceable` property before it is removed.
    KSSubsystemGroup::unbind();
    for (const std::string& name : member_names())
        remove_subsystem(name);
    KSSubsystemGroup::bind();
    init();
}

void AVXMLAutopilotGroupImplementation::initFrom(KSPropertyNode* rootNode, const std::string& elementName)
{
    // Null when the tree has no /sim/systems node: there is nothing to load.
    if (!rootNode)
        return;
    for (const KSPropertyNode_ptr& entry : rootNode->getChildren(elementName)) {
        const KSPropertyNode* pathNode = entry->getChild("path");
        if (!pathNode) {
            KS_LOG(KS_AUTOPILOT, KS_WARN, "No configuration file specified for this " << elementName << "!");
            continue;
        }
        const KSPropertyNode* nameNode = entry->getChild("name");
        const std::string base =
            nameNode ? std::string(nameNode->getStringValue()) : "unnamed_autopilot_" + std::to_string(entry->getIndex());
        // Three loaded entries named "rules" become "rules", "rules_0" and "rules_1". An entry
        // that failed to load holds no name, so the next one may take it.
        std::string name = base;
        for (int counter = 0; has_subsystem(name); ++counter)
            name = base + "_" + std::to_string(counter);
        if (name != base)
            KS_LOG(KS_AUTOPILOT, KS_DEV_WARN,
                   "Duplicate " << elementName << " configuration name " << base << ", renamed to " << name);
        // The entry itself becomes the autopilot's root node, so `serviceable` and any overriding
        // `property-root` or `property` sit beside `path`.
        addAutopilotFromFile(name, entry.get(), pathNode->getStringValue());
    }
}

void AVXMLAutopilotGroupImplementation::addAutopilot(const std::string& name, KSPropertyNode* apNode,
                                                     KSPropertyNode* config)
{
    // initFrom() passes a free name, so this concerns direct callers. It must precede
    // construction, which already creates and sets properties in the tree.
    if (has_subsystem(name)) {
        KS_LOG(KS_AUTOPILOT, KS_ALERT, "NOT adding duplicate " << _elementName << " name '" << name << "'");
        return;
    }
    KSSharedPtr<AVXMLAutopilot::Autopilot> autopilot(new AVXMLAutopilot::Autopilot(apNode, config));
    autopilot->setName(name);
    // This interval, read from the top of the file, applies to the autopilot as a whole; its
    // components have their own inside it.
    set_subsystem(name, autopilot, config->getDoubleValue("update-interval-secs", 0.0));
}

void AVXMLAutopilotGroupImplementation::removeAutopilot(const std::string& name)
{
    if (!has_subsystem(name)) {
        KS_LOG(KS_AUTOPILOT, KS_ALERT, "CAN NOT remove unknown " << _elementName << " '" << name << "'");
        return;
    }
    remove_subsystem(name);
}
