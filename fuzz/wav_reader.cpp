// Sound files: the input written as a WAV file (plain or gzip-compressed) and read by the
// WAV reader as the sound manager reads a sample, once expanding everything and once leaving
// what OpenAL could decode itself compressed (mu-law, IMA ADPCM). A refused file loads
// nothing: a normal end. The gzip layer is zlib, built without coverage counters.

#include "fuzz/fuzz_support.hpp"

#include "keelson/sound/wav_reader.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size > 65536)
        return 0;
    const KSPath path = KSPath::fromUtf8(fuzz::writeScratchFile("sample.wav", data, size));
    KSWavPassThrough openal;
    openal.mulaw = openal.ima4 = openal.blockAlignment = true;
    for (const KSWavPassThrough& passThrough : {KSWavPassThrough{}, openal}) {
        unsigned format = 0, blockAlign = 0;
        size_t length = 0;
        float frequency = 0;
        KSSoundData sound = loadWAVFromFile(path, passThrough, format, length, frequency, blockAlign);
        if (sound && length > 0) {
            // Every byte the reader hands out is there to be read.
            volatile unsigned char sum = 0;
            for (size_t i = 0; i < length; i += 97)
                sum = sum + sound.get()[i];
            sum = sum + sound.get()[length - 1];
        }
    }
    return 0;
}
