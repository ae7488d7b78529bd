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
// What a frame costs follows the samples that sound, not all samples. A sample takes the
// group's placement when it is next read (sound_sample.hpp). Whether a sample crossed its max
// distance is proved for all of them at once where it can be: the group keeps how far its
// samples lie from its base and their ranges, and from the distance of the listener at the last
// exact test and how far group and listener moved since, it knows when none can have crossed.
// Only then are the samples left alone; otherwise each is tested. The walk over the samples
// visits only those that hold a source or ask for one (samples tell their group when they are
// asked to play, come back in range or get a source); while the manager has no free source
// and nobody logs its refusals, only those that hold one: a request would be refused and
// nothing would change. Samples that have position properties or sit in two groups are placed
// one by one, every time.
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
        _atmosphere_changed = true;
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
    bool _active = false;

private:
    using SampleMap = std::map<std::string, KSSharedPtr<KSSoundSample>>;

    void purge_removed();
    void check_sample(KSSoundSample* sample);
    void finish_sample(KSSoundSample* sample);
    void release_sample(KSSoundSample* sample);
    void start_sample(KSSoundSample* sample);
    void visit_sample(KSSoundSample* sample);
    void run_samples();
    void remove_finished();
    void update_placement();
    void place_one_by_one(KSSoundSample* sample, const KSVec3<double>& listener);
    void test_range(KSSoundSample* sample, const KSVec3<double>& listener);
    void test_ranges(const KSVec3<double>& listener);
    bool ranges_stay(const KSVec3<double>& listener);
    bool proof_holds() const;
    void sort_samples();
    void adopt(KSSoundSample* sample);
    void let_go(KSSoundSample* sample);
    void send_sample_config(KSSoundSample* sample, uint32_t source);

    // Fields in the order a frame reads them, so that a group that only moved reads a few
    // cache lines; those only a change reads come after the placement.
    bool _changed = false;
    bool _pause = false;
    bool _tied_to_listener = false;
    bool _lists_valid = false;
    bool _range_proof = false;
    bool _atmosphere_tested = false;
    bool _atmosphere_changed = true;  // set_atmosphere was called since the last test
    float _volume = 1.0f;  // within 0..1: set_volume clamps what it takes
    unsigned _removals = 0;
    unsigned _proof_travel_count = 0;
    KSVec3<double> _velocity;
    KSQuat<double> _orientation;  // identity: the body frame is the local horizontal frame
    KSGeod _base_pos;
    // The last exact range test: where group and listener were (the listener's travel count
    // and distance then), and by how much the distance could shrink (inside) or grow
    // (outside) before a sample would cross its range.
    KSGeod _proof_base;
    double _proof_travel = 0;
    double _slack_inside = 0;
    double _slack_outside = 0;
    size_t _out_of_range = 0;  // lazy samples out of range
    std::vector<KSSharedPtr<KSSoundSample>> _removed_samples;
    // Samples as sorted at the last change of their layout: those placed one by one
    // (position properties, offsets or ranges that are not finite, samples another group
    // places too), and those placed lazily (further down).
    std::vector<KSSoundSample*> _one_by_one;
    // The entries the last walk found holding a source or asking for one (askers), and those
    // holding one, in name order, each with its sample and the entry after it; samples another
    // group places too are in both. Valid until a sample is asked to play, comes back in range
    // or gets a source, or an entry comes or goes.
    struct Entry
    {
        SampleMap::iterator next;
        KSSoundSample* sample;  // the entry's, read without going to the map's node
    };
    void keep(const Entry& entry, KSSoundSample* sample);
    std::vector<Entry> _holders;
    std::vector<Entry> _askers;
    // One-shots that ended during the walk: their entries go once the walk is over.
    std::vector<KSSharedPtr<KSSoundSample>> _finished;
    // The placement the group's own samples take lazily. Samples point to it only while they
    // are in the group's map.
    KSSamplePlacement _placement;

    float _pressure = 101.325f;
    float _humidity = 0.5f;
    float _temperature = 20.0f;
    // The atmosphere all samples were last tested against.
    float _tested_temperature = 0, _tested_humidity = 0, _tested_pressure = 0;
    std::vector<KSSoundSample*> _lazy;
    double _reach = 0;      // the largest offset of a lazy sample from the base, metres
    double _min_range = 0;  // the smallest and largest max distance of the lazy samples
    double _max_range = 0;
    std::vector<Entry> _next_askers;
    std::vector<Entry> _next_holders;
    SampleMap _samples;

protected:
    std::string _refname;
};

using KSSampleGroup_ptr = KSSharedPtr<KSSampleGroup>;
