/*
 * Builds the aircraft's systems from a property tree and adds them to this subsystem group. The
 * default constructor finds and reads the file itself, while the other takes a tree already read;
 * both hand over to the same creation loop. A missing, refused or unreadable file is logged and
 * does not stop construction.
 */
#include "src/Systems/system_mgr.hpp"

#include "src/Main/av_props.hpp"
#include "src/Systems/air_systems.hpp"
#include "src/Systems/electrical.hpp"
#include "src/Systems/system_config.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

AVSystemMgr::AVSystemMgr()
{
    const KSPropertyNode* path = avGetNode("/sim/systems/path");
    if (!path) {
        KS_LOG(KS_SYSTEMS, KS_WARN, "No systems model specified for this model!");
        return;
    }
    const std::string text = path->getStringValue();
    const KSPath file = avsystems::resolveSystemFile(text, "systems model");
    if (file.isNull()) {
        KS_LOG(KS_SYSTEMS, KS_DEV_ALERT, "System model file not found:" << KSPath(text));
        return;
    }
    KS_LOG(KS_SYSTEMS, KS_INFO, "Reading systems from " << file);
    // Covers both reading and creation: if a system's constructor throws a ks_exception, the
    // members added before it stay in the group and later elements are not created.
    try {
        // This reference to the tree ends with the block, so a system must not rely on it to keep
        // its element alive.
        KSPropertyNode_ptr root(new KSPropertyNode);
        readProperties(file, root.get());
        createSystems(root.get(), file.utf8Str());
    } catch (const ks_exception& e) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Failed to load systems system model: " << file << ": " << e.getFormattedMessage());
    }
}

AVSystemMgr::AVSystemMgr(const KSPropertyNode* root, const std::string& source)
{
    if (root)
        createSystems(root, source);
}

bool AVSystemMgr::createSystems(const KSPropertyNode* root, const std::string& source)
{
    for (int i = 0; i < root->nChildren(); ++i) {
        const KSPropertyNode* element = root->getChild(i);
        const std::string kind = element->getNameString();
        // The index keeps names distinct among the kinds that share the "system" prefix. Children
        // electrical, lamp, pitot give "electrical0", a logged skip, then "system2". Numbering
        // restarts at 0 on each call.
        const std::string position = std::to_string(i);
        if (kind == "electrical")
            set_subsystem("electrical" + position, KSSharedPtr<KSSubsystem>(new AVElectricalSystem(element, source)), 0);
        else if (kind == "pitot")
            set_subsystem("system" + position, KSSharedPtr<KSSubsystem>(new PitotSystem(element, source)), 0);
        else if (kind == "static")
            set_subsystem("system" + position, KSSharedPtr<KSSubsystem>(new StaticSystem(element, source)), 0);
        else if (kind == "vacuum")
            set_subsystem("system" + position, KSSharedPtr<KSSubsystem>(new VacuumSystem(element, source)), 0);
        else
            KS_LOG(KS_SYSTEMS, KS_ALERT, "Ignoring unknown system: " << kind);
    }
    return true;
}

namespace {
// Constructed during static initialisation, so the class is registered without any explicit call.
KSSubsystemMgr::Registrant<AVSystemMgr> registerSystems(KSSubsystemMgr::FDM);
} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void av_link_systems_registration() {}
