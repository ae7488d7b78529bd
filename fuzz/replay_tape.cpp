// Replay tapes as a user might hand one over: the input is the tape file (gzip or plain),
// loaded by name from the tape folder of the scratch home. A tape that is refused must
// leave the recording as it was; a tape that loads is replaced by a fresh recording.

#include "fuzz/globals_support.hpp"

#include "src/Aircraft/replay/replay.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/props/props_io.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

AVReplay& replay()
{
    static KSSharedPtr<AVReplay> made = [] {
        const fuzz::GlobalState& state = fuzz::globalState();
        avInitAllowedPaths();
        keelson::Dir(state.home / "Export/Tapes").create(0755);
        KSPropertyNode* root = state.globals->getPropRoot();
        const std::string xml = "<PropertyList><signal><type>double</type><property>/f/x</property></signal>"
                                "<signal><type>int16</type><property>/f/n</property></signal>"
                                "<signal><type>bool</type><property>/f/b</property></signal></PropertyList>";
        readProperties(xml.data(), int(xml.size()), root->getNode("/sim/flight-recorder/config", true));
        root->setBoolValue("/sim/fdm-initialized", true);
        root->setDoubleValue("/sim/replay/buffer/high-res-time", 1.0);
        root->setDoubleValue("/sim/replay/buffer/medium-res-time", 2.0);
        root->setDoubleValue("/sim/replay/buffer/low-res-time", 4.0);
        KSSharedPtr<AVReplay> r(new AVReplay);  // lives as long as the process
        r->init();
        return r;
    }();
    return *made;
}

void record(AVReplay& r)
{
    r.reinit();
    for (int i = 0; i < 30; ++i)
        r.update(0.1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AVReplay& r = replay();
    static bool recorded = (record(r), true);
    (void)recorded;
    const fuzz::GlobalState& state = fuzz::globalState();
    fuzz::writeScratchFile("home/Export/Tapes/input.avtape", data, size);
    const size_t frames = r.highResolution().size() + r.mediumResolution().size() + r.lowResolution().size();
    const double end = r.endTime();

    KSPropertyNode_ptr arg = new KSPropertyNode;
    arg->setStringValue("tape", "input");
    if (size > 0 && data[0] == 0x01)
        arg->setBoolValue("preview", true);
    const bool loaded = r.loadTape(arg.get());
    if (!loaded) {
        const size_t now = r.highResolution().size() + r.mediumResolution().size() + r.lowResolution().size();
        if (now != frames || r.endTime() != end)
            std::abort();  // a refused tape changed the recording
    }
    // Replay what was loaded for a few steps, then start over with a fresh recording.
    for (int i = 0; i < 5; ++i)
        r.update(0.1);
    if (loaded)
        record(r);
    state.globals->getPropRoot()->setIntValue("/sim/replay/replay-state", 0);
    return 0;
}
