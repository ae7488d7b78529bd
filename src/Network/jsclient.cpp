#include "src/Network/jsclient.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

AVJsClient::AVJsClient() : AVRemoteJoystick(kPacketSize, "JsClient protocol is read only")
{
    if (avHasNode("/jsclient"))
        KS_LOG(KS_IO, KS_INFO, "/jsclient exists, activating JsClient remote joystick support");
    for (int i = 0; i < kAxes; ++i) {
        KSPropertyNode* node = avGetNode("/jsclient/axis", i, false);
        if (!node)
            continue;
        axis_node[i] = node;
        axis_property[i] = node->getStringValue();
        KS_LOG(KS_IO, KS_INFO, "jsclient axis[" << i << "] mapped to property " << axis_property[i]);
    }
}

void AVJsClient::apply()
{
    int32_t raw[kAxes];
    for (int i = 0; i < kAxes; ++i)
        raw[i] = word(4 * i);
    KS_LOG(KS_IO, KS_DEBUG, "ax0 = " << raw[0] << " ax1 = " << raw[1] << "ax2 = " << raw[2] << "ax3 = " << raw[3]);
    for (int i = 0; i < kAxes; ++i) {
        if (axis_property[i].empty())
            continue;
        try {
            avSetFloat(axis_property[i], float(scale(raw[i])));
        } catch (const std::string& why) {
            KS_LOG(KS_IO, KS_ALERT, "jsclient axis[" << i << "]: property " << axis_property[i] << " refused (" << why
                                                     << "); the axis is no longer mapped");
            axis_property[i].clear();
        }
    }
}
