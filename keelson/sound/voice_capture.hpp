#pragma once
// A microphone for the voice radio: an OpenAL capture device at 8 kHz, 16-bit mono, read in
// 20 ms frames. Capturing runs only between start() and stop(), so nothing stale waits in the
// device when talking begins.
//
// Errors: a device that cannot be opened is logged (class sound, warning) and leaves the
// capture closed; capture() then hears nothing.
//
// Threads: open, close, start and stop on the owner's thread; capture() on the network thread
// of the call. A lock keeps them apart.

#include "keelson/sound/voice_codec.hpp"

#include <mutex>
#include <string>
#include <vector>

class KSOpenALCapture : public KSVoiceDevice
{
public:
    KSOpenALCapture() = default;
    ~KSOpenALCapture() override;
    KSOpenALCapture(const KSOpenALCapture&) = delete;
    KSOpenALCapture& operator=(const KSOpenALCapture&) = delete;

    /// The capture devices OpenAL offers.
    static std::vector<std::string> devices();

    /// Opens the named device ("" the default); false when it cannot be opened.
    bool open(const std::string& name);
    void close();
    bool isOpen() const;
    void start();
    void stop();

    bool capture(int16_t* frame) override;
    void play(const int16_t*, size_t) override {}

private:
    mutable std::mutex _mutex;
    void* _device = nullptr;  // ALCdevice
    bool _capturing = false;
};
