// WAV files: any file (plain or gzip-compressed, whole, cut short, with lying lengths) read
// by the WAV reader as it reads sound files, both with every compressed encoding expanded and
// with mu-law and IMA ADPCM left for OpenAL to decode.

#include "fuzz/fuzz_support.hpp"

#include "keelson/sound/wav_reader.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const KSPath path(fuzz::writeScratchFile("sound.wav", data, size));
    for (const KSWavPassThrough& pass : {KSWavPassThrough{}, KSWavPassThrough{true, true, true}}) {
        unsigned format = 0, blockAlign = 0;
        size_t bytes = 0;
        float frequency = 0;
        KSSoundData sound = loadWAVFromFile(path, pass, format, bytes, frequency, blockAlign);
        if (sound && bytes > 0) {
            // Every byte handed out is there to be read.
            volatile unsigned char sink = sound.get()[bytes - 1];
            (void)sink;
        }
    }
    return 0;
}
