/*
 * Keeps the settings of one sound and works out its position, direction and velocity in
 * earth-centred axes. A placement, shared by samples, resolves its base position, orientation and
 * velocity once; take_placement() copies the result into a sample and adds the sample's own offset
 * and direction, and place_from_offsets() does the same from position properties or a rotation of
 * the sample's own. The setters make no OpenAL calls: they store a value and raise flags on the
 * sample, and in some cases on its placement, to show what has to be applied again. Setters that
 * touch placed values call settle() before changing them.
 */
#include "keelson/sound/sound_sample.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/resource_manager.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kFeetToMetres = 0.3048;

bool anyNonZero(const KSVec3<double>& v)
{
    // A NaN component counts as non-zero.
    return !(v.x() == 0) || !(v.y() == 0) || !(v.z() == 0);
}

/// body.rotate(v) with the terms worked out once per placement.
inline KSVec3<double> turn(const KSSamplePlacement::World& world, const KSVec3<double>& v)
{
    // For a quarter turn about z, w and u.z are 0.7071, so turn_r is 2, turn_a is 0 and turn_c is
    // 1.414; (1, 0, 0) then becomes (0, 1, 0).
    const KSVec3<double>& u = world.turn_u;
    return v * world.turn_a + u * (world.turn_r * u.dot(v)) + u.cross(v) * world.turn_c;
}

} // namespace

void KSSamplePlacement::resolve()
{
    // The local horizontal frame at the base position, and the body frame within it.
    _world.base = KSVec3<double>::fromGeod(_geod);
    const KSQuat<double> hl = KSQuat<double>::fromLonLat(_geod.getLongitudeRad(), _geod.getLatitudeRad());
    _world.body = hl * _orientation;
    // As KSQuat::rotate has them.
    _world.turn_u = _world.body.getImag();
    // Dividing by the squared length makes the rotation right for a quaternion that is not of unit
    // length, but it must not be zero.
    _world.turn_r = 2.0 / _world.body.length2();
    _world.turn_a = _world.turn_r * _world.body.w() * _world.body.w() - 1.0;
    _world.turn_c = 1.0 * _world.turn_r * _world.body.w();
    _world.velocity = KSVec3<float>();
    // The velocity is given north-east-down, so it is turned by the horizontal frame alone and not
    // by the body: 100 ft/s north stays north, as 30.48 m/s, whatever the orientation.
    if (anyNonZero(_velocity_fps)) {
        const KSVec3<double> v = hl.rotate(_velocity_fps * kFeetToMetres);
        _world.velocity = KSVec3<float>(float(v.x()), float(v.y()), float(v.z()));
    }
    _resolved = true;
}

// Const because it only refreshes cached values. It replaces the sample's master volume, base
// position and velocity with the placement's, so values set on the sample before are lost here.
void KSSoundSampleInfo::take_placement() const
{
    KSSamplePlacement& p = *_placement;
    const KSSamplePlacement::World& world = p.world();
    _placed_stamp = p.stamp();
    _master_volume = p.master();
    // The orientation and rotation are the placement's until the sample leaves it or is given
    // its own (take_own_rotation).
    _orientation_is_placement = true;
    _rotation_is_body = true;
    _base_pos = world.base;
    _velocity = world.velocity;
    _changed = true;
    _offsets_placed = false;
    // Returns with _offsets_placed still false, so the absolute position and direction are not
    // taken for up to date.
    if (!p.places_samples())
        return;
    if (_use_pos_props)
        return place_from_offsets();
    // place_from_offsets, for the usual sample: fixed offsets turned with the body frame.
    _absolute_pos = world.base;
    if (_has_offset)
        _absolute_pos = _absolute_pos + turn(world, _relative_pos);
    // Stays zero for a sample without a direction, which OpenAL treats as sounding equally to all
    // sides.
    _direction_vec = KSVec3<float>();
    if (_has_direction) {
        const KSVec3<double> d = turn(world, _direction);
        _direction_vec = KSVec3<float>(float(d.x()), float(d.y()), float(d.z()));
    }
    _offsets_placed = true;
}

void KSSoundSampleInfo::place_from_offsets() const
{
    // Position properties are read here: a sample that has them is placed by its group in
    // every frame the group moves, so they are read then, as the group reads them.
    if (_use_pos_props) {
        // Each property is read with its sign reversed: 2.0 gives an offset of -2.0. An axis
        // without a property keeps the value it had.
        for (size_t i = 0; i < 3; ++i)
            if (_pos_prop[i])
                _relative_pos[i] = -_pos_prop[i]->getDoubleValue();
        _has_offset = anyNonZero(_relative_pos);
    }
    // Uses the placement's precomputed terms while the sample still shares its rotation, else the
    // sample's own quaternion.
    const KSSamplePlacement::World* world = _rotation_is_body && _placement ? &_placement->world() : nullptr;
    auto rotate = [&](const KSVec3<double>& v) { return world ? turn(*world, v) : _rotation.rotate(v); };
    _absolute_pos = _base_pos;
    if (_has_offset)
        _absolute_pos = _absolute_pos + rotate(_relative_pos);
    _direction_vec = KSVec3<float>();
    if (_has_direction) {
        const KSVec3<double> d = rotate(_direction);
        _direction_vec = KSVec3<float>(float(d.x()), float(d.y()), float(d.z()));
    }
    _offsets_placed = true;
}

std::string KSSoundSampleInfo::random_name()
{
    // 10 digits and 2 * 26 letters make 62 characters; the modulus below must match, or it would
    // miss some or pick the terminating zero.
    static const char letters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name = "Auto: ";
    for (int i = 0; i < 10; ++i)
        name += letters[std::rand() % 62];
    return name;
}

KSSoundSample::KSSoundSample() = default;

KSSoundSample::KSSoundSample(KSSoundData data, size_t length, unsigned frequency, unsigned format)
    : _data(std::move(data))
{
    KS_LOG(KS_SOUND, KS_DEBUG, "In memory sounds sample");
    _frequency = frequency;
    _tracks = format & 0x3;
    _bits = format & 0x1c;
    _compressed = (format & 0x100) != 0;
    // Frames, not single values: 88200 bytes of 16-bit mono give 44100. The product is taken in 64
    // bits because length * 8 can overflow a 32-bit size_t, and unknown bits or tracks give 0
    // instead of a division by zero.
    _samples = (_bits && _tracks) ? unsigned(uint64_t(length) * 8 / (uint64_t(_bits) * _tracks)) : 0;
}

KSSoundSample::KSSoundSample(const std::string& file, const KSPath& currentDir)
    : _is_file(true)
{
    // Only the path is looked up here; no audio data is read.
    _name = keelson::ResourceManager::instance()->findPath(file, currentDir).utf8Str();
}

KSSoundSample::~KSSoundSample() = default;

// Only records the request. The loop flag counts as a static setting, hence the second flag.
void KSSoundSample::play(bool loop)
{
    if (_placement)
        _placement->requests_changed = true;
    _playing = true;
    _loop = loop;
    _changed = true;
    _static_changed = true;
}

void KSSoundSample::stop()
{
    _playing = false;
    _changed = true;
}

void KSSoundSample::set_out_of_range(bool out)
{
    notify_layout();
    if (_placement)
        _placement->requests_changed = true;
    _out_of_range = out;
    // A looped sample falls silent when it goes out of range and plays again when it returns. A
    // one-shot ends up not playing in both cases, so it is not heard late.
    _playing = !out && _loop;
    _changed = true;
}

void KSSoundSample::set_source(uint32_t id)
{
    _source = id;
    _valid_source = true;
    _changed = true;
    if (_placement)
        _placement->requests_changed = true;
}

// Copies the shared orientation before clearing the flag; in the other order the sample would be
// left with an outdated one.
void KSSoundSampleInfo::take_own_orientation() const
{
    if (_orientation_is_placement && _placement)
        _orientation = _placement->orientation();
    _orientation_is_placement = false;
}

void KSSoundSampleInfo::take_own_rotation() const
{
    if (_rotation_is_body && _placement)
        _rotation = _placement->world().body;
    _rotation_is_body = false;
}

void KSSoundSample::set_placement(KSSamplePlacement* placement)
{
    // These three calls need the old placement, so they come before the pointer changes. A null
    // placement leaves the sample on its own with the values it last had.
    settle();
    // What it took from the old placement stays its own.
    take_own_orientation();
    take_own_rotation();
    _placement = placement;
    if (placement) {
        // Only the stamp is recorded; the new placement's values are not copied by this call.
        _placed_stamp = placement->stamp();
        placement->layout_changed = true;
        placement->requests_changed = true;
    }
}

void KSSoundSample::set_buffer(uint32_t id)
{
    _buffer = id;
    _valid_buffer = true;
    _changed = true;
}

KSPath KSSoundSample::file_path() const
{
    // The name of a sample made from memory is not a path, so it gets an empty one.
    return _is_file ? KSPath(_name) : KSPath();
}

void KSSoundSample::set_format(unsigned format, unsigned frequency, size_t size, unsigned blockAlign)
{
    _block_align = blockAlign;
    _frequency = frequency;
    _tracks = format & 0x3;
    _bits = format & 0x1c;
    _compressed = (format & 0x100) != 0;
    _samples = (_bits && _tracks) ? unsigned(uint64_t(size) * 8 / (uint64_t(_bits) * _tracks)) : 0;
}

void KSSoundSample::set_pitch(float pitch)
{
    // A value that is not a number (from a bad configuration or property) would make OpenAL
    // refuse the source's settings at every frame: it plays at its own pitch instead.
    if (std::isnan(pitch))
        pitch = 1.0f;
    // Limits the pitch to 0.01 to 2: 3 becomes 2 and 0 becomes 0.01. NaN fails both comparisons
    // and would pass through, which is why it is replaced first.
    _pitch = pitch > 2.0f ? 2.0f : (pitch < 0.01f ? 0.01f : pitch);
    _changed = true;
}

void KSSoundSample::set_volume(float volume)
{
    // Unlike the pitch, a volume that is not a number falls back to silence.
    if (std::isnan(volume))
        volume = 0.0f;
    _volume = volume > 1.0f ? 1.0f : (volume < 0.0f ? 0.0f : volume);
    _changed = true;
}

void KSSoundSample::set_master_volume(float volume)
{
    settle();
    _master_volume = volume > 1.0f ? 1.0f : (volume < 0.0f ? 0.0f : volume);
    _changed = true;
}

void KSSoundSample::set_relative_position(const KSVec3<double>& pos)
{
    settle();
    notify_layout();
    _relative_pos = pos;
    // Remembered so that placing a sample without an offset can skip the rotation and use the base
    // position as it is.
    _has_offset = anyNonZero(pos);
    _offsets_placed = false;
    _changed = true;
}

void KSSoundSample::set_position_properties(KSPropertyNode* x, KSPropertyNode* y, KSPropertyNode* z)
{
    settle();
    notify_layout();
    _pos_prop[0] = x;
    _pos_prop[1] = y;
    _pos_prop[2] = z;
    // One property is enough. With all three null the sample returns to a fixed offset, namely the
    // values last read from the properties.
    _use_pos_props = x || y || z;
    _offsets_placed = false;
    _changed = true;
}

void KSSoundSample::set_direction(const KSVec3<double>& dir)
{
    settle();
    // The direction is held in the body frame, so the turned copy has to be worked out again.
    _offsets_placed = false;
    _direction = dir;
    _has_direction = anyNonZero(dir);
    _static_changed = true;
}

void KSSoundSample::set_audio_cone(float inner, float outer, float gain)
{
    _inner_angle = inner;
    _outer_angle = outer;
    _outer_gain = gain;
    _static_changed = true;
}

void KSSoundSample::set_reference_dist(float dist)
{
    _reference_dist = dist;
    _static_changed = true;
}

void KSSoundSample::set_max_dist(float dist)
{
    notify_layout();
    _max_dist = dist;
    _static_changed = true;
}

void KSSoundSample::set_atmosphere(float temperature, float humidity, float pressure)
{
    notify_layout();
    _temperature = temperature;
    _humidity = humidity;
    _pressure = pressure;
    _static_changed = true;
}
