// Typed container files (the replay tapes): any file opened as a tape and read container by
// container to its end.

#include "fuzz/fuzz_support.hpp"

#include "keelson/props/container_file.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const KSPath path(fuzz::writeScratchFile("tape.gz", data, size));
    keelson::gzContainerReader in(path, "Aerovane Flight Recorder Tape");
    for (int i = 0; i < 1000 && in.good(); ++i) {
        int type = 0;
        char* bytes = nullptr;
        size_t length = 0;
        const bool read = in.readContainer(&type, &bytes, &length);
        std::free(bytes);
        if (!read)
            break;
    }
    return 0;
}
