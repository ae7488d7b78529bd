// The binary read helpers: a sequence of reads chosen by the input's first bytes, run over a
// gzip (or plain) file made of the rest, as the scenery and shapefile readers do.

#include "fuzz/fuzz_support.hpp"

#include "keelson/misc/binary_io.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    // One count byte, that many operation bytes, then the file.
    if (size == 0)
        return 0;
    const size_t count = std::min<size_t>(data[0] % 25, size - 1);
    const std::vector<uint8_t> ops(data + 1, data + 1 + count);
    const std::string path = fuzz::writeScratchFile("binary.gz", data + 1 + count, size - 1 - count);

    gzFile fd = gzopen(path.c_str(), "rb");
    if (!fd)
        return 0;
    ksClearReadError();
    union {
        char c[512];
        int16_t i16[256];
        uint16_t u16[256];
        int32_t i32[128];
        uint32_t u32[128];
        int64_t i64[64];
        float f[128];
        double d[64];
    } buffer;
    for (uint8_t op : ops) {
        const unsigned n = op >> 4;  // array length of the array forms
        switch (op & 15) {
        case 0: ksReadChar(fd, buffer.c); break;
        case 1: ksReadInt16(fd, buffer.i16); break;
        case 2: ksReadInt16(fd, n, buffer.i16); break;
        case 3: ksReadUInt16(fd, n, buffer.u16); break;
        case 4: ksReadInt32(fd, buffer.i32); break;
        case 5: ksReadInt32(fd, n, buffer.i32); break;
        case 6: ksReadUInt32(fd, n, buffer.u32); break;
        case 7: ksReadInt64(fd, buffer.i64); break;
        case 8: ksReadFloat(fd, n, buffer.f); break;
        case 9: ksReadDouble(fd, n, buffer.d); break;
        case 10: ksReadDouble(fd, buffer.d); break;
        case 11: ksReadBytes(fd, n * 16, buffer.c); break;
        case 12: {
            char* text = nullptr;
            ksReadString(fd, &text);
            delete[] text;
            break;
        }
        case 13: {
            std::string text;
            ksReadString(fd, text);
            break;
        }
        case 14: ksReadUInt16(fd, buffer.u16); break;
        default: ksReadUInt32(fd, buffer.u32); break;
        }
    }
    ksReadError();
    gzclose(fd);
    return 0;
}
