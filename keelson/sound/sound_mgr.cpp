/*
 * Drives OpenAL for the sample groups: it opens a device and context, makes a fixed pool of
 * sources, and lends them to samples and streams until they are given back. The frame update works
 * out the listener's movement first, then runs the groups, and sends the listener's own values
 * last. Sample data is kept in OpenAL buffers shared by name and counted by use. init must have
 * opened a device before sources or buffers can be had; stop hands back streams and group sources
 * before it deletes the pool, the buffers and the context.
 */
#include "keelson/sound/sound_mgr.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <al.h>
#include <alc.h>
#include <alext.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr size_t kMaxSources = 128;
constexpr double kFeetToMetres = 0.3048;

// Written as negated equality so that a NaN component counts as non-zero; minus zero still counts
// as zero.
bool anyNonZero(const KSVec3<double>& v)
{
    return !(v.x() == 0) || !(v.y() == 0) || !(v.z() == 0);
}

KSVec3<float> toFloat(const KSVec3<double>& v)
{
    return KSVec3<float>(float(v.x()), float(v.y()), float(v.z()));
}

struct LoopbackFunctions
{
    LPALCLOOPBACKOPENDEVICESOFT open = nullptr;
    LPALCRENDERSAMPLESSOFT render = nullptr;
};

// Looked up once, at the first call, and kept. Both pointers stay null where the extension is
// absent, so callers test them before use.
const LoopbackFunctions& loopback()
{
    static const LoopbackFunctions f = [] {
        LoopbackFunctions l;
        if (alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
            l.open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
                alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
            l.render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
                alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        }
        return l;
    }();
    return f;
}

} // namespace

struct KSSoundMgr::State
{
    struct CachedBuffer
    {
        // Samples that use this buffer now; release_buffer deletes the buffer when it falls to 0.
        uint32_t refs;
        uint32_t id;
    };

    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    // Sources lent out, in the order they were taken. release_source moves an id from here back to
    // the free list.
    std::vector<uint32_t> sources_in_use;
    // Unlike the free list it does not shrink when sources are lent, and it must stay sorted for
    // the binary search in is_large_pool_source.
    std::vector<uint32_t> pool;  // every source made at initialisation, sorted
    KSVec3<double> base_pos = KSVec3<double>::fromGeod(KSGeod());
    KSQuat<double> orientation;  // identity: the listener looks along -z of the earth frame
    // In the layout OpenAL takes for AL_ORIENTATION: the viewing direction in the first three
    // values, the up direction in the last three.
    float at_up_vec[6] = {0, 0, -1, 0, 1, 0};
    bool doppler_workaround = false;
    using GroupMap = std::map<std::string, KSSharedPtr<KSSampleGroup>>;
    GroupMap sample_groups;
    // The registry in name order, for the update's walk; made again after it changed.
    struct Ordered
    {
        // A map iterator stays valid while other groups come and go, so the walk can carry on from
        // it in the registry.
        GroupMap::iterator entry;
        KSSampleGroup* group;
    };
    std::vector<Ordered> group_order;
    // Goes up whenever a group is added or removed. It starts one ahead of group_order_made, so
    // the first update builds the order.
    unsigned group_changes = 1;
    unsigned group_order_made = 0;
    std::map<std::string, CachedBuffer> buffers;
    struct Stream
    {
        uint32_t source = 0;
        unsigned frequency = 0;
        std::vector<ALuint> queued;  // oldest first
    };
    std::map<int, Stream> streams;
    // Ids count up from 1 and are not used again after a stream closes, so a stale id finds no
    // stream; -1 is left for failure.
    int next_stream = 1;
};

KSSoundMgr::KSSoundMgr() : _d(std::make_unique<State>()) {}

KSSoundMgr::~KSSoundMgr()
{
    if (_d->device)
        stop();
    // Groups are counted references and may outlive the manager. Their pointer back to it is
    // cleared before the registry lets go, so that none is left pointing at a destroyed manager.
    for (auto& [name, group] : _d->sample_groups)
        group->set_manager(nullptr);
    _d->sample_groups.clear();
    ++_d->group_changes;
}

bool KSSoundMgr::has_device() const
{
    return _d->device != nullptr;
}

// Only stored here. open_device reads the value, so a change takes effect with the next init or
// reinit.
void KSSoundMgr::use_loopback(unsigned frequency)
{
    _loopback_frequency = frequency;
}

// Stores device and context only after every step has succeeded. A failure therefore leaves the
// stored device as it was, null when called from init, which the other methods take as having no
// sound.
bool KSSoundMgr::open_device()
{
    ALCdevice* device = nullptr;
    const ALCint* attributes = nullptr;
    ALCint loopbackAttributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                   ALC_SHORT_SOFT, ALC_FREQUENCY, ALCint(_loopback_frequency), 0};
    // A loopback device has no fallback: without the extension the pointer stays null and opening
    // fails. The attributes fix the format that render later delivers, 16-bit stereo at the chosen
    // frequency.
    if (is_loopback()) {
        if (loopback().open)
            device = loopback().open(nullptr);
        if (check_pointer(device, "Loopback audio device not available."))
            return false;
        attributes = loopbackAttributes;
    } else {
        // A named device that cannot be opened is only logged; the null pointer then leads on to
        // the default device.
        if (!_device_name.empty()) {
            device = alcOpenDevice(_device_name.c_str());
            check_pointer(device, "Audio device not available, trying default.");
        }
        if (!device) {
            device = alcOpenDevice(nullptr);
            if (check_pointer(device, "Default audio device not available."))
                return false;
        }
    }

    ALCcontext* context = alcCreateContext(device, attributes);
    check_alc_error("context creation.");
    if (check_pointer(context, "Unable to create a valid context.")) {
        alcCloseDevice(device);
        return false;
    }
    if (!alcMakeContextCurrent(context)) {
        check_alc_error("context initialization");
        // The context goes before the device, because OpenAL does not close a device that still
        // has contexts.
        alcDestroyContext(context);
        alcCloseDevice(device);
        return false;
    }
    if (_d->context)
        KS_LOG(KS_SOUND, KS_ALERT, "context is already assigned");
    _d->context = context;
    _d->device = device;
    return true;
}

// Returns early without a device, leaving the source pool empty. The listener is set up before the
// first sources are made, and the driver is identified last because that may change the Doppler
// factor.
void KSSoundMgr::init()
{
    al_used();
    if (_d->device) {
        KS_LOG(KS_SOUND, KS_ALERT, "Oops, OpenAL sound manager is already initialized.");
        return;
    }
    KS_LOG(KS_SOUND, KS_INFO, "Initializing OpenAL sound manager");
    _free_sources.clear();
    _free_sources.reserve(kMaxSources);
    _d->sources_in_use.clear();
    _d->sources_in_use.reserve(kMaxSources);
    if (!open_device())
        return;

    // The listener stays at the origin; sources are placed relative to it.
    std::copy_n(std::begin({0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f}), 6, _d->at_up_vec);
    const ALfloat zero[3] = {0, 0, 0};
    // Silent until apply_listener sends the real volume.
    alListenerf(AL_GAIN, 0.0f);
    alListenerfv(AL_ORIENTATION, _d->at_up_vec);
    alListenerfv(AL_POSITION, zero);
    alListenerfv(AL_VELOCITY, zero);
    alDopplerFactor(1.0f);
    alDopplerVelocity(float(_sound_velocity));
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    check_al_error("listener initialization");

    // Sources are asked for one at a time, because a request for several yields none if it cannot
    // be met in full. With a driver that gives 32, the pass with i = 32 fails and the pool holds
    // 32.
    for (size_t i = 0; i < kMaxSources; ++i) {
        // Drops an older error, which would otherwise be read as a failure of this allocation.
        alGetError();
        ALuint source = 0;
        alGenSources(1, &source);
        if (alGetError() != AL_NO_ERROR) {
            KS_LOG(KS_SOUND, KS_INFO, "allocating source failed:" << i);
            break;
        }
        _free_sources.push_back(source);
    }
    _d->pool = _free_sources;
    std::sort(_d->pool.begin(), _d->pool.end());
    _pool_ids.clear();
    // A table indexed by source id, for a lookup without a search. If the largest id is 128 it has
    // 129 entries; with ids of 65536 or more it stays empty, so that it cannot grow huge.
    if (!_d->pool.empty() && _d->pool.back() < 65536) {
        _pool_ids.resize(_d->pool.back() + 1);
        for (uint32_t id : _d->pool)
            _pool_ids[id] = true;
    }

    const ALchar* vendor = alGetString(AL_VENDOR);
    const ALchar* renderer = alGetString(AL_RENDERER);
    // The strings may be null, from which a std::string must not be built.
    _vendor = vendor ? vendor : "unknown";
    _renderer = renderer ? renderer : "unknown";
    // Asked with the context current: without one OpenAL reports no extension at all.
    _block_align = alIsExtensionPresent("AL_SOFT_block_alignment") == AL_TRUE;
    // Clears whatever the queries above may have raised, so that a later check does not blame its
    // own call.
    alGetError();

    if (_vendor == "Creative Labs Inc." || (_vendor == "OpenAL Community" && _renderer == "OpenAL Soft")) {
        // On these drivers the factor is raised to 100, and apply_listener lowers it again when
        // the listener is faster than sound.
        alDopplerFactor(100.0f);
        _d->doppler_workaround = true;
    }
    if (_free_sources.empty())
        KS_LOG(KS_SOUND, KS_ALERT, "Unable to grab any OpenAL sources!");
}

void KSSoundMgr::reinit()
{
    // Remembered first, since suspend and stop both clear _active. If init finds no device, resume
    // returns at once and the manager stays inactive.
    const bool wasActive = _active;
    if (wasActive)
        suspend();
    stop();
    init();
    if (wasActive)
        resume();
}

// Reaches the groups registered so far; add does the same for those that come while the manager is
// active.
void KSSoundMgr::activate()
{
    if (!_d->device)
        return;
    _active = true;
    for (auto& [name, group] : _d->sample_groups)
        group->activate();
}

void KSSoundMgr::suspend()
{
    if (!_d->device)
        return;
    for (auto& [name, group] : _d->sample_groups)
        group->suspend();
    _active = false;
}

void KSSoundMgr::resume()
{
    if (!_d->device)
        return;
    for (auto& [name, group] : _d->sample_groups)
        group->resume();
    _active = true;
}

// The order matters. Streams and groups give their sources back first, as only sources in the free
// list are deleted. Buffers follow the sources, because OpenAL refuses to delete a buffer still
// attached to one. The context goes last, since the calls before need it.
void KSSoundMgr::stop()
{
    al_used();
    // close_stream erases the entry, so the first one is looked up afresh on each pass.
    while (!_d->streams.empty())
        close_stream(_d->streams.begin()->first);
    for (auto& [name, group] : _d->sample_groups)
        group->stop_all();
    for (uint32_t source : _free_sources) {
        alDeleteSources(1, &source);
        check_al_error("KSSoundMgr::stop: delete sources");
    }
    _free_sources.clear();
    _d->pool.clear();
    _pool_ids.clear();
    for (auto& [name, buffer] : _d->buffers) {
        alDeleteBuffers(1, &buffer.id);
        check_al_error("KSSoundMgr::stop: delete buffers");
    }
    _d->buffers.clear();
    _d->sources_in_use.clear();
    if (_d->device) {
        _active = false;
        // A context must not be current when it is destroyed.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(_d->context);
        alcCloseDevice(_d->device);
        _d->context = nullptr;
        _d->device = nullptr;
        _vendor = "unknown";
        _renderer = "unknown";
    }
}

void KSSoundMgr::update(double dt)
{
    if (!_active)
        return;
    // Code elsewhere may have left an error since the last check: the first check asks.
    struct InUpdate
    {
        KSSoundMgr& mgr;
        explicit InUpdate(KSSoundMgr& m) : mgr(m) { mgr._in_update = true; mgr._al_clear = false; }
        ~InUpdate() { mgr._in_update = false; }
    } inUpdate(*this);
    // Where the driver supports it, changes are held back until alcProcessContext, so that the
    // listener and all sources move in the same instant.
    alcSuspendContext(_d->context);
    // Done before the groups run, because they judge from the travel whether a sample can have
    // crossed its range. _changed stays set during the walk and is cleared by apply_listener.
    if (_changed) {
        const KSVec3<double> at = _d->orientation.rotate(KSVec3<double>(0, 0, -1));
        const KSVec3<double> up = _d->orientation.rotate(KSVec3<double>(0, 1, 0));
        const float atUp[6] = {float(at.x()), float(at.y()), float(at.z()),
                               float(up.x()), float(up.y()), float(up.z())};
        std::copy_n(atUp, 6, _d->at_up_vec);
        const double step = (_d->base_pos - _listener_pos).length();
        if (std::isfinite(step)) {
            // Sums the path, not the net displacement: 3 m out and 3 m back add 6. The sum is thus
            // never less than the distance from an earlier place, up to rounding, which makes it
            // usable as a bound.
            _travel += step;
        } else {
            // One step that is not finite would spoil the sum for good. It starts again at 0, and
            // the new count tells that travel noted earlier cannot be compared with it.
            _travel = 0;
            ++_travel_count;
        }
        _listener_pos = _d->base_pos;
    }
    if (_d->group_order_made != _d->group_changes) {
        _d->group_order.clear();
        for (auto it = _d->sample_groups.begin(); it != _d->sample_groups.end(); ++it)
            _d->group_order.push_back({it, it->second.get()});
        _d->group_order_made = _d->group_changes;
    }
    const unsigned changes = _d->group_changes;
    for (const State::Ordered& ordered : _d->group_order) {
        ordered.group->update(dt);
        if (_d->group_changes != changes) {
            // A group came or went on the way: the walk goes on in the registry itself.
            for (auto it = std::next(ordered.entry); it != _d->sample_groups.end(); ++it)
                it->second->update(dt);
            break;
        }
    }
    if (_changed)
        apply_listener();
    alcProcessContext(_d->context);
}

// Sends no position: the listener is kept at the origin. Runs after the groups, as it clears the
// flag that marks the listener as changed.
void KSSoundMgr::apply_listener()
{
    al_used();
    alListenerf(AL_GAIN, _volume);
    alListenerfv(AL_ORIENTATION, _d->at_up_vec);
    KSVec3<double> velocity;
    if (anyNonZero(_velocity)) {
        const KSQuat<double> hl =
            KSQuat<double>::fromLonLat(_geod_pos.getLongitudeRad(), _geod_pos.getLatitudeRad());
        // The velocity is given in feet per second in the local horizontal frame. It is scaled, so
        // that 100 becomes 30.48 m/s, and then turned into the earth frame.
        velocity = hl.rotate(_velocity * kFeetToMetres);
        if (_d->doppler_workaround) {
            const float speed = float(velocity.length());
            // Keeps speed times factor at no more than 100 times the speed of sound. With sound at
            // 340 m/s, a speed of 680 gives 100 * 340 / 680 = 50, while speeds up to 340 keep 100.
            const double factor = speed > _sound_velocity ? 100.0 * _sound_velocity / speed : 100.0;
            alDopplerFactor(float(factor));
        }
    }
    const KSVec3<float> v = toFloat(velocity);
    alListenerfv(AL_VELOCITY, v.data());
    check_al_error("update");
    _changed = false;
}

// A name already taken is refused and the registry takes no reference to the group. Otherwise the
// registry shares ownership from here on.
bool KSSoundMgr::add(KSSampleGroup* group, const std::string& refname)
{
    if (_d->sample_groups.count(refname))
        return false;
    if (_active)
        group->activate();
    _d->sample_groups.emplace(refname, KSSharedPtr<KSSampleGroup>(group));
    ++_d->group_changes;
    return true;
}

bool KSSoundMgr::remove(const std::string& refname)
{
    auto it = _d->sample_groups.find(refname);
    if (it == _d->sample_groups.end())
        return false;
    // Holds the group past the erase, so that if this was the last reference, its destructor runs
    // with the registry and its change count already up to date.
    KSSharedPtr<KSSampleGroup> group = std::move(it->second);
    _d->sample_groups.erase(it);
    ++_d->group_changes;
    return true;
}

bool KSSoundMgr::exists(const std::string& refname) const
{
    return _d->sample_groups.count(refname) != 0;
}

// The pointer returned is not counted: it holds only while the registry or another owner keeps the
// group.
KSSampleGroup* KSSoundMgr::find(const std::string& refname, bool create)
{
    auto it = _d->sample_groups.find(refname);
    if (it != _d->sample_groups.end())
        return it->second.get();
    if (!create)
        return nullptr;
    // The group registers itself; the registry holds it from then on.
    auto* group = new KSSampleGroup(this, refname);
    return group;
}

std::vector<std::string> KSSoundMgr::get_available_devices()
{
    const ALCchar* list = alcIsExtensionPresent(nullptr, "ALC_enumerate_all_EXT")
                              ? alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER)
                              : alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    std::vector<std::string> devices;
    if (!list)
        return devices;
    // The list is a run of zero-terminated names closed by an empty one. For the names AB and C
    // the pointer advances by 3, then by 2, and then stands on the end.
    while (*list) {
        devices.emplace_back(list);
        list += devices.back().size() + 1;
    }
    return devices;
}

// Both arguments must describe the same place, which is not checked: pos serves the distance
// travelled, geod the turning of the velocity into the earth frame.
void KSSoundMgr::set_position(const KSVec3<double>& pos, const KSGeod& geod)
{
    _d->base_pos = pos;
    _geod_pos = geod;
    _changed = true;
}

void KSSoundMgr::set_orientation(const KSQuat<double>& ori)
{
    _d->orientation = ori;
    _changed = true;
}

void KSSoundMgr::set_velocity(const KSVec3<double>& vel)
{
    _velocity = vel;
    _changed = true;
}

void KSSoundMgr::set_volume(float volume)
{
    // 1.4 is kept as 1 and -0.2 as 0.
    _volume = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume);
    _changed = true;
}

const KSQuat<double>& KSSoundMgr::get_orientation() const
{
    return _d->orientation;
}

// Reads the vector made by the last active update, so after set_orientation it lags until the next
// one, whereas get_orientation answers at once.
KSVec3<float> KSSoundMgr::get_direction() const
{
    return KSVec3<float>(_d->at_up_vec[0], _d->at_up_vec[1], _d->at_up_vec[2]);
}

// As it was set, in feet per second in the local frame, not the metric vector sent to OpenAL.
KSVec3<float> KSSoundMgr::get_velocity() const
{
    return toFloat(_velocity);
}

// On failure data and frequency are left alone, but format, size and blockAlign may already be
// written. An exception from the reader passes through; acquire_buffer catches ks_exception.
bool KSSoundMgr::load(const std::string& samplepath, KSSoundData& data, unsigned& format, size_t& size,
                      int& frequency, unsigned& blockAlign)
{
    if (!_d->device)
        return false;
    float rate = 0;
    KSSoundData loaded = loadWAVFromFile(KSPath(samplepath), format, size, rate, blockAlign);
    if (!loaded)
        return false;
    data = std::move(loaded);
    frequency = int(rate);
    return true;
}

// Takes the source given back last and moves it to the list in use. With an empty pool the caller
// gets KS_NO_SOURCE and must do without.
uint32_t KSSoundMgr::acquire_source()
{
    if (_free_sources.empty()) {
        KS_LOG(KS_SOUND, KS_BULK, "Sound manager: No more free sources available!\n");
        return KS_NO_SOURCE;
    }
    const uint32_t source = _free_sources.back();
    _free_sources.pop_back();
    _d->sources_in_use.push_back(source);
    return source;
}

void KSSoundMgr::release_source(uint32_t source)
{
    al_used();
    auto it = std::find(_d->sources_in_use.begin(), _d->sources_in_use.end(), source);
    // A source not in use is ignored, so giving one back twice cannot put it in the free list
    // twice and lend it to two samples.
    if (it == _d->sources_in_use.end())
        return;
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    // OpenAL refuses to change the buffer of a playing or paused source, so it is stopped before
    // the buffer is detached.
    if (state == AL_PLAYING || state == AL_PAUSED)
        alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
    check_al_error("release_source");
    _free_sources.push_back(source);
    _d->sources_in_use.erase(it);
}

void KSSoundMgr::attach_source(KSSoundSample* sample)
{
    al_used();
    const uint32_t source = acquire_source();
    if (source != KS_NO_SOURCE && alIsSource(source))
        sample->set_source(source);
}

// Tries the sample's own buffer, then one cached under its name, and only then loads. As the name
// alone is the key, samples of the same name share the data of the first. KS_FAILED_BUFFER is
// recorded in the sample; KS_NO_BUFFER is not, so a later play may try again.
uint32_t KSSoundMgr::acquire_buffer(KSSoundSample* sample)
{
    al_used();
    if (sample->has_buffer())
        return sample->get_buffer();
    const std::string& name = sample->get_name();
    if (auto it = _d->buffers.find(name); it != _d->buffers.end()) {
        ++it->second.refs;
        sample->set_buffer(it->second.id);
        return it->second.id;
    }

    // Owns the file's data until the function returns. That is long enough, as alBufferData copies
    // it.
    KSSoundData fileData;
    const unsigned char* data = sample->get_data();
    if (sample->is_file()) {
        unsigned format = 0, blockAlign = 0;
        size_t size = 0;
        int frequency = 0;
        bool loaded = false;
        try {
            loaded = load(name, fileData, format, size, frequency, blockAlign);
        } catch (const ks_exception& e) {
            KS_LOG(KS_SOUND, KS_ALERT, "failed to load sound buffer:\n" << e.getFormattedMessage());
        }
        if (!loaded) {
            // Tried once: the reader has said why, and the file is not read again.
            sample->set_buffer(KS_FAILED_BUFFER);
            return KS_FAILED_BUFFER;
        }
        sample->set_format(format, unsigned(frequency), size, blockAlign);
        data = fileData.get();
    }

    ALenum format = 0;
    switch (sample->get_format()) {
    case 9: format = AL_FORMAT_MONO8; break;
    case 10: format = AL_FORMAT_STEREO8; break;
    case 17: format = AL_FORMAT_MONO16; break;
    case 18: format = AL_FORMAT_STEREO16; break;
    case 261: format = AL_FORMAT_MONO_IMA4; break;
    case 265: format = AL_FORMAT_MONO_MULAW_EXT; break;
    default:
        KS_LOG(KS_SOUND, KS_ALERT, "unsupported audio format");
        sample->set_buffer(KS_FAILED_BUFFER);
        return KS_FAILED_BUFFER;
    }
    // Only logged, and the sound still plays; OpenAL does not place stereo buffers in space.
    if (sample->get_tracks() == 2)
        KS_LOG(KS_SOUND, KS_POPUP, "Stereo sound detected:\n" << name
                                   << "\nUse two separate mono files instead if required.");

    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (check_al_error("generate buffer"))
        return KS_NO_BUFFER;
    // The block size of IMA4 data is told before the data, which OpenAL unpacks with it.
    if (format == AL_FORMAT_MONO_IMA4 && _block_align)
        alBufferi(buffer, AL_UNPACK_BLOCK_ALIGNMENT_SOFT,
                  sample->get_block_align() > 4 ? ALint(ksImaFramesPerBlock(sample->get_block_align(), 1)) : 0);
    alBufferData(buffer, format, data, ALsizei(sample->get_size()), ALsizei(sample->get_frequency()));
    if (check_al_error("buffer add data")) {
        alDeleteBuffers(1, &buffer);
        // Drops an error from the deletion, since the failure has already been reported.
        alGetError();
        sample->set_buffer(KS_FAILED_BUFFER);
        return KS_FAILED_BUFFER;
    }
    sample->set_buffer(buffer);
    // The count starts at 1 for this sample.
    _d->buffers[name] = {1, buffer};
    return buffer;
}

void KSSoundMgr::release_buffer(KSSoundSample* sample)
{
    al_used();
    // Queue samples have no entry in the buffer cache.
    if (sample->is_queue())
        return;
    auto it = _d->buffers.find(sample->get_name());
    if (it == _d->buffers.end())
        return;
    // Compared before clear_buffer makes the sample forget its id.
    const bool shared = sample->get_buffer() == it->second.id;
    sample->clear_buffer();
    // A sample marked failed before the file could be read holds no use of the buffer a later
    // sample of the same name got.
    if (shared && --it->second.refs == 0) {
        alDeleteBuffers(1, &it->second.id);
        _d->buffers.erase(it);
        check_al_error("release buffer");
    }
}

// The sample must already hold a source. If its buffer cannot be had, the source goes back to the
// pool at once, so that a silent sample does not keep it from others.
void KSSoundMgr::sample_play(KSSoundSample* sample)
{
    al_used();
    const bool loop = sample->is_looping();
    const uint32_t source = sample->get_source();
    // A queue sample gets no buffer here, as it does not play from the cache.
    if (!sample->is_queue()) {
        const uint32_t buffer = acquire_buffer(sample);
        if (buffer == KS_FAILED_BUFFER || buffer == KS_NO_BUFFER) {
            sample->clear_source();
            release_source(source);
            // A sample whose data cannot be had would otherwise stay "playing" for ever.
            if (buffer == KS_FAILED_BUFFER)
                sample->stop();
            return;
        }
        if (alIsBuffer(sample->get_buffer())) {
            alSourcei(source, AL_BUFFER, ALint(sample->get_buffer()));
            check_al_error("assign buffer to source");
        } else {
            KS_LOG(KS_SOUND, KS_ALERT, "No such buffer!");
        }
    }
    // Rolloff, looping and relative mode are set at each start because a stream may have used the
    // source before with other values. With 0.3, a reference distance of 10 m and a sample 110 m
    // away, the gain is 10 / (10 + 0.3 * 100) = 0.25.
    alSourcef(source, AL_ROLLOFF_FACTOR, 0.3f);
    alSourcei(source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
    alSourcePlay(source);
    check_al_error("sample play");
}

void KSSoundMgr::sample_stop(KSSoundSample* sample)
{
    al_used();
    if (!sample->has_source())
        return;
    bool stopped = is_sample_stopped(sample);
    // A looping source does not end by itself and must be stopped. A one-shot that still sounds is
    // left to play out and keeps its source meanwhile.
    if (sample->is_looping() && !stopped) {
        alSourceStop(sample->get_source());
        stopped = is_sample_stopped(sample);
    }
    if (stopped) {
        sample->clear_source();
        release_source(sample->get_source());
    }
}

// Unlike sample_stop it also cuts off a one-shot. The source goes first, which detaches the
// buffer; while attached, the buffer could not be deleted.
void KSSoundMgr::sample_discard(KSSoundSample* sample)
{
    al_used();
    if (sample->has_source()) {
        const uint32_t source = sample->get_source();
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state == AL_PLAYING) {
            alSourceStop(source);
            check_al_error("stop");
        }
        release_source(source);
        sample->clear_source();
    }
    if (sample->has_buffer()) {
        release_buffer(sample);
        // Needed where release_buffer returned early, for a queue sample or a name not in the
        // cache.
        sample->clear_buffer();
    }
}

void KSSoundMgr::sample_suspend(KSSoundSample* sample)
{
    al_used();
    if (sample->has_source() && sample->is_playing())
        alSourcePause(sample->get_source());
}

// Playing a paused source continues where it stopped, but a source already playing would start
// again from the beginning.
void KSSoundMgr::sample_resume(KSSoundSample* sample)
{
    al_used();
    if (sample->has_source() && sample->is_playing())
        alSourcePlay(sample->get_source());
}

// The binary search works for ids of any size, including those too large for the table made in
// init.
bool KSSoundMgr::is_large_pool_source(uint32_t source) const
{
    return std::binary_search(_d->pool.begin(), _d->pool.end(), source);
}

bool KSSoundMgr::is_sample_stopped(KSSoundSample* sample)
{
    return !sample->has_source() || is_source_stopped(sample->get_source());
}

// True only for a source that ended or was stopped. One that has not been started yet, or is
// paused, counts as not stopped, as does one whose query fails.
bool KSSoundMgr::is_source_stopped(uint32_t source)
{
    // Asking a known source for its state raises no error, so al_used is needed only for others.
    if (!is_pool_source(source))
        al_used();
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state == AL_STOPPED;
}

void KSSoundMgr::apply_source_config(uint32_t source, KSSoundSample* sample, const KSVec3<double>& position,
                                     const KSVec3<float>& direction, const KSVec3<float>& velocity)
{
    // Narrowed only now that the position is relative to the listener. Earth-centred values of
    // about 6.4 million metres would leave a float steps of half a metre.
    const KSVec3<float> pos = toFloat(position);
    // OpenAL refuses only unknown sources, vectors that are not finite and negative values.
    // A sum of values is finite only when each of them is (an overflow only asks OpenAL).
    const float sum = pos.x() + pos.y() + pos.z() + velocity.x() + velocity.y() + velocity.z() + direction.x() +
                      direction.y() + direction.z();
    if (!is_pool_source(source) || !std::isfinite(sum))
        al_used();
    alSourcefv(source, AL_POSITION, pos.data());
    alSourcefv(source, AL_VELOCITY, velocity.data());
    alSourcefv(source, AL_DIRECTION, direction.data());
    check_al_error("position and orientation");
    const float pitch = sample->get_pitch();
    const float gain = sample->get_volume() * sample->get_master_volume();
    // Negated so that NaN is caught as well as negative values.
    if (!(pitch >= 0.0f) || !(gain >= 0.0f))
        al_used();
    alSourcef(source, AL_PITCH, pitch);
    alSourcef(source, AL_GAIN, gain);
    check_al_error("pitch and gain");
    // Cone and distance limits seldom differ between frames, so they are sent only when the sample
    // reports a change.
    if (sample->take_static_changed()) {
        al_used();
        alSourcef(source, AL_CONE_INNER_ANGLE, sample->get_innerangle());
        alSourcef(source, AL_CONE_OUTER_ANGLE, sample->get_outerangle());
        alSourcef(source, AL_CONE_OUTER_GAIN, sample->get_outergain());
        check_al_error("audio cone");
        al_used();
        alSourcef(source, AL_MAX_DISTANCE, sample->get_max_dist());
        alSourcef(source, AL_REFERENCE_DISTANCE, sample->get_reference_dist());
        check_al_error("distance rolloff");
    }
}

// True means the handle is missing, so callers can write the failure branch directly.
bool KSSoundMgr::check_pointer(const void* handle, const std::string& context)
{
    if (handle)
        return false;
    KS_LOG(KS_SOUND, KS_ALERT, "Error: " << context);
    return true;
}

bool KSSoundMgr::check_alc_error(const std::string& context)
{
    const ALCenum error = alcGetError(_d->device);
    if (error == ALC_NO_ERROR)
        return false;
    const ALCchar* text = alcGetString(_d->device, error);
    KS_LOG(KS_SOUND, KS_ALERT, "ALC Error (sound manager): " << (text ? text : "") << " at " << context);
    return true;
}

bool KSSoundMgr::read_al_error(std::string_view context, std::string_view name, std::string_view where)
{
    const ALenum error = alGetError();
    // Reading the error also resets it in OpenAL, so the state is clear whether or not there was
    // one.
    _al_clear = true;
    if (error == AL_NO_ERROR)
        return false;
    const ALchar* text = alGetString(error);
    KS_LOG(KS_SOUND, KS_ALERT, "AL Error (" << name << "): " << (text ? text : "") << " at " << context << where);
    return true;
}

// Takes a source from the same pool as the samples and holds it until close_stream. Returns -1
// without a device, with a frequency of 0 or with no free source.
int KSSoundMgr::open_stream(unsigned frequency)
{
    al_used();
    if (!_d->device || frequency == 0)
        return -1;
    const uint32_t source = acquire_source();
    if (source == KS_NO_SOURCE)
        return -1;
    // Relative to the listener, at its own place and with no rolloff: the stream sounds equally
    // loud wherever the listener goes.
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourcef(source, AL_GAIN, 1.0f);
    alSourcei(source, AL_BUFFER, 0);
    if (check_al_error("open_stream")) {
        release_source(source);
        return -1;
    }
    const int id = _d->next_stream++;
    _d->streams[id] = State::Stream{source, frequency, {}};
    return id;
}

// Gives back the pieces the source has played.
static void recycleStream(std::vector<ALuint>& queued, ALuint source)
{
    // OpenAL hands back only pieces played to the end, oldest first; the list is kept in step with
    // the source's queue.
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed && !queued.empty(); ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        alDeleteBuffers(1, &buffer);
        queued.erase(std::find(queued.begin(), queued.end(), buffer));
    }
}

bool KSSoundMgr::queue_stream(int id, const int16_t* samples, size_t count)
{
    al_used();
    auto it = _d->streams.find(id);
    if (it == _d->streams.end() || !samples || count == 0)
        return false;
    State::Stream& stream = it->second;
    // Done before the limit is tested, so that pieces already played do not count against it.
    recycleStream(stream.queued, stream.source);
    if (stream.queued.size() >= kMaxStreamBuffers) {
        KS_LOG(KS_SOUND, KS_BULK, "Sound manager: stream " << id << " is full; a piece is dropped");
        return false;
    }
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    // The size is in bytes: 1024 samples make 2048. OpenAL copies the data, so the caller may
    // reuse its memory at once.
    alBufferData(buffer, AL_FORMAT_MONO16, samples, ALsizei(count * sizeof(int16_t)), ALsizei(stream.frequency));
    alSourceQueueBuffers(stream.source, 1, &buffer);
    if (check_al_error("queue_stream")) {
        alDeleteBuffers(1, &buffer);
        return false;
    }
    stream.queued.push_back(buffer);
    ALint state = 0;
    alGetSourcei(stream.source, AL_SOURCE_STATE, &state);
    // A source that runs out of pieces stops by itself, so it is started again here as well as for
    // the first piece.
    if (state != AL_PLAYING)
        alSourcePlay(stream.source);
    return !check_al_error("queue_stream: play");
}

void KSSoundMgr::set_stream_gain(int id, float gain)
{
    al_used();
    auto it = _d->streams.find(id);
    if (it == _d->streams.end())
        return;
    alSourcef(it->second.source, AL_GAIN, std::clamp(gain, 0.0f, 1.0f));
    check_al_error("set_stream_gain");
}

size_t KSSoundMgr::stream_queued(int id)
{
    al_used();
    auto it = _d->streams.find(id);
    if (it == _d->streams.end())
        return 0;
    // Played pieces are dropped first, so the count covers those still waiting and the one
    // sounding.
    recycleStream(it->second.queued, it->second.source);
    return it->second.queued.size();
}

bool KSSoundMgr::has_stream(int id) const { return _d->streams.count(id) != 0; }

void KSSoundMgr::close_stream(int id)
{
    al_used();
    auto it = _d->streams.find(id);
    if (it == _d->streams.end())
        return;
    // A copy, because erasing the entry would destroy the source id and buffer list used below.
    const State::Stream stream = it->second;
    _d->streams.erase(it);
    alSourceStop(stream.source);
    alSourcei(stream.source, AL_BUFFER, 0);  // unqueues everything
    // Possible only after the lines above have taken the buffers off the source.
    for (ALuint buffer : stream.queued)
        alDeleteBuffers(1, &buffer);
    check_al_error("close_stream");
    release_source(stream.source);
}

// Mixes the next stretch of sound into out, which must hold two values per frame: 512 frames need
// 1024. Returns false, with out untouched, unless a loopback device is open.
bool KSSoundMgr::render(int16_t* out, unsigned frames)
{
    if (!is_loopback() || !_d->device || !loopback().render)
        return false;
    loopback().render(_d->device, out, ALCsizei(frames));
    return true;
}

size_t KSSoundMgr::used_source_count() const
{
    return _d->sources_in_use.size();
}

// Gives 0 for a name with no buffer in the cache.
uint32_t KSSoundMgr::buffer_use_count(const std::string& name) const
{
    auto it = _d->buffers.find(name);
    return it == _d->buffers.end() ? 0 : it->second.refs;
}

// OpenAL is asked only with a device open, since the query needs a current context.
bool KSSoundMgr::is_buffer(uint32_t id) const
{
    al_used();
    return _d->device && alIsBuffer(id) == AL_TRUE;
}

float KSSoundMgr::get_doppler_factor() const
{
    al_used();
    return _d->device ? alGetFloat(AL_DOPPLER_FACTOR) : 0.0f;
}

bool KSSoundMgr::has_doppler_workaround() const
{
    return _d->doppler_workaround;
}
