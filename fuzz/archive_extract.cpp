// Archives as a download or a mirrored tarball brings them: tar, gzip and xz tars and zips,
// cut, damaged or hostile, fed to the extractor in pieces whose size the input's first byte
// picks, under a small extraction limit. Nothing may appear beside the target folder, and an
// extraction never ends both at the archive's end and in error.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/io/untar.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/filesystem.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kp = keelson::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size < 1)
        return 0;
    static const size_t kPieces[] = {1, 3, 100, 511, 512, 4096, 65536};
    const size_t piece = kPieces[data[0] % (sizeof kPieces / sizeof kPieces[0])];
    ++data;
    --size;

    const KSPath out = fuzz::scratchFolder() / "out";
    keelson::Dir(out).remove(true);
    if (kp::makeDirectory(out.utf8Str(), 0700) != 0)
        std::abort();
    {
        keelson::ArchiveExtractor extractor(out);
        extractor.setMaxExtractedBytes(uint64_t(4) << 20);
        try {
            for (size_t at = 0; at < size; at += piece)
                extractor.extractBytes(data + at, std::min(piece, size - at));
            extractor.flush();
        } catch (const ks_exception&) {
        }
        if (extractor.isAtEndOfArchive() && extractor.hasError())
            std::abort();
        if (extractor.extractedBytes() > extractor.maxExtractedBytes())
            std::abort();
    }
    // The scratch folder holds the target folder and nothing else.
    std::vector<kp::DirectoryEntry> listing;
    kp::listDirectory(fuzz::scratchFolder().utf8Str(), "*", listing);
    for (const kp::DirectoryEntry& e : listing)
        if (e.name != "." && e.name != ".." && e.name != "out")
            std::abort();
    return 0;
}
