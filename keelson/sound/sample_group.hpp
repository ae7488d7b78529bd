#pragma once
// A named set of sound samples that share one placement in the world (a geodetic base
// position, an orientation, a velocity), one volume, one atmosphere and one suspend state.
// The sound manager keeps groups by name and updates each once per frame; the group decides,
// sample by sample, when a source is taken from the manager's pool, configured, started,
// polled and given back. A group may follow the listener: its samples then sound at the
// listener's place, as cockpit radio audio does.
//
// Hot path: update(). The placement of every sample is worked out only in frames in which the
// group or the listener changed; a sounding sample's source is re-sent only when the sample
// and the listener changed. Samples beyond their max distance give their source back.
//
// Threads: main thread only; the reference count is atomic.

#include "keelson/math/geod.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/sound/sound_sample.hpp"
#include "keelson/threads/referenced.hpp"

#include <map>
#include <string>
#include <vector>

class KSSoundMgr;

class KSSampleGroup : public KSReferenced
{
public:
    /// A group without manager; derived groups set it and register themselves.
    KSSampleGroup();
    /// A group registered with `mgr` under `refname`.
    KSSampleGroup(KSSoundMgr* mgr, const std::string& refname);
    virtual ~KSSampleGroup();
    KSSampleGroup(const KSSampleGroup&) = delete;
    KSSampleGroup& operator=(const KSSampleGroup&) = delete;

    virtual void update(double dt);

    bool add(KSSharedPtr<KSSoundSample> sample, const std::string& refname);
    bool remove(const std::string& refname);
    bool exists(const std::string& refname) const;
    KSSoundSample* find(const std::string& refname) const;
    bool is_playing(const std::string& refname) const;
    bool play(const std::string& refname, bool looping = false);
    bool play_looped(const std::string& refname) { return play(refname, true); }
    bool play_once(const std::string& refname) { return play(refname, false); }
    bool stop(const std::string& refname);
    void stop_all();
    void suspend();
    void resume();

    void activate() { _active = true; }
    void follow_listener(bool follow = true) { _tied_to_listener = follow; }
    void set_volume(float volume);
    void set_position(const KSGeod& pos) { _base_pos = pos; _changed = true; }
    void set_orientation(const KSQuat<double>& ori) { _orientation = ori; _changed = true; }
    void set_velocity(const KSVec3<double>& vel) { _velocity = vel; _changed = true; }
    void set_atmosphere(float temperature, float humidity, float pressure)
    {
        _temperature = temperature;
        _humidity = humidity;
        _pressure = pressure;
        _changed = true;
    }

    const std::string& get_name() const { return _refname; }
    float get_volume() const { return _volume; }
    bool is_active() const { return _active; }
    bool is_paused() const { return _pause; }
    size_t get_num_samples() const { return _samples.size(); }
    size_t get_num_removed() const { return _removed_samples.size(); }

protected:
    friend class KSSoundMgr;  // forgets itself in groups that outlive it
    void set_manager(KSSoundMgr* mgr) { _smgr = mgr; }
    void set_refname(const std::string& name) { _refname = name; }
    bool check_al_error(const char* context);

    KSSoundMgr* _smgr = nullptr;
    std::string _refname;
    bool _active = false;

private:
    void purge_removed();
    void check_sample(KSSoundSample* sample);
    void start_sample(KSSoundSample* sample);
    void update_placement();
    void send_sample_config(KSSoundSample* sample);

    bool _changed = false;
    bool _pause = false;
    float _volume = 1.0f;
    float _pressure = 101.325f;
    float _humidity = 0.5f;
    float _temperature = 20.0f;
    bool _tied_to_listener = false;
    KSVec3<double> _velocity;
    KSQuat<double> _orientation;  // identity: the body frame is the local horizontal frame
    KSGeod _base_pos;
    std::map<std::string, KSSharedPtr<KSSoundSample>> _samples;
    std::vector<KSSharedPtr<KSSoundSample>> _removed_samples;
};

using KSSampleGroup_ptr = KSSharedPtr<KSSampleGroup>;
