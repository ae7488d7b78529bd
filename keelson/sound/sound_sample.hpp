#pragma once
// One sound: a WAV file found through the resource manager, or audio data held in memory
// (tones, idents, speech). A sample carries its format, its play request (playing, looping),
// pitch and volumes, its cone and distances, its place relative to its group and the world
// position that gives, and the OpenAL source and buffer it holds for the moment.
//
// Samples are shared: a group (sample_group.hpp) holds them by name, the manager
// (sound_mgr.hpp) hands them sources and buffers and reads their parameters, and their owners
// keep handles to change pitch and volume or to play and stop them. Setters clamp their
// values and mark the sample changed; cone, distance, direction and atmosphere changes mark
// the static part changed, which the manager sends to OpenAL only then.
//
// A sample in a group takes the group's placement when it is next read, not when the group
// moves: the group fills a KSSamplePlacement it shares with its samples, and every getter and
// setter that depends on the placement first brings the sample up to date. What a sample
// reports is the same as if it had been placed at once; only samples that are read (those
// that sound) pay for it in a frame.
//
// Threads: main thread only, except that a memory sample may be built on a worker thread and
// handed over; the reference count is atomic.

#include "keelson/math/geod.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/sound/wav_reader.hpp"
#include "keelson/threads/referenced.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

/// Source and buffer ids the manager hands out when it has none, and the buffer id of a
/// sample whose data could not be loaded (it is not tried again).
constexpr uint32_t KS_NO_SOURCE = 0xFFFFFFFFu;
constexpr uint32_t KS_NO_BUFFER = 0xFFFFFFFFu;
constexpr uint32_t KS_FAILED_BUFFER = 0xFFFFFFFEu;

/// A group's placement as its samples take it. The group sets it each time it or the listener
/// moved (a new stamp); the world terms (earth-centred base, body rotation, velocity) are
/// worked out once per stamp, by the first sample or range test that needs them. Samples
/// tell the group through it when something the group keeps about them changed.
class KSSamplePlacement
{
public:
    struct World
    {
        KSVec3<double> base;
        KSQuat<double> body;
        KSVec3<float> velocity;
        // body.rotate(v) is v * turn_a + turn_u * (turn_r * turn_u.dot(v)) + turn_u.cross(v) * turn_c:
        // the terms that are the same for every offset, worked out once.
        KSVec3<double> turn_u;
        double turn_r = 0, turn_a = 0, turn_c = 0;
    };

    void place(const KSGeod& base, const KSQuat<double>& orientation, const KSVec3<double>& velocityFps,
               float master, bool placeSamples)
    {
        _geod = base;
        _orientation = orientation;
        _velocity_fps = velocityFps;
        _master = master;
        _place_samples = placeSamples;
        _resolved = false;
        ++_stamp;
    }
    uint64_t stamp() const { return _stamp; }
    const KSGeod& geod() const { return _geod; }
    const KSQuat<double>& orientation() const { return _orientation; }
    float master() const { return _master; }
    /// Whether samples work out their own position (not for a group at the listener).
    bool places_samples() const { return _place_samples; }
    const World& world()
    {
        if (!_resolved)
            resolve();
        return _world;
    }

    /// Set by samples: an offset, range, position source, range state or atmosphere changed.
    bool layout_changed = true;
    /// Set by samples that were asked to play, came back in range or were given a source.
    bool requests_changed = true;

private:
    void resolve();

    uint64_t _stamp = 0;
    KSGeod _geod;
    KSQuat<double> _orientation;
    KSVec3<double> _velocity_fps;
    float _master = 1.0f;
    bool _place_samples = true;
    bool _resolved = false;
    World _world;
};

/// The description of a sound: format, play request, levels, cone, distances, placement.
class KSSoundSampleInfo
{
public:
    /// "Auto: " and 10 letters or digits from the C library's generator.
    static std::string random_name();

    const std::string& get_name() const { return _name; }
    unsigned get_bits() const { return _bits; }
    unsigned get_tracks() const { return _tracks; }
    unsigned get_no_samples() const { return _samples; }
    unsigned get_frequency() const { return _frequency; }
    unsigned get_block_align() const { return _block_align; }
    bool is_compressed() const { return _compressed; }
    /// compressed << 8 | tracks | bits
    unsigned get_format() const { return (_compressed ? 0x100u : 0u) | _tracks | _bits; }
    size_t get_size() const { return size_t(_samples) * _tracks * _bits / 8; }

    bool is_looping() const { return _loop; }
    bool is_playing() const { return _playing; }
    bool is_out_of_range() const { return _out_of_range; }
    bool has_position_properties() const { return _use_pos_props; }
    float get_pitch() const { return _pitch; }
    float get_volume() const { return _volume; }
    float get_master_volume() const { settle(); return _master_volume; }
    float get_innerangle() const { return _inner_angle; }
    float get_outerangle() const { return _outer_angle; }
    float get_outergain() const { return _outer_gain; }
    float get_reference_dist() const { return _reference_dist; }
    float get_max_dist() const { return _max_dist; }
    float get_temperature() const { return _temperature; }
    float get_humidity() const { return _humidity; }
    float get_pressure() const { return _pressure; }

    const KSVec3<double>& get_position() const { settle(); return _absolute_pos; }
    const KSVec3<double>& get_relative_position() const { return _relative_pos; }
    const KSVec3<float>& get_direction_vector() const { settle(); return _direction_vec; }
    const KSVec3<float>& get_velocity() const { settle(); return _velocity; }

protected:
    /// Takes the group's latest placement when the sample has not taken it yet.
    void settle() const
    {
        if (_placement && _placement->stamp() != _placed_stamp)
            take_placement();
    }
    void take_placement() const;
    /// The orientation and rotation taken from the placement become the sample's own copies.
    void take_own_orientation() const;
    void take_own_rotation() const;
    void place_from_offsets() const;
    /// Tells the group that placement-relevant data of the sample changed.
    void notify_layout() const
    {
        if (_placement)
            _placement->layout_changed = true;
    }

    // What a sounding sample reads and writes in every frame comes first, in a few cache
    // lines; the description read only when it changes follows.
    // The placement this sample takes lazily (its group's, which lets go of the sample before
    // it goes), and the stamp it took last.
    KSSamplePlacement* _placement = nullptr;
    mutable uint64_t _placed_stamp = 0;
    mutable bool _changed = true;
    // The position and direction are worked out from the present base, rotation and offsets.
    mutable bool _offsets_placed = false;
    mutable bool _rotation_is_body = false;  // the rotation is its placement's body frame
    mutable bool _orientation_is_placement = false;  // the orientation is its placement's
    // Whether the offset and direction differ from zero (a NaN component counts as non-zero).
    mutable bool _has_offset = false;
    bool _has_direction = false;
    bool _static_changed = true;
    bool _playing = false;
    bool _loop = false;
    bool _use_pos_props = false;
    bool _out_of_range = false;
    float _pitch = 1.0f;
    float _volume = 1.0f;
    mutable float _master_volume = 1.0f;
    mutable KSVec3<double> _absolute_pos;
    mutable KSVec3<double> _relative_pos;  // from position properties when it has them
    mutable KSVec3<double> _base_pos;
    mutable KSVec3<float> _velocity;
    mutable KSVec3<float> _direction_vec;

    std::string _name = random_name();
    unsigned _bits = 16;
    unsigned _tracks = 1;
    unsigned _samples = 0;
    unsigned _frequency = 22500;
    unsigned _block_align = 2;
    bool _compressed = false;
    float _inner_angle = 360.0f;
    float _outer_angle = 360.0f;
    float _outer_gain = 0.0f;
    float _reference_dist = 500.0f;
    float _max_dist = 3000.0f;
    float _pressure = 101.325f;
    float _humidity = 0.5f;
    float _temperature = 20.0f;
    std::array<KSPropertyNode_ptr, 3> _pos_prop;
    KSVec3<double> _direction;
    mutable KSQuat<double> _orientation;  // identity until the group places the sample
    mutable KSQuat<double> _rotation;
};

class KSSoundSample : public KSSoundSampleInfo, public KSReferenced
{
public:
    /// A sample without data; derived samples (queues) bring their own.
    KSSoundSample();
    /// Audio data in memory in the given format code; `length` in bytes. The code names at
    /// least one track and a non-zero number of bits.
    KSSoundSample(KSSoundData data, size_t length, unsigned frequency, unsigned format);
    /// A WAV file resolved through the resource manager with `currentDir` as context; nothing is
    /// read until the manager needs the buffer. The name is empty when no provider finds it.
    KSSoundSample(const std::string& file, const KSPath& currentDir);
    virtual ~KSSoundSample();
    KSSoundSample(const KSSoundSample&) = delete;
    KSSoundSample& operator=(const KSSoundSample&) = delete;

    // Play state.
    void play(bool loop = false);
    virtual void stop();
    void set_out_of_range(bool out);
    bool take_changed() { settle(); return std::exchange(_changed, false); }
    bool take_static_changed() { return std::exchange(_static_changed, false); }
    bool is_changed() const { settle(); return _changed; }

    // Source and buffer.
    virtual void set_source(uint32_t id);
    virtual uint32_t get_source() const { return _source; }
    virtual bool has_source() const { return _valid_source; }
    virtual void clear_source() { _valid_source = false; }
    void set_buffer(uint32_t id);
    uint32_t get_buffer() const { return _buffer; }
    bool has_buffer() const { return _valid_buffer; }
    void clear_buffer() { _valid_buffer = false; }
    virtual bool is_queue() const { return false; }

    bool is_file() const { return _is_file; }
    KSPath file_path() const;
    const unsigned char* get_data() const { return _data.get(); }
    /// The format of a file's data, set by the manager after it loaded the file.
    void set_format(unsigned format, unsigned frequency, size_t size, unsigned blockAlign);

    // Parameters.
    void set_pitch(float pitch);
    void set_volume(float volume);
    void set_master_volume(float volume);
    void set_relative_position(const KSVec3<double>& pos);
    void set_position_properties(KSPropertyNode* x, KSPropertyNode* y, KSPropertyNode* z);
    void set_direction(const KSVec3<double>& dir);
    void set_audio_cone(float inner, float outer, float gain);
    void set_reference_dist(float dist);
    void set_max_dist(float dist);

    // Placement, set by the group.
    void set_orientation(const KSQuat<double>& ori)
    {
        settle();
        _orientation_is_placement = false;
        _orientation = ori;
        _changed = true;
    }
    void set_rotation(const KSQuat<double>& rot)
    {
        settle();
        _rotation = rot;
        _rotation_is_body = false;
        _offsets_placed = false;
        _changed = true;
    }
    void set_position(const KSVec3<double>& base)
    {
        settle();
        _base_pos = base;
        _offsets_placed = false;
        _changed = true;
    }
    void set_velocity(const KSVec3<float>& vel) { settle(); _velocity = vel; _changed = true; }
    void set_atmosphere(float temperature, float humidity, float pressure);
    void update_placement()
    {
        settle();
        // Position properties may have moved; otherwise nothing it is worked out from has.
        if (!_offsets_placed || _use_pos_props)
            place_from_offsets();
    }

    /// The placement the sample takes lazily; null for none (the group places it itself).
    KSSamplePlacement* get_placement() const { return _placement; }
    /// Takes the pending placement, then follows `placement` (or none) from now on.
    void set_placement(KSSamplePlacement* placement);
    /// Whether the sample was ever in two groups at once (it is then placed by each at once).
    bool is_shared() const { return _shared; }
    void mark_shared() { _shared = true; }

private:
    bool _is_file = false;
    bool _shared = false;
    bool _valid_source = false;
    uint32_t _source = KS_NO_SOURCE;
    KSSoundData _data;
    bool _valid_buffer = false;
    uint32_t _buffer = KS_NO_BUFFER;
};

using KSSoundSample_ptr = KSSharedPtr<KSSoundSample>;
