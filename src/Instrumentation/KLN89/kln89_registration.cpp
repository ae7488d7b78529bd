// The panel reader's hook: the first panel naming the unit makes it, every later one hands it
// the area of its own place, so the screen drawn is always that of the panel shown.
#include "src/Instrumentation/KLN89/kln89.hpp"

#include "src/Cockpit/panel/special_instrument.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

namespace {

void attachPanelUnit(const std::shared_ptr<RasterArea2D>& area)
{
    if (!theGlobalState || !theGlobalState->getSubsystemMgr())
        return;
    KSSubsystem* existing = theGlobalState->getSubsystem("kln89");
    if (auto* unit = dynamic_cast<KLN89*>(existing)) {
        unit->setDisplay(area);
        return;
    }
    if (existing) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "KLN89 GPS: the subsystem \"kln89\" is no panel GPS unit; its place stays blank");
        return;
    }
    KSSharedPtr<KLN89> unit = new KLN89(area);
    theGlobalState->addSubsystem("kln89", unit.get(), KSSubsystemMgr::GENERAL, 0);
}

const bool registered = [] {
    avSetPanelGpsUnitHook(&attachPanelUnit);
    return true;
}();

} // namespace

extern "C" void av_link_kln89() {}
