/*
 * Records microphone audio through OpenAL's capture API and hands it out one whole frame at a
 * time, without waiting for more to arrive. The device handle and the capturing flag are read and
 * changed under one mutex, so a read cannot overlap a close. Callers open, then start, then poll
 * for frames; a successful open leaves the capture stopped.
 */
#include "keelson/sound/voice_capture.hpp"

#include "keelson/debug/logstream.hpp"

#include <al.h>
#include <alc.h>

#include <cstring>

namespace {

ALCdevice* asDevice(void* d) { return static_cast<ALCdevice*>(d); }

} // namespace

KSOpenALCapture::~KSOpenALCapture() { close(); }

std::vector<std::string> KSOpenALCapture::devices()
{
    std::vector<std::string> out;
    const ALCchar* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    // OpenAL returns the names back to back, each ended by a null, with an empty string after the
    // last, which ends the loop.
    while (list && *list) {
        out.emplace_back(list);
        list += std::strlen(list) + 1;
    }
    return out;
}

bool KSOpenALCapture::open(const std::string& name)
{
    close();
    // Room for half a second: what is not read by then is old anyway.
    ALCdevice* device = alcCaptureOpenDevice(name.empty() ? nullptr : name.c_str(), ALCuint(kVoiceRate),
                                             AL_FORMAT_MONO16, ALCsizei(kVoiceRate / 2));
    if (!device) {
        KS_LOG(KS_SOUND, KS_WARN, "no microphone: the capture device '" << (name.empty() ? "default" : name)
                                                                        << "' cannot be opened");
        return false;
    }
    // Locked this late because close() above takes the same mutex, which is not recursive.
    std::lock_guard lock(_mutex);
    _device = device;
    return true;
}

void KSOpenALCapture::close()
{
    std::lock_guard lock(_mutex);
    if (!_device)
        return;
    if (_capturing)
        alcCaptureStop(asDevice(_device));
    alcCaptureCloseDevice(asDevice(_device));
    _device = nullptr;
    _capturing = false;
}

bool KSOpenALCapture::isOpen() const
{
    std::lock_guard lock(_mutex);
    return _device != nullptr;
}

void KSOpenALCapture::start()
{
    std::lock_guard lock(_mutex);
    if (_device && !_capturing) {
        alcCaptureStart(asDevice(_device));
        _capturing = true;
    }
}

void KSOpenALCapture::stop()
{
    std::lock_guard lock(_mutex);
    if (_device && _capturing) {
        alcCaptureStop(asDevice(_device));
        _capturing = false;
    }
}

bool KSOpenALCapture::capture(int16_t* frame)
{
    std::lock_guard lock(_mutex);
    if (!_device || !_capturing)
        return false;
    ALCint available = 0;
    alcGetIntegerv(asDevice(_device), ALC_CAPTURE_SAMPLES, 1, &available);
    // A partial frame stays in the device for a later call: with 159 samples waiting nothing is
    // read and the caller's buffer is untouched.
    if (available < kVoiceFrame)
        return false;
    alcCaptureSamples(asDevice(_device), frame, kVoiceFrame);
    return true;
}
