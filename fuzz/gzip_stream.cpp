// Gzip input streams: any file (compressed, plain, cut short, with a damaged trailer) read
// whole through ks_gzifstream, then read again line by line with the comment skippers and
// number extraction of the text formats.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/file_streams.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const KSPath path(fuzz::writeScratchFile("stream.gz", data, size));
    {
        ks_gzifstream in(path, std::ios_base::in | std::ios_base::binary, true);
        char chunk[4096];
        size_t total = 0;
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
            total += static_cast<size_t>(in.gcount());
            // A short file can only inflate so far; far more output is a decompression bomb
            // the fuzzer made on purpose, not a fault.
            if (total > (64u << 20))
                break;
        }
        try {
            in.compressedOffset();
        } catch (const ks_exception&) {
        }
    }
    {
        ks_gzifstream in(path, std::ios_base::in | std::ios_base::binary, true);
        std::string line;
        for (int i = 0; i < 256 && in; ++i) {
            in >> skipComment;
            double value = 0;
            if (!(in >> value)) {
                in.clear();
                std::getline(in, line);
            }
            in >> skipEol >> skipSpace;
        }
    }
    return 0;
}
