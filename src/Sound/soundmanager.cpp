/*
 * Drives the core sound manager from the property tree and owns the named sample queues and the
 * speech synthesisers. Control starts in init, which binds the settings, the scenery listener and
 * the command, then ends in reinit, which sets up the device and activates at once if the scenery
 * is ready; otherwise the listener activates later. From then on update suspends or resumes the
 * core manager, places the listener, scales the volume and runs the core update. It does nothing
 * until both _is_initialized and _activated are set.
 */
#include "src/Sound/soundmanager.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Sound/sample_queue.hpp"
#include "src/Sound/voice_synthesizer.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kCommand = "play-audio-sample";
constexpr double kFadeSeconds = 5.0;
constexpr double kFeetToMetres = 0.3048;

KSPropertyNode* globalRoot() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

// The current view's eye as the view publishes it.
bool currentViewEye(AVListenerEye& eye)
{
    KSPropertyNode* root = globalRoot();
    KSPropertyNode* view = root ? root->getNode("/sim/current-view") : nullptr;
    // Both values must exist before the eye counts as published; otherwise the eye is left
    // untouched and the caller gets false.
    if (!view || !view->getNode("viewer-x-m") || !view->getNode("viewer-lon-deg"))
        return false;
    eye.position = KSVec3<double>(view->getDoubleValue("viewer-x-m"), view->getDoubleValue("viewer-y-m"),
                                  view->getDoubleValue("viewer-z-m"));
    eye.geod = KSGeod::fromDegM(view->getDoubleValue("viewer-lon-deg"), view->getDoubleValue("viewer-lat-deg"),
                                view->getDoubleValue("viewer-elev-ft") * kFeetToMetres);
    const KSPropertyNode* w = view->getNode("raw-orientation[0]");
    if (w) {
        // Index 0 holds w, but the quaternion takes x, y, z, w, so the indices are passed as 1, 2,
        // 3, 0.
        eye.orientation = KSQuat<double>(view->getDoubleValue("raw-orientation[1]"),
                                         view->getDoubleValue("raw-orientation[2]"),
                                         view->getDoubleValue("raw-orientation[3]"), w->getDoubleValue());
    }
    // The test is exact: an offset of 0.01 m on one axis already makes the view a moving one.
    eye.stationary = view->getDoubleValue("x-offset-m") == 0.0 && view->getDoubleValue("y-offset-m") == 0.0 &&
                     view->getDoubleValue("z-offset-m") == 0.0;
    return true;
}

// Why this machine has nowhere to play sound (no sound card that plays and no sound server),
// or empty when it may have. Asked before the sound library is, which otherwise only prints
// its own and the system's failures; a choice of the library's drivers or configuration in
// the environment (ALSOFT_DRIVERS, ALSOFT_CONF) is left to the library.
std::string noAudioOutputReason()
{
    namespace kp = keelson::platform;
    for (const char* chosen : {"ALSOFT_DRIVERS", "ALSOFT_CONF", "PULSE_SERVER", "AUDIODEV"})
        if (kp::getEnv(chosen))
            return {};
    std::vector<kp::DirectoryEntry> cards;
    // ALSA names playback nodes like pcmC0D0p and capture nodes like pcmC0D0c, so the trailing p
    // keeps a machine that can only record from counting as able to play.
    if (kp::listDirectory("/dev/snd", "pcmC*p", cards) == 0 && !cards.empty())
        return {};
    if (kp::pathExists("/dev/dsp"))
        return {};
    if (const std::optional<std::string> runtime = kp::getEnv("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
        for (const char* server : {"/pulse/native", "/pipewire-0"})
            if (kp::pathExists(*runtime + server))
                return {};
    return "no audio device: no sound card plays here (/dev/snd) and no sound server runs";
}

} // namespace

// A write of false is passed on too, but activate ignores it, so it does not deactivate the
// manager.
void AVSoundManager::Listener::valueChanged(KSPropertyNode* node) { _manager->activate(node->getBoolValue()); }

AVSoundManager::AVSoundManager() = default;

AVSoundManager::~AVSoundManager()
{
    // The listener is freed together with this object, so the node must stop calling it first.
    if (_scenery_loaded && _listener)
        _scenery_loaded->removeChangeListener(_listener.get());
    if (_command_registered)
        KSCommandMgr::instance()->removeCommand(kCommand);
}

void AVSoundManager::init()
{
    KSPropertyNode* root = globalRoot();
    // Nodes fetched without the create flag may be null and are tested before use; the velocity
    // nodes are created here and read unchecked later.
    _sound_working = root->getNode("/sim/sound/working");
    _sound_enabled = root->getNode("/sim/sound/enabled");
    _volume = root->getNode("/sim/sound/volume");
    _device_name = root->getNode("/sim/sound/device-name");
    _velocity_north_fps = root->getNode("velocities/speed-north-fps", true);
    _velocity_east_fps = root->getNode("velocities/speed-east-fps", true);
    _velocity_down_fps = root->getNode("velocities/speed-down-fps", true);
    _freeze = root->getNode("sim/freeze/master");

    _listener = std::make_unique<Listener>(this);
    _scenery_loaded = root->getNode("sim/sceneryloaded", true);
    _scenery_loaded->addChangeListener(_listener.get());

    find("atc", true)->follow_listener(true);

    // The flag keeps a repeated init from adding the command twice; shutdown clears it so that a
    // later init adds it again.
    if (!_command_registered) {
        KSCommandMgr::instance()->addCommand(kCommand, this, &AVSoundManager::playAudioSampleCommand);
        _command_registered = true;
    }
    reinit();
}

void AVSoundManager::reinit()
{
    // Both flags drop first, so each early return below leaves update idle and activate refusing.
    _is_initialized = false;
    _activated = false;
    if (!_sound_working || !_sound_working->getBoolValue())
        return;
    // Said once, in place of the sound library's and the system's own lines of failures.
    if (const std::string why = noAudioOutputReason(); !why.empty() && !is_loopback()) {
        KS_LOG(KS_SOUND, KS_ALERT, "Sound is off: " << why << ".");
        return;
    }

    KSPropertyNode* devices = globalRoot()->getNode("/sim/sound/devices", true);
    const std::vector<std::string> names = get_available_devices();
    for (size_t i = 0; i < names.size(); ++i)
        devices->getChild("device", int(i), true)->setStringValue(names[i]);

    set_device_name(_device_name ? _device_name->getStringValue() : "");
    // The core manager's own reinit, spelled out: its init is this class's init otherwise.
    const bool wasActive = is_active();
    if (wasActive)
        KSSoundMgr::suspend();
    stop();
    KSSoundMgr::init();
    if (wasActive)
        KSSoundMgr::resume();
    _is_initialized = true;
    // Scenery may have loaded before this point, with no further write to wake the listener, so
    // the current value is read here.
    if (_scenery_loaded ? _scenery_loaded->getBoolValue() : true)
        activate(true);
}

void AVSoundManager::shutdown()
{
    if (_scenery_loaded && _listener)
        _scenery_loaded->removeChangeListener(_listener.get());
    stop();
    // Only the queues are let go; the synthesisers stay, so pointers from getSynthesizer remain
    // valid until the manager is destroyed.
    _queue.clear();
    if (_command_registered) {
        KSCommandMgr::instance()->removeCommand(kCommand);
        _command_registered = false;
    }
}

void AVSoundManager::activate(bool ready)
{
    if (!_is_initialized || !ready || _activated)
        return;
    KSSoundMgr::activate();
    // Takes the core manager's own answer, so a failed start leaves the flag clear and a later
    // call can try again.
    _activated = is_active();
    if (_activated)
        KS_LOG(KS_SOUND, KS_INFO, "Sound active: " << get_renderer() << " by " << get_vendor());
}

bool AVSoundManager::stationaryView() const
{
    AVListenerEye eye;
    const bool found = _eye_source ? _eye_source(eye) : currentViewEye(eye);
    // With no eye to judge by, the view counts as stationary.
    return !found || eye.stationary;
}

void AVSoundManager::setEyeSource(EyeSource source) { _eye_source = std::move(source); }

bool AVSoundManager::placeListener()
{
    AVListenerEye eye;
    const bool found = _eye_source ? _eye_source(eye) : currentViewEye(eye);
    // Returning before any setter runs keeps the previous position, orientation and velocity
    // together.
    if (!found)
        return false;
    set_position(eye.position, eye.geod);
    set_orientation(eye.orientation);
    if (eye.stationary)
        set_velocity(KSVec3<double>());
    else
        set_velocity(KSVec3<double>(_velocity_north_fps->getDoubleValue(), _velocity_east_fps->getDoubleValue(),
                                    _velocity_down_fps->getDoubleValue()));
    return true;
}

void AVSoundManager::update(double dt)
{
    if (!has_device() || !_is_initialized || !_sound_working || !_sound_working->getBoolValue())
        return;
    // Until the scenery has loaded the manager stays inactive: resuming it here would make
    // it active before its time.
    if (!_activated)
        return;

    // A missing enabled setting counts as off, while a missing freeze setting counts as not
    // frozen.
    const bool enabled = (_sound_enabled && _sound_enabled->getBoolValue()) && !(_freeze && _freeze->getBoolValue());
    // The remembered state starts as false, so the first enabled frame resumes the core manager;
    // afterwards only changes reach it.
    if (enabled != _enabled) {
        if (enabled)
            KSSoundMgr::resume();
        else
            KSSoundMgr::suspend();
        _enabled = enabled;
    }
    if (!enabled)
        return;

    placeListener();

    double gain = 1.0;
    // Time counts only in frames that get this far, so a suspension pauses the fade. At 2.5 s the
    // gain is 0.5 to the fifth power, about 0.031. The counter is not reset by reinit, so the fade
    // runs once per manager.
    if (_fade_time < kFadeSeconds) {
        _fade_time += dt;
        gain = std::pow(std::min(1.0, _fade_time * 0.2), 5.0);
    }
    set_volume(float((_volume ? _volume->getDoubleValue() : 0.0) * gain));
    KSSoundMgr::update(dt);
}

bool AVSoundManager::validQueueName(const std::string& name)
{
    // The character is taken as unsigned because isalnum is undefined for negative values other
    // than EOF, which bytes above 127 could otherwise produce.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

FLITEVoiceSynthesizer* AVSoundManager::getSynthesizer(const std::string& voicePath)
{
    // Indexing inserts an empty slot for a new path, and the reference lets the line below fill
    // it; the map keeps ownership.
    std::unique_ptr<FLITEVoiceSynthesizer>& made = _synthesizers[voicePath];
    if (!made)
        made = std::make_unique<FLITEVoiceSynthesizer>(voicePath);
    return made.get();
}

AVSampleQueue* AVSoundManager::queue(const std::string& name) const
{
    // Uses find rather than indexing, so asking for an unknown name adds no empty entry.
    auto it = _queue.find(name);
    return it == _queue.end() ? nullptr : it->second.get();
}

bool AVSoundManager::playAudioSampleCommand(const KSPropertyNode* arg, KSPropertyNode*)
{
    const std::string name = arg && arg->getNode("queue") ? arg->getStringValue("queue") : "chatter";
    const std::string path = arg ? arg->getStringValue("path", "") : "";
    const std::string file = arg ? arg->getStringValue("file", "") : "";
    // A volume of 1.7 becomes 1.0 and -0.5 becomes 0.0.
    const double volume = std::clamp(arg ? arg->getDoubleValue("volume", 0.0) : 0.0, 0.0, 1.0);

    // This must precede the queue's creation, because the constructor builds property paths from
    // the name.
    if (!validQueueName(name)) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "play-audio-sample: bad queue name '" << name << "' (letters, digits, '-' and '_' only)");
        return false;
    }
    // This refers to the map's own slot, so the assignment below stores the new queue. It happens
    // before the file is checked, so a failed load can still leave an empty queue behind.
    KSSharedPtr<AVSampleQueue>& queue = _queue[name];
    if (!queue) {
        queue = new AVSampleQueue(this, name);
        queue->follow_listener(true);
    }

    // Only files the read whitelist admits (data, aircraft and user folders) are played.
    KSSoundSample_ptr sample;
    if (!file.empty()) {
        sample = new KSSoundSample(file, KSPath(path));
        // The checks use the name the sample reports, not the raw arguments; an empty name, a
        // missing file, a folder or a refused path each drop the sample.
        const std::string& found = sample->get_name();
        if (found.empty() || !KSPath(found).exists() || KSPath(found).isDir() ||
            avValidatePath(KSPath(found), false).isNull())
            sample = nullptr;
    }
    if (!sample) {
        KS_LOG(KS_GENERAL, KS_ALERT, "play-audio-sample: failed to load" << path << "/" << file);
        return false;
    }
    sample->set_volume(float(volume));
    // The result is also false when the queue is already full, although the file itself loaded.
    return queue->add(sample);
}
