// IAX2 datagrams as the voice radio's client takes them from its socket: full frames with
// their information elements, mini frames, and everything the decoder must refuse (short,
// unknown, oversized, broken elements). A full frame that decodes encodes back to the same
// header and elements, and those decode to the same frame again.

#include "keelson/io/iax2_frame.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace keelson::iax2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Decoded d = decode(data, size);
    if (d.error != DecodeError::NONE || !d.full)
        return 0;
    const std::string again = encode(d.frame);
    const Decoded back = decode(reinterpret_cast<const uint8_t*>(again.data()), again.size());
    if (back.error != DecodeError::NONE || !back.full || back.frame.ies.size() != d.frame.ies.size() ||
        back.frame.payload != d.frame.payload || back.frame.sourceCall != d.frame.sourceCall ||
        back.frame.destinationCall != d.frame.destinationCall || back.frame.timestamp != d.frame.timestamp ||
        back.frame.type != d.frame.type)
        std::abort();
    for (size_t i = 0; i < d.frame.ies.size(); ++i)
        if (back.frame.ies[i].type != d.frame.ies[i].type || back.frame.ies[i].data != d.frame.ies[i].data)
            std::abort();
    return 0;
}
