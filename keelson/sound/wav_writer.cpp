/*
 * Builds the whole header in memory, writes it and the samples to a neighbouring ".part" file, and
 * moves that over the target only once the stream has flushed without error.
 */
#include "keelson/sound/wav_writer.hpp"

#include "keelson/misc/file_streams.hpp"

#include <string>

namespace {

void put(std::string& out, uint32_t v, int bytes)
{
    // Least significant byte first on every host: 0x1234 in 2 bytes comes out as 34 12.
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

} // namespace

bool ksWriteWav(const KSPath& path, const std::vector<int16_t>& samples, unsigned channels,
                unsigned frequency)
{
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    std::string header = "RIFF";
    // The 36 covers "WAVE" (4), the fmt chunk (24) and the data chunk's heading (8).
    put(header, 36 + dataBytes, 4);
    header += "WAVEfmt ";
    put(header, 16, 4);
    put(header, 1, 2);
    put(header, channels, 2);
    put(header, frequency, 4);
    put(header, frequency * channels * 2, 4);
    put(header, channels * 2, 2);
    put(header, 16, 2);
    header += "data";
    put(header, dataBytes, 4);

    const KSPath temporary(path.utf8Str() + ".part");
    {
        ks_ofstream out(temporary, std::ios_base::out | std::ios_base::binary);
        out.write(header.data(), std::streamsize(header.size()));
        for (int16_t s : samples) {
            const char bytes[2] = {char(uint16_t(s) & 0xFF), char(uint16_t(s) >> 8)};
            out.write(bytes, 2);
        }
        out.flush();
        if (!out)
            return false;
    }
    // The stream's scope has ended, so the file is closed before it is renamed.
    KSPath target = path;
    return KSPath(temporary).rename(target);
}
