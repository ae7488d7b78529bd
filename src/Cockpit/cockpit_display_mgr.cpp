/*
 * Builds the aircraft's cockpit display instruments from its configured instrumentation file.
 * init() resolves the path and reads the file into a temporary property tree, then build() walks
 * the root's children and asks makeDisplay() for an object for each. The members have to be in the
 * group before the base class init runs, so that call comes last. The early returns for an unset
 * path or a missing file skip it.
 */
#include "src/Cockpit/cockpit_display_mgr.hpp"

#include "src/Cockpit/nd/nav_display.hpp"
#include "src/Cockpit/radar/ag_radar.hpp"
#include "src/Cockpit/radar/ground_radar.hpp"
#include "src/Cockpit/radar/radar_display.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

namespace {

KSSubsystemMgr::Registrant<aerovane::CockpitDisplayManager> registrant(KSSubsystemMgr::DISPLAY);

/// The display of an element name, or null for the elements other subsystems make.
KSSharedPtr<KSSubsystem> makeDisplay(const std::string& kind, KSPropertyNode* node)
{
    // The comparison is exact and case-sensitive, so "groundradar" does not match here.
    if (kind == "radar")
        return KSSharedPtr<KSSubsystem>(new wxRadarBg(node));
    if (kind == "groundradar")
        return KSSharedPtr<KSSubsystem>(new GroundRadar(node));
    if (kind == "air-ground-radar")
        return KSSharedPtr<KSSubsystem>(new agRadar(node));
    if (kind == "navigation-display")
        return KSSharedPtr<KSSubsystem>(new NavDisplay(node));
    return nullptr;
}

} // namespace

// Keeps this object, and so the registration, in every program that links the library.
extern "C" void av_link_cockpit_registrations() {}

namespace aerovane {

CockpitDisplayManager::CockpitDisplayManager() = default;

CockpitDisplayManager::~CockpitDisplayManager() = default;

void CockpitDisplayManager::init()
{
    // A null global state and an absent path node both end in the same warning below.
    KSPropertyNode* pathNode = theGlobalState ? theGlobalState->getPropRoot()->getNode("/sim/instrumentation/path") : nullptr;
    if (!pathNode) {
        KS_LOG(KS_COCKPIT, KS_WARN, "No instrumentation model specified for this model!");
        return;
    }
    // Kept as written in the property, so the alert can still name it when it resolves to a null
    // path.
    const std::string configured = pathNode->getStringValue();
    const KSPath path = theGlobalState->resolveAircraftPath(configured);
    if (path.isNull() || !path.exists()) {
        KS_LOG(KS_COCKPIT, KS_DEV_ALERT, "CockpitDisplaysManager: Missing instrumentation file at:"
               << (path.isNull() ? configured : path.utf8Str()));
        return;
    }
    KS_LOG(KS_COCKPIT, KS_INFO, "Reading cockpit displays from " << path.utf8Str());
    KSPropertyNode_ptr root = new KSPropertyNode;
    try {
        readProperties(path, root.get());
        build(root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_COCKPIT, KS_ALERT, "Failed to load instrumentation system model: " << path.utf8Str() << ":"
               << e.getFormattedMessage());
    } catch (const std::string& e) {
        KS_LOG(KS_COCKPIT, KS_ALERT, "Failed to load instrumentation system model: " << path.utf8Str() << ":" << e);
    }
    // Reached after a caught exception too, since neither handler returns.
    KSSubsystemGroup::init();
}

int CockpitDisplayManager::incrementalInit()
{
    // All the work happens in this one call, so a single step completes the init.
    init();
    return INIT_DONE;
}

void CockpitDisplayManager::build(KSPropertyNode* root)
{
    for (int i = 0; i < root->nChildren(); ++i) {
        KSPropertyNode* node = root->getChild(i);
        const std::string kind = node->getName();
        // The child index keeps names distinct when two elements share a name and number: a third
        // child "radar" with number 1 and no "name" becomes "instrument-2-radar[1]".
        std::string name = "instrument-" + std::to_string(i) + "-" + node->getStringValue("name", kind.c_str());
        const int number = node->getIntValue("number", 0);
        if (number > 0)
            name += "[" + std::to_string(number) + "]";
        KSSharedPtr<KSSubsystem> display = makeDisplay(kind, node);
        if (!display)
            continue;
        set_subsystem(name, display, 0.0);
        // Recorded only for elements that yielded a display, in file order.
        _displays.push_back(name);
    }
}

} // namespace aerovane
