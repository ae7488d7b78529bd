// Multiplayer datagrams: every byte string a server could relay, taken the way the manager
// takes a datagram from its socket (header words to host order), checked and dispatched,
// so position messages make and feed peers (AI nodes, views, the callsign index) and chat
// is logged. The decoded sample of a position message is also encoded again. Peers pile up
// to the manager's limit and expire as the input's stamps advance, all in one global state.

#include "fuzz/globals_support.hpp"

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/option_services.hpp"
#include "src/MultiPlayer/mp_codec.hpp"
#include "src/MultiPlayer/multiplaymgr.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::globalState();
    static KSSharedPtr<AVAIManager> ai(new AVAIManager);
    static KSSharedPtr<AVMultiplayMgr> mp = [] {
        KSSharedPtr<AVMultiplayMgr> m(new AVMultiplayMgr);
        m->setAIManagerLookup([] { return ai.get(); });
        return m;
    }();
    static int64_t stamp = 0;
    if (size > mp::MAX_PACKET_SIZE)
        return 0;
    std::vector<uint8_t> buffer(mp::MAX_PACKET_SIZE, 0);
    std::memcpy(buffer.data(), data, size);
    std::vector<uint8_t> raw(buffer.begin(), buffer.begin() + size);
    for (size_t at : {0, 4, 8, 12, 20}) {
        uint32_t w;
        std::memcpy(&w, buffer.data() + at, 4);
        w = mp::toBig32(w);
        std::memcpy(buffer.data() + at, &w, 4);
    }
    buffer[31] = 0;
    mp->handleMessage(buffer.data(), size, stamp);
    stamp += 1;
    mp->expirePeers(stamp);
    ai->update(0.1);

    if (size >= mp::HEADER_SIZE) {
        AVMotionInfo motion;
        int fallback = 0;
        if (mp::decodePositionMessage(raw.data(), raw.size(), "F", motion, fallback)) {
            std::vector<uint8_t> out(mp::MAX_PACKET_SIZE, 0);
            mp::EncodeOptions options;
            options.protocolVersion = 1 + (size & 1);
            mp::encodePositionBody(out.data(), motion, options);
        }
    }
    return 0;
}
