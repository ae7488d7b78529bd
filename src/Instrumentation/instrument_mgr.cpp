#include "src/Instrumentation/instrument_mgr.hpp"

#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/rnav/gps.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

AVInstrumentMgr::~AVInstrumentMgr() = default;

int AVInstrumentMgr::incrementalInit()
{
    init();
    return INIT_DONE;
}

void AVInstrumentMgr::build(KSPropertyNode* root)
{
    avBuildInstruments(*this, root, &_explicitGps);
}

void AVInstrumentMgr::init()
{
    KSPropertyNode_ptr config(new KSPropertyNode);
    const KSPropertyNode* pathNode = avGetNode("/sim/instrumentation/path");
    if (!pathNode) {
        KS_LOG(KS_COCKPIT, KS_WARN, "No instrumentation model specified for this model!");
        return;
    }
    const std::string text = pathNode->getStringValue();
    const KSPath path = theGlobalState ? theGlobalState->resolveAircraftPath(text) : KSPath::fromUtf8(text);
    if (path.isNull() || !path.exists()) {
        // A path no provider holds (outside them, or absent) is named as it was asked for.
        KS_LOG(KS_COCKPIT, KS_DEV_ALERT, "Missing instrumentation file at:" << (path.isNull() ? KSPath::fromUtf8(text) : path));
        return;
    }
    // The file is named by a property anyone may set: read it only where files may be read.
    const KSPath allowed = avValidatePath(path, false);
    if (allowed.isNull()) {
        KS_LOG(KS_COCKPIT, KS_ALERT,
               "Refusing to read the instrumentation file " << path << ": outside the folders files may be read from");
        return;
    }
    KS_LOG(KS_COCKPIT, KS_INFO, "Reading instruments from " << allowed);
    try {
        readProperties(allowed, config.get());
        build(config.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_COCKPIT, KS_ALERT,
               "Failed to load instrumentation system model: " << allowed << ":" << e.getFormattedMessage());
    }
    if (!_explicitGps) {
        KS_LOG(KS_INSTRUMENTS, KS_INFO, "creating default GPS instrument");
        KSPropertyNode_ptr gpsConfig(new KSPropertyNode);
        gpsConfig->setStringValue("name", "gps");
        gpsConfig->setIntValue("number", 0);
        set_subsystem("gps[0]", KSSharedPtr<KSSubsystem>(new aerovane::GPS(gpsConfig.get(), true)), 0);
    }
    KSSubsystemGroup::init();
}

namespace {
KSSubsystemMgr::Registrant<AVInstrumentMgr> registerInstruments(KSSubsystemMgr::FDM);
} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void av_link_instrument_mgr() {}
