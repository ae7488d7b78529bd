// Panel files as an aircraft names them: the input is written as a panel file into the
// scratch folder, which is the aircraft folder, and read into a panel that is then clicked
// and dropped. Textures the file names are looked for there only.

#include "fuzz/globals_support.hpp"

#include "src/Cockpit/panel/panel_io.hpp"
#include "src/Main/av_props.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::globalState();
    avSetString("/sim/aircraft-dir", fuzz::scratchFolder().utf8Str());
    fuzz::writeScratchFile("panel.xml", data, size);
    avSetInt("/sim/startup/xsize", 800);
    avSetInt("/sim/startup/ysize", 600);
    if (KSSharedPtr<AVPanel> panel = loadPanel("panel.xml")) {
        int x0, y0, x1, y1;
        panel->getExtent(x0, y0, x1, y1);
        panel->handleScreenClick(0, 0, 400, 300);
        panel->updateClickRepeat(0.7);
        panel->handleScreenClick(0, 1, 400, 300);
    }
    AVPanelTextureCache::clear();
    return 0;
}
