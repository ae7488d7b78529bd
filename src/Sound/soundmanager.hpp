#pragma once
// The simulator's sound subsystem ("sound", in the sound group, updated after every other
// group): the core sound manager with the simulator's settings wired in.
//
// - Whether sound works at all ("/sim/sound/working") and which device opens
//   ("/sim/sound/device-name"); the devices OpenAL offers are published under
//   "/sim/sound/devices/device[n]".
// - Sound becomes active once the scenery has loaded ("/sim/sceneryloaded"), is suspended
//   while "/sim/sound/enabled" is false or the simulation is frozen ("/sim/freeze/master"),
//   and fades in over its first five seconds of enabled sound ((t/5)^5 of the volume).
// - The listener sits at the current view's eye every frame, at rest when the view has no
//   eye offset, else moving with the aircraft ("velocities/speed-*-fps").
// - The command "play-audio-sample" plays sound files one after another on named queues.
// - The shared "atc" group (radio speech, following the listener) exists from init on, and
//   one speech synthesiser is kept per voice file for the radios' spoken messages
//   (getSynthesizer); the synthesisers live as long as the manager.
//
// The eye comes from an eye source: by default the properties the current view publishes
// under "/sim/current-view" (viewer-x-m/-y-m/-z-m, viewer-lon-deg/-lat-deg/-elev-ft,
// raw-orientation[0..3] as w, x, y, z, and the x/y/z-offset-m of the eye); a frame without a
// view keeps the last placement.
//
// Threads: main thread only. The scenery listener runs inside the write of
// "/sim/sceneryloaded", on the writer's thread (the main thread in practice).

#include "keelson/math/geod.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/sound/sound_mgr.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

class AVSampleQueue;
class FLITEVoiceSynthesizer;

/// Where the listener is: the eye of the current view.
struct AVListenerEye {
    KSVec3<double> position;        // earth-centred, metres
    KSGeod geod;                    // the point the eye is attached to
    KSQuat<double> orientation;     // camera axes: looking along -z, y up
    bool stationary = true;         // the view has no eye offset from its reference point
};

class AVSoundManager : public KSSoundMgr
{
public:
    /// Fills the eye of the current view; false when there is none this frame.
    using EyeSource = std::function<bool(AVListenerEye& eye)>;

    AVSoundManager();
    ~AVSoundManager() override;

    static const char* staticSubsystemClassId() { return "sound"; }

    void init() override;
    void reinit() override;
    void shutdown() override;
    void update(double dt) override;

    /// Activates the core manager when it is initialised and `ready`.
    void activate(bool ready);
    using KSSoundMgr::activate;

    /// True when the current view's eye offsets are all exactly 0.
    bool stationaryView() const;
    /// Replaces the eye source (null: the current view's properties).
    void setEyeSource(EyeSource source);

    /// The command "play-audio-sample": `queue` (a plain name, "chatter" when missing),
    /// `path` (the folder), `file`, `volume` (0 when missing, clamped to 0..1).
    bool playAudioSampleCommand(const KSPropertyNode* arg, KSPropertyNode* root);

    /// The synthesiser kept for a voice file, made on first request.
    FLITEVoiceSynthesizer* getSynthesizer(const std::string& voicePath);

    /// The queue of that name, or null.
    AVSampleQueue* queue(const std::string& name) const;
    bool is_initialised() const { return _is_initialized; }
    /// Activated since the last reinit: the scenery had loaded.
    bool is_activated() const { return _activated; }
    double fade_time() const { return _fade_time; }

    /// Queue names are letters, digits, "-" and "_": they become a folder of "/sim/sound".
    static bool validQueueName(const std::string& name);

private:
    class Listener : public KSPropertyChangeListener
    {
    public:
        explicit Listener(AVSoundManager* manager) : _manager(manager) {}
        void valueChanged(KSPropertyNode* node) override;

    private:
        AVSoundManager* _manager;
    };

    bool placeListener();

    std::map<std::string, KSSharedPtr<AVSampleQueue>> _queue;
    std::map<std::string, std::unique_ptr<FLITEVoiceSynthesizer>> _synthesizers;
    double _fade_time = 0.0;
    bool _is_initialized = false;
    bool _enabled = false;
    bool _activated = false;  // activated since the last reinit (the scenery had loaded)
    KSPropertyNode_ptr _sound_working;
    KSPropertyNode_ptr _sound_enabled;
    KSPropertyNode_ptr _volume;
    KSPropertyNode_ptr _device_name;
    KSPropertyNode_ptr _velocity_north_fps;
    KSPropertyNode_ptr _velocity_east_fps;
    KSPropertyNode_ptr _velocity_down_fps;
    KSPropertyNode_ptr _freeze;
    KSPropertyNode_ptr _scenery_loaded;
    std::unique_ptr<Listener> _listener;
    EyeSource _eye_source;
    bool _command_registered = false;
};
