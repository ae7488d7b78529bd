#pragma once
// The core library's sound subsystem on OpenAL Soft. It owns the one OpenAL device and context
// of the process, a fixed pool of at most 128 sources made at initialisation and recycled, a
// cache of buffers shared by sample name (use-counted), the listener (position, orientation,
// velocity, volume) and a registry of named sample groups, which hold the samples. Nothing
// else in the tree calls OpenAL.
//
// The OpenAL listener stays at the origin: each source is placed at its sample's earth-centred
// position minus the listener's, in earth-centred axes, as are the listener's orientation and
// velocity. Velocities are handed in as feet per second north-east-down.
//
// States: closed (no device) -> init() -> open, inactive -> activate()/resume() -> open, active;
// suspend() goes back to inactive, stop() to closed. Only an active manager updates its groups.
//
// The output is a real device (by name, else the default), or after use_loopback() OpenAL
// Soft's loopback device, which produces sound only when render() asks for frames: tests,
// probes and benchmarks drive it frame by frame as they drive the clock.
//
// Errors: every OpenAL step is checked, logged (class "sound", alert) and the caller goes on;
// sound problems never stop the simulator. A sample whose data cannot be loaded or uploaded
// is marked with the failed-buffer id once and not tried again. Within update(), a check that
// follows only calls that cannot fail (valid sources of the pool, finite positions,
// non-negative pitch and gain) after an earlier check cleared OpenAL's error state needs no
// round trip to OpenAL: it would read "no error". Every other OpenAL call of the manager marks
// the state as unknown, and each update starts unknown, so an error left by code elsewhere is
// still found by the first check.
//
// Threads: main thread only; there is no lock.

#include "keelson/math/geod.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/sound/sample_group.hpp"
#include "keelson/sound/sound_sample.hpp"
#include "keelson/sound/wav_reader.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class KSSoundMgr : public KSSubsystem
{
public:
    KSSoundMgr();
    ~KSSoundMgr() override;
    KSSoundMgr(const KSSoundMgr&) = delete;
    KSSoundMgr& operator=(const KSSoundMgr&) = delete;

    static const char* staticSubsystemClassId() { return "KSSoundMgr"; }

    void init() override;
    void reinit() override;
    void update(double dt) override;
    using KSSubsystem::suspend;
    void suspend() override;
    void resume() override;
    /// Releases every source, buffer, the context and the device; groups stay registered.
    void stop();
    /// Makes an open manager and its groups active.
    void activate();

    bool has_device() const;
    bool is_active() const { return _active; }
    bool has_changed() const { return _changed; }

    // The group registry.
    bool add(KSSampleGroup* group, const std::string& refname);
    bool remove(const std::string& refname);
    bool exists(const std::string& refname) const;
    /// The registered group; with `create`, a new one made (and registered) when missing.
    KSSampleGroup* find(const std::string& refname, bool create = false);

    /// The output devices OpenAL offers, without opening one.
    std::vector<std::string> get_available_devices();
    void set_device_name(const std::string& name) { _device_name = name; }
    const std::string& get_vendor() const { return _vendor; }
    const std::string& get_renderer() const { return _renderer; }

    // The listener.
    void set_position(const KSVec3<double>& pos, const KSGeod& geod);
    void set_orientation(const KSQuat<double>& ori);
    void set_velocity(const KSVec3<double>& vel);
    void set_volume(float volume);
    float get_volume() const { return _volume; }
    /// The listener position as applied by the last update (earth-centred metres).
    const KSVec3<double>& get_position() const { return _listener_pos; }
    /// How far the listener has gone, summed over the updates' steps, since the count last
    /// started again (at a step that was not finite, which starts a new count number).
    double get_travel() const { return _travel; }
    unsigned get_travel_count() const { return _travel_count; }
    const KSQuat<double>& get_orientation() const;
    /// The listener's "at" vector.
    KSVec3<float> get_direction() const;
    /// The velocity as stored (feet per second, local horizontal frame).
    KSVec3<float> get_velocity() const;

    /// Loads a sound file: its data (C heap), format code, size in bytes, frequency and block
    /// alignment. False without a device or when the file cannot be read.
    virtual bool load(const std::string& samplepath, KSSoundData& data, unsigned& format,
                      size_t& size, int& frequency, unsigned& blockAlign);

    // Sources, buffers and samples, for the groups.
    uint32_t acquire_source();
    void release_source(uint32_t source);
    uint32_t acquire_buffer(KSSoundSample* sample);
    void release_buffer(KSSoundSample* sample);
    void attach_source(KSSoundSample* sample);
    void sample_play(KSSoundSample* sample);
    void sample_stop(KSSoundSample* sample);
    void sample_discard(KSSoundSample* sample);
    void sample_suspend(KSSoundSample* sample);
    void sample_resume(KSSoundSample* sample);
    bool is_sample_stopped(KSSoundSample* sample);
    void apply_sample_config(KSSoundSample* sample, const KSVec3<double>& position,
                             const KSVec3<float>& direction, const KSVec3<float>& velocity)
    {
        apply_source_config(sample->get_source(), sample, position, direction, velocity);
    }
    /// The same for a sample known to hold `source` (its id, asked once by the caller).
    bool is_source_stopped(uint32_t source);
    void apply_source_config(uint32_t source, KSSoundSample* sample, const KSVec3<double>& position,
                             const KSVec3<float>& direction, const KSVec3<float>& velocity);

    // Checks: each logs what it found and returns true on an error.
    bool check_pointer(const void* handle, const std::string& context);
    bool check_alc_error(const std::string& context);
    /// The text is made only when OpenAL reports an error; `where` follows the context in it.
    bool check_al_error(std::string_view context, std::string_view name = "sound manager",
                        std::string_view where = {})
    {
        return !is_error_state_clear() && read_al_error(context, name, where);
    }
    /// Whether a check now would find no error without asking OpenAL (see the header).
    bool is_error_state_clear() const { return _in_update && _al_clear; }

    // Streams: mono 16-bit audio handed over in pieces and played in order at the listener
    // (the voice radio's calls). A stream holds one source of the pool while it is open; stop()
    // closes every stream. At most kMaxStreamBuffers pieces wait: beyond that a piece is
    // dropped rather than let the delay grow.
    static constexpr size_t kMaxStreamBuffers = 50;
    /// A new stream's id; -1 without a device or a free source.
    int open_stream(unsigned frequency);
    /// False when the stream is not open (or the piece was dropped).
    bool queue_stream(int id, const int16_t* samples, size_t count);
    void set_stream_gain(int id, float gain);
    /// Pieces waiting or playing.
    size_t stream_queued(int id);
    bool has_stream(int id) const;
    void close_stream(int id);

    // The loopback output.
    /// From the next init() on, open OpenAL Soft's loopback device instead of a real one,
    /// rendering 16-bit stereo at `frequency`.
    void use_loopback(unsigned frequency);
    bool is_loopback() const { return _loopback_frequency != 0; }
    unsigned loopback_frequency() const { return _loopback_frequency; }
    /// Mixes the next `frames` stereo frames of the loopback device into `out` (2 values a
    /// frame); false without a loopback device.
    bool render(int16_t* out, unsigned frames);

    // What OpenAL holds, for probes and tests.
    size_t free_source_count() const { return _free_sources.size(); }
    size_t used_source_count() const;
    /// Use count of the cached buffer of a sample name; 0 when none is cached.
    uint32_t buffer_use_count(const std::string& name) const;
    /// Whether OpenAL knows the buffer id.
    bool is_buffer(uint32_t id) const;
    float get_doppler_factor() const;
    bool has_doppler_workaround() const;
    bool has_block_alignment() const { return _block_align; }

private:
    struct State;
    bool open_device();
    void apply_listener();

    /// An OpenAL call that may leave an error behind is made.
    void al_used() const { _al_clear = false; }
    bool is_pool_source(uint32_t source) const
    {
        if (!_pool_ids.empty())
            return source < _pool_ids.size() && _pool_ids[source];
        return is_large_pool_source(source);
    }
    bool is_large_pool_source(uint32_t source) const;
    bool read_al_error(std::string_view context, std::string_view name, std::string_view where);

    std::unique_ptr<State> _d;
    std::vector<uint32_t> _free_sources;
    std::vector<uint8_t> _pool_ids;  // by id, when the ids are small (OpenAL Soft counts from 1)
    KSVec3<double> _listener_pos;
    bool _in_update = false;
    double _travel = 0;
    unsigned _travel_count = 0;
    mutable bool _al_clear = false;  // no call that could fail since the last error read
    bool _block_align = false;
    bool _active = false;
    bool _changed = true;
    float _volume = 0.0f;
    double _sound_velocity = 340.3;
    KSGeod _geod_pos;
    KSVec3<double> _velocity;
    std::string _renderer = "unknown";
    std::string _vendor = "unknown";
    std::string _device_name;
    unsigned _loopback_frequency = 0;
};
